#!/usr/bin/env bash
# Builds and runs the whole suite under AddressSanitizer and UndefinedBehaviorSanitizer, with
# g++ (the `sanitize` preset, in build-sanitize/) or with `clang` as the argument (the
# `sanitize-clang` preset, in build-sanitize-clang/). The sanitizers write their reports, those
# of the agent and the tools the tests start included, to sanitizer-logs/ of the build folder;
# the script prints them and exits non-zero when the suite failed or any report was written.
# VEK_JOBS sets the number of parallel build and test jobs (default: one per core).
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-gcc}" in
  gcc) preset=sanitize ;;
  clang) preset=sanitize-clang ;;
  *) echo "usage: $0 [gcc|clang]" >&2; exit 2 ;;
esac
jobs=${VEK_JOBS:-$(nproc)}
logs="build-$preset/sanitizer-logs"

if [ "$preset" = sanitize-clang ]; then bash scripts/setup.sh fuzz; else bash scripts/setup.sh; fi
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$jobs"
rm -rf "$logs"
mkdir -p "$logs"
status=0
ctest --preset "$preset" -j "$jobs" || status=$?

reports=("$logs"/*)
if [ -e "${reports[0]}" ]; then
  for report in "${reports[@]}"; do
    echo "=== $report"
    cat "$report"
  done
  echo "sanitize: ${#reports[@]} sanitizer reports in $logs" >&2
  status=1
fi
exit "$status"
