# Puts the fake program (FAKE) where Windows keeps the programs of its own that the agent runs,
# in the Wine prefix PREFIX that the Windows tests run in: cmd.exe and schtasks.exe in the
# system folder, powershell.exe in WindowsPowerShell\v1.0 below it. The tests run with the Wine
# override that has these files run in place of Wine's own programs; without it, Wine keeps
# running its own, so the files can stay.
#
#   cmake -DFAKE=build-windows/tests/support/fake_program.exe -DPREFIX=~/.cache/vek-wine -P install_system_fakes.cmake
#
# Run by the fixture that every Windows test requires, before any of them runs. A fake that is
# there already stays; another is replaced by a rename, never written over: a process of an
# earlier run may still be running it.
set(system32 "${PREFIX}/drive_c/windows/system32")
if(NOT IS_DIRECTORY "${system32}")
  message(FATAL_ERROR "${PREFIX} is no Wine prefix yet: source scripts/wine-prefix.sh and run wine_start")
endif()
file(SHA256 "${FAKE}" fake_hash)
foreach(program IN ITEMS cmd.exe schtasks.exe WindowsPowerShell/v1.0/powershell.exe)
  set(installed "${system32}/${program}")
  if(EXISTS "${installed}")
    file(SHA256 "${installed}" installed_hash)
    if(installed_hash STREQUAL fake_hash)
      continue()
    endif()
  endif()
  get_filename_component(folder "${installed}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  file(COPY_FILE "${FAKE}" "${installed}.new")
  file(RENAME "${installed}.new" "${installed}")
endforeach()
