#!/usr/bin/env bash
# Installs the MinGW-w64 cross compiler (posix threads) and Wine, and builds the static Windows
# libraries the agent links from Debian 12's own source packages into a cache outside the
# checkout: ${VEK_WINDOWS_DEPS:-$HOME/.cache/vek-windows-deps}. Each library has a prefix there
# named after its Debian version; its stamp is written last, so a stamped prefix is complete and
# is reused. The header-only libraries are Debian's own headers, reached through headers/.
# cmake/mingw-w64-x86_64.cmake finds all of them through the cache's prefixes.cmake.
# Installing packages needs root; the rest does not.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
toolchain=$repo/cmake/mingw-w64-x86_64.cmake
host=x86_64-w64-mingw32
jobs=${VEK_WINDOWS_JOBS:-$(nproc)}

bash "$repo/scripts/setup.sh" windows

cache=${VEK_WINDOWS_DEPS:-$HOME/.cache/vek-windows-deps}
mkdir -p "$cache/logs"
cache=$(cd "$cache" && pwd)

# Source packages come through an apt state of our own, so the machine's apt stays as it is.
# Only bookworm itself: the security suite's source index has pointed at a missing file.
apt_dir=$cache/apt
apt_opts=(
  -o Dir::State="$apt_dir" -o Dir::State::status="$apt_dir/status" -o Dir::Cache="$apt_dir"
  -o Dir::Etc::SourceList="$apt_dir/sources.list"
  -o Dir::Etc::SourceParts="$apt_dir/sources.list.d"
)
if [ "$(id -u)" -eq 0 ]; then
  # The _apt user may not enter the cache under /root.
  apt_opts+=(-o APT::Sandbox::User=root)
fi

# The mirror the machine's apt uses for bookworm, from one-line or deb822 entries.
debian_mirror() {
  local file
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    if [ -f "$file" ]; then
      awk '$1 == "deb" { sub(/ \[[^]]*\]/, ""); if ($3 == "bookworm") print $2 }' "$file"
    fi
  done
  for file in /etc/apt/sources.list.d/*.sources; do
    if [ -f "$file" ]; then
      awk -v RS= '/(^|\n)Suites:[^\n]*[ \t]bookworm([ \t]|\n|$)/ && match($0, /(^|\n)URIs:[ \t]*[^ \t\n]+/) {
        uri = substr($0, RSTART, RLENGTH); sub(/^\n?URIs:[ \t]*/, "", uri); print uri }' "$file"
    fi
  done
}

index_updated=no
update_index() {
  [ $index_updated = no ] || return 0
  local mirror
  mirror=${VEK_DEBIAN_MIRROR:-$(debian_mirror | sed -n 1p)}
  if [ -z "$mirror" ]; then
    echo "setup-windows: no bookworm entry in /etc/apt/sources*; set VEK_DEBIAN_MIRROR" >&2
    exit 1
  fi
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/sources.list.d"
  touch "$apt_dir/status"
  cat >"$apt_dir/sources.list.d/debian.sources" <<EOF
Types: deb-src
URIs: $mirror
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  if ! apt-get "${apt_opts[@]}" -q update >"$cache/logs/apt-update.log" 2>&1; then
    cat "$cache/logs/apt-update.log" >&2
    exit 1
  fi
  index_updated=yes
}

# The newest version of a source package in the index, as its .dsc file names it.
source_version() {
  apt-get "${apt_opts[@]}" source --only-source --print-uris "$1" 2>/dev/null |
    sed -n "s/^'[^']*' $1_\(.*\)\.dsc .*/\1/p"
}

# Downloads a source package and unpacks it with Debian's patches applied into $work/src.
fetch_source() {
  mkdir -p "$work"
  (cd "$work" && apt-get "${apt_opts[@]}" -q source --only-source --download-only "$1=$2")
  dpkg-source -x "$work/$1_$2.dsc" "$work/src"
}

prefixes=()
prefix_list() { local IFS=';'; echo "${prefixes[*]}"; }

# A library's CMake build, with the toolchain file and the prefixes built before it.
cmake_build() {
  local source=$1
  shift
  cmake -S "$source" -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DVEK_WINDOWS_PREFIXES="$(prefix_list)" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@"
  cmake --build "$work/build" -j "$jobs"
  cmake --install "$work/build"
}

# library NAME VERSION BUILD_FUNCTION: reuses $cache/NAME-VERSION when stamped, else runs
# BUILD_FUNCTION with $prefix and an empty $work, its output in logs/NAME.log.
library() {
  local name=$1 version=$2 build=$3 status started
  prefix=$cache/$name-$version
  work=$cache/build/$name-$version
  if [ -f "$prefix/.complete" ]; then
    echo "setup-windows: $name $version: reused"
    prefixes+=("$prefix")
    return 0
  fi
  rm -rf "$prefix" "$work"
  started=$SECONDS
  set +e
  (set -e; "$build") >"$cache/logs/$name.log" 2>&1
  status=$?
  set -e
  if [ $status -ne 0 ]; then
    tail -n 30 "$cache/logs/$name.log" >&2
    echo "setup-windows: building $name $version failed; its log is $cache/logs/$name.log" >&2
    exit 1
  fi
  touch "$prefix/.complete"
  rm -rf "$work"
  echo "setup-windows: $name $version: built in $((SECONDS - started)) s"
  prefixes+=("$prefix")
}

# library_from_source NAME BUILD_FUNCTION: the newest NAME in the index, which is fetched
# afresh before anything is built (its sources may have moved on since the last run).
library_from_source() {
  if [ ! -d "$apt_dir/lists" ]; then
    update_index
  fi
  local version
  version=$(source_version "$1")
  if [ ! -f "$cache/$1-$version/.complete" ] && [ $index_updated = no ]; then
    update_index
    version=$(source_version "$1")
  fi
  if [ -z "$version" ]; then
    echo "setup-windows: no source package $1 in bookworm" >&2
    exit 1
  fi
  library "$1" "$version" "$2"
}

debian_version() { dpkg-query -W -f='${Version}' "$1"; }
upstream_version() { local version=${1#*:}; echo "${version%%[-+~]*}"; }

# Writes stdin to a file unless the file has it already, so CMake sees no change.
write_if_changed() {
  local new
  new=$(cat)
  if [ ! -f "$1" ] || [ "$(cat "$1")" != "$new" ]; then
    printf '%s\n' "$new" >"$1"
  fi
}

# The headers of Debian's -dev packages, but not the rest of /usr/include, whose glibc headers
# would win over MinGW's; and CMake packages for them, since Debian's point at /usr/include.
headers=$cache/headers
mkdir -p "$headers/include"
for dir in boost fmt toml++ CLI tl; do
  ln -sfn "/usr/include/$dir" "$headers/include/$dir"
done

# header_package NAME DEBIAN_PACKAGE TARGET [COMPILE_DEFINITIONS]
header_package() {
  local dir=$headers/lib/cmake/$1 version
  version=$(upstream_version "$(debian_version "$2")")
  mkdir -p "$dir"
  write_if_changed "$dir/$1Config.cmake" <<EOF
# Debian's $2 headers, used header-only (written by scripts/setup-windows.sh).
if(NOT TARGET $3)
  add_library($3 INTERFACE IMPORTED)
  set_target_properties($3 PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "\${CMAKE_CURRENT_LIST_DIR}/../../../include"
    INTERFACE_COMPILE_DEFINITIONS "${4:-}")
endif()
EOF
  version_file "$dir/$1ConfigVersion.cmake" "$version"
}

version_file() {
  write_if_changed "$1" <<EOF
set(PACKAGE_VERSION $2)
if(PACKAGE_FIND_VERSION VERSION_GREATER PACKAGE_VERSION)
  set(PACKAGE_VERSION_COMPATIBLE FALSE)
else()
  set(PACKAGE_VERSION_COMPATIBLE TRUE)
  if(PACKAGE_FIND_VERSION VERSION_EQUAL PACKAGE_VERSION)
    set(PACKAGE_VERSION_EXACT TRUE)
  endif()
endif()
EOF
}

# Debian ships fmt's headers only, not its sources.
header_package fmt libfmt-dev fmt::fmt FMT_HEADER_ONLY=1
# Debian's own package builds toml++ as a shared library; its headers work on their own too.
header_package tomlplusplus libtomlplusplus-dev tomlplusplus::tomlplusplus
header_package CLI11 libcli11-dev CLI11::CLI11
header_package tl-expected libexpected-dev tl::expected
prefixes+=("$headers")

build_openssl() {
  fetch_source openssl "$version"
  cd "$work/src"
  ./Configure mingw64 --cross-compile-prefix=$host- CC=gcc-posix CXX=g++-posix \
    no-shared no-tests no-module --prefix="$prefix" --libdir=lib
  # By default the cache's path would be compiled in as the place of openssl.cnf and engines;
  # on Windows that names a folder any user may create. These need an administrator.
  make -j "$jobs" build_libs OPENSSLDIR="C:/Program Files/Common Files/SSL" \
    ENGINESDIR="C:/Program Files/OpenSSL/lib/engines-3" \
    MODULESDIR="C:/Program Files/OpenSSL/lib/ossl-modules"
  make install_dev
}

build_curl() {
  fetch_source curl "$version"
  cmake_build "$work/src" -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
    -DCURL_USE_OPENSSL=ON -DCURL_USE_SCHANNEL=OFF -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON \
    -DCURL_DISABLE_LDAPS=ON -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_ZLIB=OFF \
    -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF \
    -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF \
    -DENABLE_ARES=OFF -DPICKY_COMPILER=OFF
}

# Only ICU's common library, with the stub data library in place of the 30 MB of data: case
# mapping and character properties are tables compiled into the common library.
build_icu() {
  fetch_source icu "$version"
  local options=(--enable-static --disable-shared --disable-tools --disable-extras --disable-tests
    --disable-samples --disable-layoutex --disable-icuio)
  # A cross build wants a native one beside it, for the tools that build the data; without
  # the data, its configuration is all that is needed.
  mkdir "$work/native" "$work/cross"
  cd "$work/native"
  ../src/source/configure "${options[@]}"
  make config/icucross.mk config/icucross.inc
  cd "$work/cross"
  ../src/source/configure --host=$host --with-cross-build="$work/native" --prefix="$prefix" \
    CC=$host-gcc-posix CXX=$host-g++-posix "${options[@]}"
  mkdir -p lib bin
  make -j "$jobs" -C stubdata
  make -j "$jobs" -C common
  make -C stubdata install
  make -C common install
  # The headers declare everything dllimport unless told the library is static.
  sed -i '1i #ifndef U_STATIC_IMPLEMENTATION\n#define U_STATIC_IMPLEMENTATION\n#endif' \
    "$prefix/include/unicode/uconfig.h"
  # The names CMake's FindICU looks for (static ICU libraries on Windows start with s).
  ln -s libsicuuc.a "$prefix/lib/libicuuc.a"
  ln -s libsicudt.a "$prefix/lib/libicudt.a"
}

build_uchardet() {
  fetch_source uchardet "$version"
  cmake_build "$work/src" -DBUILD_BINARY=OFF
  # Includes say <uchardet/uchardet.h>, which the .pc file's own include folder cannot reach.
  # shellcheck disable=SC2016 # pkg-config's variables, not the shell's
  sed -i 's|^Cflags: .*|Cflags: -I${includedir} -I${includedir}/uchardet|' \
    "$prefix/lib/pkgconfig/uchardet.pc"
}

build_googletest() {
  cmake_build /usr/src/googletest -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
}

# Debian's Boost.URL library is for Linux only; its sources come with the headers.
build_boost() {
  local libdir=$prefix/lib
  mkdir -p "$work" "$libdir/cmake/Boost"
  echo '#include <boost/url/src.hpp>' >"$work/url.cpp"
  $host-g++-posix -std=c++20 -O2 -ffunction-sections -fdata-sections -Wa,-mbig-obj \
    -isystem "$headers/include" -c "$work/url.cpp" -o "$work/url.o"
  $host-ar rcs "$libdir/libboost_url.a" "$work/url.o"
  cat >"$libdir/cmake/Boost/BoostConfig.cmake" <<'EOF'
# Debian's Boost headers, and Boost.URL built from them (written by scripts/setup-windows.sh).
get_filename_component(boost_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(NOT TARGET Boost::headers)
  add_library(Boost::headers INTERFACE IMPORTED)
  set_target_properties(Boost::headers PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${boost_prefix}/../headers/include")
  add_library(Boost::boost INTERFACE IMPORTED)
  set_target_properties(Boost::boost PROPERTIES INTERFACE_LINK_LIBRARIES Boost::headers)
  add_library(Boost::url STATIC IMPORTED)
  set_target_properties(Boost::url PROPERTIES IMPORTED_LOCATION "${boost_prefix}/lib/libboost_url.a"
    INTERFACE_LINK_LIBRARIES Boost::headers)
endif()
foreach(component IN LISTS Boost_FIND_COMPONENTS)
  if(TARGET Boost::${component})
    set(Boost_${component}_FOUND TRUE)
  elseif(Boost_FIND_REQUIRED_${component})
    set(Boost_FOUND FALSE)
    set(Boost_NOT_FOUND_MESSAGE "Boost::${component} is not built for Windows")
  endif()
endforeach()
EOF
  version_file "$libdir/cmake/Boost/BoostConfigVersion.cmake" "$(upstream_version "$version")"
}

library_from_source openssl build_openssl
library_from_source curl build_curl
library_from_source icu build_icu
library_from_source uchardet build_uchardet
library googletest "$(debian_version googletest)" build_googletest
library boost "$(debian_version libboost1.81-dev)" build_boost
rm -rf "$cache/build"

write_if_changed "$cache/prefixes.cmake" <<EOF
# Written by scripts/setup-windows.sh: the library prefixes of its last run.
set(VEK_WINDOWS_PREFIXES
$(printf '  "%s"\n' "${prefixes[@]}"))
EOF
echo "setup-windows: libraries in $cache; configure with -DCMAKE_TOOLCHAIN_FILE=$toolchain"
