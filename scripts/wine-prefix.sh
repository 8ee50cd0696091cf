#!/usr/bin/env bash
# Wine for running the Windows build's executables; source it, then call its functions.
#
#   source scripts/wine-prefix.sh
#   wine_start            # prefix made or reused, wineserver up
#   ctest --test-dir build-windows
#   wine_stop
#
# Exports WINEPREFIX (${VEK_WINEPREFIX:-$HOME/.cache/vek-wine}, outside the checkout),
# WINEDEBUG=-all and WINEDLLOVERRIDES (no Mono or Gecko: nothing here needs them, and their
# installers would ask for a download). cmake/mingw-w64-x86_64.cmake runs tests in the same prefix.

export WINEPREFIX="${VEK_WINEPREFIX:-$HOME/.cache/vek-wine}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

# Makes the prefix once (about ten seconds) and has it report Windows 10; the stamp is written
# last, so a prefix that was cut short is brought up to date again.
wine_prefix() {
  if [ -f "$WINEPREFIX/.vek-ready" ]; then
    return 0
  fi
  mkdir -p "$(dirname "$WINEPREFIX")"
  wineboot -u >/dev/null 2>&1
  wine winecfg -v win10 >/dev/null 2>&1
  wineserver -w
  touch "$WINEPREFIX/.vek-ready"
}

# Starts the prefix's wineserver and its helper processes before a test run. Started by a
# test instead, they would hold ctest's output pipe open, and ctest waits for them after it.
wine_start() {
  wine_prefix
  wineserver -p >/dev/null 2>&1
  wine cmd /c exit >/dev/null 2>&1 </dev/null
}

# Ends the prefix's wineserver and every Wine process in it.
wine_stop() {
  wineserver -k >/dev/null 2>&1 || true
}

# Run as a script, it only makes the prefix.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  wine_prefix
fi
