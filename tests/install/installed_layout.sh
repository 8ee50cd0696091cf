#!/usr/bin/env bash
# Installs a build into a temporary prefix as an administrator would (cmake --install) and checks
# what lands there: exactly bin/ with the executable and its debug information beside it, and
# conf/ with the example configuration as agent.conf and agent.conf.example; an installation over
# it that keeps an edited agent.conf; the executable without debug sections, naming the debug file
# so that a debugger finds main's source line through it; the executable still running and telling
# the agent's version; on Windows its version resource.
#
#   installed_layout.sh linux|windows VERSION [BUILD_DIR]
#
# BUILD_DIR defaults to $VEK_WINDOWS_BUILD_DIR; without either the test is skipped (status 77).
# Under Wine the executable runs in $WINEPREFIX with the loader $VEK_WINE (default
# /usr/lib/wine/wine64).
set -euo pipefail

system=$1 version=$2 build=${3:-${VEK_WINDOWS_BUILD_DIR:-}}
if [ -z "$build" ]; then
  echo "no build given (VEK_WINDOWS_BUILD_DIR)"
  exit 77
fi
case "$system" in
  linux) exe=vek-agent binutils= run=() ;;
  windows) exe=vek-agent.exe binutils=x86_64-w64-mingw32- run=("${VEK_WINE:-/usr/lib/wine/wine64}") ;;
  *) echo "usage: $0 linux|windows VERSION [BUILD_DIR]" >&2; exit 2 ;;
esac

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

cmake --install "$build" --prefix "$prefix" >/dev/null
agent=$prefix/bin/$exe

installed_files() { (cd "$prefix" && find . -type f | sed 's|^\./||' | sort); }
expected=$(printf '%s\n' "bin/$exe" bin/vek-agent.debug conf/agent.conf conf/agent.conf.example | sort)
files=$(installed_files)
[ "$files" = "$expected" ] || fail "installed files: $(tr "\n" " " <<<"$files")"
for example in conf/agent.conf conf/agent.conf.example; do
  cmp -s "$prefix/$example" "$build/conf/agent.conf" || fail "$example is not the build's example"
done

# An installation over this one (an upgrade) keeps the administrator's configuration.
sed -i 's/^broker_host = .*/broker_host = "broker.admin.test"/' "$prefix/conf/agent.conf"
cp "$prefix/conf/agent.conf" "$work/edited.conf"
echo "stale" >"$prefix/conf/agent.conf.example"
cmake --install "$build" --prefix "$prefix" >/dev/null
cmp -s "$prefix/conf/agent.conf" "$work/edited.conf" || fail "a second installation changed conf/agent.conf"
cmp -s "$prefix/conf/agent.conf.example" "$build/conf/agent.conf" ||
  fail "a second installation left an earlier conf/agent.conf.example"
files=$(installed_files)
[ "$files" = "$expected" ] || fail "installed files after a second installation: $(tr "\n" " " <<<"$files")"

sections=$("${binutils}objdump" -h "$agent")
if grep -q ' \.debug_' <<<"$sections"; then fail "debug sections left in bin/$exe"; fi
grep -q ' \.gnu_debuglink ' <<<"$sections" || fail "bin/$exe names no debug file"
grep -q ' \.debug_line ' <<<"$("${binutils}objdump" -h "$prefix/bin/vek-agent.debug")" ||
  fail "bin/vek-agent.debug holds no line tables"
line=$(gdb -nx -batch -ex 'info line main' "$agent" 2>&1)
grep -q '^Line [0-9]* of ".*src/main\.cpp"' <<<"$line" || fail "gdb found no source line of main: $line"

shown=$("${run[@]}" "$agent" --version 2>&1 | tr -d '\r') || true
[ "$shown" = "VEK daridud azudivi duzav $version" ] || fail "bin/$exe --version shows: $shown"

if [ "$system" = windows ]; then
  # The version as numbers, in the resource's fixed part (which windres leaves out when zero)...
  "${binutils}objcopy" -O binary --only-section=.rsrc "$agent" "$work/rsrc"
  numbers=$(python3 -c '
import struct, sys
data = open(sys.argv[1], "rb").read()
fixed = struct.unpack_from("<6I", data, data.find(struct.pack("<I", 0xFEEF04BD)))
print(*(f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}" for ms, ls in (fixed[2:4], fixed[4:6])))
' "$work/rsrc" 2>&1) || true
  [ "$numbers" = "$version.0 $version.0" ] || fail "file and product version numbers: $numbers"
  # ... and the texts.
  resource=$("${binutils}windres" -J coff -i "$agent" -O rc 2>&1) || true
  for want in 'VALUE "CompanyName", "Tolv"' 'VALUE "FileDescription", "Agent for Tolv VEK session manager"' \
    "VALUE \"FileVersion\", \"$version\"" 'VALUE "OriginalFilename", "vek-agent.exe"' \
    'VALUE "ProductName", "VEK daridud azudivi duzav"' "VALUE \"ProductVersion\", \"$version\""; do
    grep -qF "$want" <<<"$resource" || fail "the version resource has no $want"
  done
  [ "$failures" -eq 0 ] || echo "$resource" >&2
fi

exit $((failures > 0))
