#!/usr/bin/env bash
# Builds the agent for Windows in build-windows/ (installing the toolchain, Wine and the
# libraries first, see scripts/setup-windows.sh) and runs its tests under Wine; then, from the
# Linux build (build/, built as far as they need), the tests that drive the Windows build from
# outside: the Windows stand-ins against the Linux ones, the agent under Wine against the
# development broker, in the console and as a service, and what `cmake --install` lays out.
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

cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs" --target test_tools test_e2e
VEK_WINDOWS_BUILD_DIR="$PWD/build-windows" ctest --preset default -j "$jobs" -R 'Windows'
