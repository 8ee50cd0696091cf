#!/usr/bin/env bash
# Runs the fault tests (tests/faults) with their long counts and prints their figures: the
# broker killed and started again 50 times with a request in flight, a broker that goes silent
# twice (a minute each: the agent's silence limit, which only this run waits for), 10,000
# frames that hold no request, 40 stops at random moments, a slow and a hanging tool, a tool
# that hangs with a helper process 10 times, a log folder that goes away. Installs what is
# missing and builds like scripts/test.sh.
# VEK_JOBS sets the build's job count (default: one per core); VEK_FAULT_BROKER_RESTARTS,
# VEK_FAULT_SILENCES, VEK_FAULT_FRAMES, VEK_FAULT_STOPS and VEK_FAULT_HELPER_RUNS change the
# counts.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${VEK_JOBS:-$(nproc)}

export VEK_FAULT_BROKER_RESTARTS=${VEK_FAULT_BROKER_RESTARTS:-50}
export VEK_FAULT_SILENCES=${VEK_FAULT_SILENCES:-2}
export VEK_FAULT_FRAMES=${VEK_FAULT_FRAMES:-10000}
export VEK_FAULT_STOPS=${VEK_FAULT_STOPS:-40}
export VEK_FAULT_HELPER_RUNS=${VEK_FAULT_HELPER_RUNS:-10}

bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs" --target test_faults

output=$(mktemp)
trap 'rm -f "$output"' EXIT
status=0
build/tests/faults/test_faults >"$output" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  cat "$output"
  echo
fi
echo "Fault tests: $(grep -E '^\[  (PASSED|FAILED)  \]' "$output" | tr '\n' ' ')"
grep '^figures of ' "$output" | sed 's/^figures of /  /'
exit "$status"
