#!/usr/bin/env bash
# Installs what is missing, checks the module layering, configures, builds and runs every test.
# VEK_JOBS sets the number of parallel build and test jobs (default: one per core).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${VEK_JOBS:-$(nproc)}

bash scripts/setup.sh
bash scripts/check-deps.sh
cmake --preset default
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"
