#!/usr/bin/env bash
# Checks that the module table, scripts/module-deps.txt, lists exactly the includes of the code.
# Fails when a module includes a module its line does not list, when a line lists a module that
# none of its files includes, when a folder under src/ is missing from the table, when the table
# lists a module twice or before a module it uses (which keeps the modules free of cycles), or
# when a src/<module>/CMakeLists.txt names a module's library: CMake links modules from the table.
set -euo pipefail
cd "$(dirname "$0")/.."

table=scripts/module-deps.txt
declare -A listed=()   # module -> " dep dep … "
declare -A line_of=()  # module -> its line number in the table
declare -A used=()     # "module dep" -> seen in an include
failures=0

fail() {
  echo "check-deps: $*" >&2
  failures=$((failures + 1))
}

number=0
while IFS= read -r line; do
  number=$((number + 1))
  line=${line%%#*}
  [[ $line =~ ^[[:space:]]*$ ]] && continue
  if [[ ! $line =~ ^[[:space:]]*([a-z_]+)[[:space:]]*:([a-z_[:space:]]*)$ ]]; then
    fail "$table:$number: not a 'module: dep dep …' line"
    continue
  fi
  module=${BASH_REMATCH[1]}
  deps=" $(echo ${BASH_REMATCH[2]}) "
  if [[ -n ${line_of[$module]:-} ]]; then
    fail "$table:$number: $module is listed twice (first on line ${line_of[$module]})"
    continue
  fi
  for dep in $deps; do
    [[ -n ${line_of[$dep]:-} ]] || fail "$table:$number: $module uses $dep, which is not listed before it"
  done
  line_of[$module]=$number
  listed[$module]=$deps
done <"$table"

# Folders under src/ are modules; src/main.cpp is the module "main".
modules=(main)
for folder in src/*/; do modules+=("$(basename "$folder")"); done
for module in "${modules[@]}"; do
  if [[ $module == main ]]; then where=src/main.cpp; else where=src/$module; fi
  [[ -n ${line_of[$module]:-} ]] || fail "$where: the module $module has no line in $table"
done
for module in "${!line_of[@]}"; do
  [[ $module == main || -d src/$module ]] || fail "$table:${line_of[$module]}: $module has no folder src/$module"
done
is_module() { [[ $1 == main || -d src/$1 ]]; }

for module in "${modules[@]}"; do
  [[ -n ${line_of[$module]:-} ]] || continue  # reported above
  if [[ $module == main ]]; then sources=(src/main.cpp); else sources=("src/$module"); fi
  while IFS=: read -r file number dep; do
    [[ $dep == "$module" ]] && continue
    is_module "$dep" || continue
    used["$module $dep"]=1
    [[ ${listed[$module]} == *" $dep "* ]] || fail "$file:$number: $module includes $dep, which its line in $table does not list"
  done < <(grep -rHnoE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[a-z_]+/' "${sources[@]}" |
           sed -E 's/:[[:space:]]*#[[:space:]]*include[[:space:]]*"([a-z_]+)\/$/:\1/')
  for dep in ${listed[$module]}; do
    [[ -n ${used["$module $dep"]:-} ]] || fail "$table:${line_of[$module]}: $module lists $dep, which none of its files includes"
  done
  if [[ $module != main ]]; then
    # Module libraries come from the table only (vek_asio, vek_warnings and file names such as
    # vek_cli.cpp are no module libraries).
    while IFS=: read -r number library; do
      if [[ -d src/${library#vek_} ]]; then
        fail "src/$module/CMakeLists.txt:$number: names $library; the modules a module links come from $table"
      fi
    done < <(sed 's/#.*//' "src/$module/CMakeLists.txt" | grep -noP '\bvek_[a-z_]+\b(?![./])' || true)
  fi
done

if ((failures > 0)); then
  echo "check-deps: $failures problem(s); the module table is $table" >&2
  exit 1
fi
echo "check-deps: every module includes exactly the modules $table lists"
