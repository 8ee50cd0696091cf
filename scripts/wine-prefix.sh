#!/usr/bin/env bash
# Wine for running the Windows build's executables; source it, then call its functions.
#
#   source scripts/wine-prefix.sh
#   wine_start            # prefixes made or reused, their wineservers up
#   ctest --test-dir build-windows
#   wine_stop
#
# Two prefixes, outside the checkout: WINEPREFIX (${VEK_WINEPREFIX:-$HOME/.cache/vek-wine}), where
# the Windows build's tests run, and $WINEPREFIX-machine, where the end-to-end tests run the agent
# (tests/tools/agent_machine.cpp), each with programs of its own in the places of the system's
# cmd, PowerShell and schtasks.exe: the tests' fakes in the first, the stand-ins in the second.
# Exports WINEPREFIX, WINEDEBUG=-all and WINEDLLOVERRIDES: no Mono or Gecko (nothing here needs
# them, and their installers would ask for a download), and the files in the places of cmd,
# PowerShell and schtasks.exe run instead of Wine's own programs of those names (as
# cmake/mingw-w64-x86_64.cmake runs the tests). The machines' prefix has the latter in its
# registry, so that the agent finds the stand-ins also when Wine's service manager starts it.

export WINEPREFIX="${VEK_WINEPREFIX:-$HOME/.cache/vek-wine}"
vek_machine_wineprefix="$WINEPREFIX-machine"
export WINEDEBUG=-all
vek_wine_no_downloads="mscoree,mshtml="
vek_wine_system_programs=(cmd.exe powershell.exe schtasks.exe)
WINEDLLOVERRIDES="$vek_wine_no_downloads;$(IFS=,; echo "${vek_wine_system_programs[*]}")=n"
export WINEDLLOVERRIDES

# Runs the command with Wine's own programs, in the prefix of $1.
in_wine_prefix() {
  WINEPREFIX="$1" WINEDLLOVERRIDES="$vek_wine_no_downloads" "${@:2}"
}

# Makes the prefix of $1 once (about twenty seconds) and has it report Windows 10, and with a
# second argument "machine" has the system's programs run from their files; the stamp is
# written last, so a prefix that was cut short is brought up to date again.
wine_make_prefix() {
  local prefix=$1 kind=${2:-}
  if [ -f "$prefix/.vek-ready" ]; then
    return 0
  fi
  mkdir -p "$(dirname "$prefix")"
  in_wine_prefix "$prefix" wineboot -u >/dev/null 2>&1
  in_wine_prefix "$prefix" wine winecfg -v win10 >/dev/null 2>&1
  if [ "$kind" = machine ]; then
    local program
    for program in "${vek_wine_system_programs[@]}"; do
      in_wine_prefix "$prefix" wine reg add 'HKCU\Software\Wine\DllOverrides' /v "$program" /d native /f >/dev/null 2>&1
    done
  fi
  in_wine_prefix "$prefix" wineserver -w
  touch "$prefix/.vek-ready"
}

wine_prefix() {
  wine_make_prefix "$WINEPREFIX"
  wine_make_prefix "$vek_machine_wineprefix" machine
}

# Starts each prefix's wineserver and its helper processes before a test run. Started by a
# test instead, they would hold ctest's output pipe open, and ctest waits for them after it.
wine_start() {
  wine_prefix
  local prefix
  for prefix in "$WINEPREFIX" "$vek_machine_wineprefix"; do
    in_wine_prefix "$prefix" wineserver -p >/dev/null 2>&1
    in_wine_prefix "$prefix" wine hostname >/dev/null 2>&1 </dev/null
  done
}

# Ends each prefix's wineserver and every Wine process in it.
wine_stop() {
  local prefix
  for prefix in "$WINEPREFIX" "$vek_machine_wineprefix"; do
    in_wine_prefix "$prefix" wineserver -k >/dev/null 2>&1 || true
  done
}

# Run as a script, it only makes the prefixes.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  wine_prefix
fi
