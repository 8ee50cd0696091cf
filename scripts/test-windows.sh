#!/usr/bin/env bash
# Builds the agent for Windows in build-windows/ (installing the toolchain, Wine and the
# libraries first, see scripts/setup-windows.sh) and runs its tests under Wine; where the Linux
# build of scripts/test.sh is there too, also the check that the Windows stand-ins answer as the
# Linux ones do (tests/tools/windows_standins_test.cpp).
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
if [ -x build/tests/tools/test_tools ]; then
  VEK_WINDOWS_BUILD_DIR="$PWD/build-windows" build/tests/tools/test_tools --gtest_filter='WindowsStandIns.*'
fi
