#!/usr/bin/env bash
# Builds the agent for Windows in build-windows/ (installing the toolchain, Wine and the
# libraries first, see scripts/setup-windows.sh) and runs its tests under Wine.
# VEK_JOBS sets the number of parallel build and test jobs (default: one per core).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${VEK_JOBS:-$(nproc)}

bash scripts/setup-windows.sh
cmake --preset windows
cmake --build --preset windows -j "$jobs"
# shellcheck source=scripts/wine-prefix.sh
source scripts/wine-prefix.sh
wine_start
trap wine_stop EXIT
ctest --preset windows -j "$jobs"
