#!/usr/bin/env bash
# Fails when a module under src/ uses a module that scripts/module-deps.txt does not allow it
# (through an #include "module/…" or a vek_<module> library in its CMakeLists.txt), when a
# folder under src/ is missing from the table, or when the table lists a module before one it
# may use (which is what keeps the modules free of cycles).
set -euo pipefail
cd "$(dirname "$0")/.."

table=scripts/module-deps.txt
declare -A allowed=()  # module -> " dep dep … "
declare -A rank=()     # module -> its line in the table
failures=0

fail() {
  echo "check-deps: $*" >&2
  failures=$((failures + 1))
}

position=0
while IFS= read -r line; do
  line=${line%%#*}
  [[ $line =~ ^[[:space:]]*$ ]] && continue
  module=${line%%:*}
  module=${module//[[:space:]]/}
  deps=" $(echo ${line#*:}) "
  [[ -n ${rank[$module]:-} ]] && fail "$table lists $module twice"
  for dep in $deps; do
    if [[ -z ${rank[$dep]:-} ]]; then fail "$table: $module may use $dep, which is not listed before it"; fi
  done
  position=$((position + 1))
  rank[$module]=$position
  allowed[$module]=$deps
done <"$table"

# Folders under src/ are modules; src/main.cpp is the module "main".
modules=()
for folder in src/*/; do
  module=$(basename "$folder")
  modules+=("$module")
  [[ -z ${rank[$module]:-} ]] && fail "src/$module is not in $table"
done
is_module() { [[ -d src/$1 || $1 == main ]]; }

# Checks one use: who uses what, and where it was seen.
check_use() {
  local user=$1 used=$2 where=$3
  [[ $user == "$used" ]] && return 0
  is_module "$used" || return 0
  [[ -z ${rank[$user]:-} ]] && return 0  # reported above
  [[ ${allowed[$user]} == *" $used "* ]] || fail "$where: $user may not use $used"
}

for module in "${modules[@]}" main; do
  if [[ $module == main ]]; then sources=(src/main.cpp); else sources=("src/$module"); fi
  while IFS=: read -r file number used; do
    check_use "$module" "$used" "$file:$number"
  done < <(grep -rHnoE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[a-z_]+/' "${sources[@]}" |
           sed -E 's/:[[:space:]]*#[[:space:]]*include[[:space:]]*"([a-z_]+)\/$/:\1/')
  if [[ $module == main ]]; then
    cmake_uses=$(sed -n '/^add_executable(vek-agent/,/)/p; /^target_link_libraries(vek-agent/,/)/p' CMakeLists.txt)
    cmake_file=CMakeLists.txt
  else
    cmake_file=src/$module/CMakeLists.txt
    cmake_uses=$(sed 's/#.*//' "$cmake_file" 2>/dev/null || true)
  fi
  for used in $(grep -oE '\bvek_[a-z_]+' <<<"$cmake_uses" | sed 's/^vek_//' | sort -u); do
    check_use "$module" "$used" "$cmake_file"
  done
done

if ((failures > 0)); then
  echo "check-deps: $failures problem(s); the allowed uses are in $table" >&2
  exit 1
fi
echo "check-deps: every module uses only what $table allows"
