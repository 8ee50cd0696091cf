#!/usr/bin/env bash
# Builds the libFuzzer harnesses of fuzz/ (clang with AddressSanitizer and UndefinedBehaviorSanitizer,
# in build-fuzz/) and runs each for the given number of seconds (default 60), starting from its
# seeds in fuzz/corpus/ and the corpus earlier runs left in build-fuzz/fuzz-run/. Prints executions,
# coverage and findings per harness and exits non-zero when any harness found something.
# VEK_JOBS sets the build's job count and how many harnesses run at once (default: one per core).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
jobs=${VEK_JOBS:-$(nproc)}
work=build-fuzz/fuzz-run

bash scripts/setup.sh fuzz
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"

# The tags and configuration harnesses write a file per input: memory is faster than a disk.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi

dictionary_of() {
  case "$1" in
    broker_* | tool_* | cloud_identity | management_queries) echo fuzz/dict/json.dict ;;
    config | server_id | credentials | tags) echo fuzz/dict/toml.dict ;;
    host_commands | timestamp | console_output | path_syntax) echo "fuzz/dict/$1.dict" ;;
  esac
}

# Runs one harness; its output goes to $work/<harness>.log, what it finds to $work/findings/<harness>/.
run_harness() {
  local name=$1
  local corpus=$work/corpus/$name findings=$work/findings/$name
  rm -rf "$findings" "$work/$name.status"
  mkdir -p "$corpus" "$findings"
  local options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
    -artifact_prefix="$findings/")
  local dictionary
  dictionary=$(dictionary_of "$name")
  if [ -n "$dictionary" ]; then options+=(-dict="$dictionary"); fi
  # New inputs go to the first folder; the seeds stay as committed.
  local status=0
  "build-fuzz/fuzz/fuzz_$name" "${options[@]}" "$corpus" "fuzz/corpus/$name" >"$work/$name.log" 2>&1 || status=$?
  echo "$status" >"$work/$name.status"
}

harnesses=()
for source in fuzz/corpus/*/; do harnesses+=("$(basename "$source")"); done
for binary in build-fuzz/fuzz/fuzz_*; do
  name=${binary#build-fuzz/fuzz/fuzz_}
  if [ ! -d "fuzz/corpus/$name" ]; then
    echo "fuzz: the harness $name has no seeds in fuzz/corpus/$name" >&2
    exit 1
  fi
done

mkdir -p "$work"
echo "fuzz: ${#harnesses[@]} harnesses, ${seconds} s each, $jobs at a time"
running=0
for name in "${harnesses[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  run_harness "$name" &
  running=$((running + 1))
done
wait

failed=0
printf '%-20s %12s %7s %8s  %s\n' harness executions cov ft findings
for name in "${harnesses[@]}"; do
  log=$work/$name.log
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  read -r cov ft < <(sed -n 's/^#[0-9]*[[:space:]].* cov: \([0-9]*\) ft: \([0-9]*\).*/\1 \2/p' "$log" | tail -n 1) || true
  found=$(find "$work/findings/$name" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | sort)
  status=$(cat "$work/$name.status" 2>/dev/null || echo "none")
  if [ -n "$found" ] || [ "$status" != 0 ]; then
    failed=1
    summary="FOUND (exit $status, log $log) ${found//$'\n'/ }"
  else
    summary=none
  fi
  printf '%-20s %12s %7s %8s  %s\n' "$name" "${executions:-?}" "${cov:-?}" "${ft:-?}" "$summary"
done
exit "$failed"
