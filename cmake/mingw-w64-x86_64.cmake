# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (posix threads flavour) and runs
# what it builds with Wine. scripts/setup-windows.sh installs both and builds the libraries into
# the cache that find_package() looks in here.
#
#   cmake -G Ninja -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#     -DCMAKE_BUILD_TYPE=RelWithDebInfo
#   source scripts/wine-prefix.sh && wine_start && ctest --test-dir build-windows; wine_stop

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# The posix flavour gives std::thread, std::mutex and friends through winpthreads; the win32
# flavour of g++ 12 has none of them.
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(NOT DEFINED VEK_WINDOWS_DEPS)
  if(DEFINED ENV{VEK_WINDOWS_DEPS})
    set(VEK_WINDOWS_DEPS "$ENV{VEK_WINDOWS_DEPS}")
  else()
    set(VEK_WINDOWS_DEPS "$ENV{HOME}/.cache/vek-windows-deps")
  endif()
endif()
set(VEK_WINDOWS_DEPS "${VEK_WINDOWS_DEPS}" CACHE PATH "Libraries that scripts/setup-windows.sh built")

# The setup script writes the prefixes it built or reused last into prefixes.cmake; while it
# builds one library on top of another it passes them in VEK_WINDOWS_PREFIXES instead.
if(NOT DEFINED VEK_WINDOWS_PREFIXES)
  include("${VEK_WINDOWS_DEPS}/prefixes.cmake" OPTIONAL RESULT_VARIABLE prefixes_file)
  if(NOT prefixes_file)
    message(FATAL_ERROR "${VEK_WINDOWS_DEPS}/prefixes.cmake is missing: run scripts/setup-windows.sh")
  endif()
endif()
# try_compile() projects read this file again and need the same answers.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VEK_WINDOWS_DEPS VEK_WINDOWS_PREFIXES)

# Only the cache and the MinGW sysroot (zlib from libz-mingw-w64-dev lives there): nothing of
# the build machine's own /usr may leak into a Windows build.
set(CMAKE_FIND_ROOT_PATH ${VEK_WINDOWS_PREFIXES} /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The native pkg-config, reading only the cache's .pc files.
set(pc_dirs ${VEK_WINDOWS_PREFIXES})
list(TRANSFORM pc_dirs APPEND /lib/pkgconfig)
list(JOIN pc_dirs ":" pc_path)
set(ENV{PKG_CONFIG_LIBDIR} "${pc_path}")
unset(ENV{PKG_CONFIG_PATH})
unset(pc_dirs)
unset(pc_path)

# Only static libraries are built; these make FindOpenSSL and FindZLIB pick them and add the
# Windows libraries they need.
set(OPENSSL_USE_STATIC_LIBS ON)
set(ZLIB_USE_STATIC_LIBS ON)

# Beast's objects have more sections than plain COFF allows. At -O0 a TLS stream's coroutines
# leave so many functions that their section names overflow COFF's string table, -mbig-obj or
# not (the agent's biggest translation unit overflows at -Og too), so -O1 is the floor: the -O
# of a build type's flags comes later and wins.
set(CMAKE_CXX_FLAGS_INIT "-O1 -Wa,-mbig-obj")
# libgcc, libstdc++ and winpthread linked in: the executables run without MinGW's DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Tests and other generated commands run under Wine, in the prefix of scripts/wine-prefix.sh.
# Debian's wine script picks this 64-bit loader too, but asks for wine32 on every start.
find_program(VEK_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT VEK_WINE)
  find_program(VEK_WINE NAMES wine64 wine)
endif()
if(DEFINED ENV{VEK_WINEPREFIX})
  set(VEK_WINE_PREFIX "$ENV{VEK_WINEPREFIX}")
else()
  set(VEK_WINE_PREFIX "$ENV{HOME}/.cache/vek-wine")
endif()
# The override has Wine run the files in the places of cmd, PowerShell and schtasks.exe, where the
# tests put their fakes, instead of its own programs of those names, as scripts/wine-prefix.sh
# has it (the emulator, a CMake list, cannot hold the semicolon before that script's other part).
set(CMAKE_CROSSCOMPILING_EMULATOR env "WINEPREFIX=${VEK_WINE_PREFIX}"
  "WINEDLLOVERRIDES=cmd.exe,powershell.exe,schtasks.exe=n" "${VEK_WINE}")
