#!/usr/bin/env bash
# Builds the client's Windows libraries with mingw-w64 from Debian source packages: OpenSSL,
# libcurl (with OpenSSL, taking its trusted roots from the Windows certificate store, and
# decoding zstd, brotli and gzip bodies with libzstd, brotli and Debian's mingw-w64 zlib), GLFW,
# stb, Dear ImGui, simdjson and libarchive (ZIP writing, deflate from Debian's mingw-w64 zlib), all static and of the same Debian versions as the Linux build's
# packages. Header-only Boost and nlohmann/json come from the installed Debian headers.
#
# Each library is built once into a cache outside the repository, keyed by its source
# package's version: $BRENMOOR_WIN_DEPS (default ~/.cache/brenmoor-windows-deps)/<package>-<version>.
# When every library is in the cache the script neither downloads nor builds anything.
# Source packages are fetched with `apt-get source` and a private apt source list of deb-src
# entries derived from the system's own apt configuration, which stays untouched.
#
# Progress goes to standard error; standard output gets one line: the install folders of the
# libraries, separated by ';', for -DBRENMOOR_WINDOWS_DEPS=... of a Windows build.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
cache=${BRENMOOR_WIN_DEPS:-$HOME/.cache/brenmoor-windows-deps}
jobs=${JOBS:-$(nproc)}
toolchain=$root/cmake/mingw-w64.cmake
cross=x86_64-w64-mingw32
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
# One run at a time per cache: the test command and the demo may both want the libraries.
exec 9>"$cache/.lock"
flock 9

log() { echo "windows-deps: $*" >&2; }

# ---- private apt configuration ---------------------------------------------------------------

apt_dir=$cache/apt
apt_options=(
  -o "Dir::Etc::sourcelist=$apt_dir/sources.list"
  -o "Dir::Etc::sourceparts=-"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  -o "APT::Sandbox::User=root"
)

# The system's Debian archive entries (one-line and deb822 style) as deb-src lines. Entries of
# other archives are left out: they rarely publish sources.
system_deb_src_lines() {
  local file
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    sed -nE 's/^[[:space:]]*deb[[:space:]]+/deb-src /p' "$file"
  done
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    awk '
      function flush(   n, m, i, j, u, s, opts) {
        if (types ~ /(^| )deb( |$)/ && tolower(enabled) != "no" && uris != "" && suites != "") {
          opts = signed ~ /^\// ? " [signed-by=" signed "]" : ""
          n = split(uris, u, " "); m = split(suites, s, " ")
          for (i = 1; i <= n; i++) for (j = 1; j <= m; j++) print "deb-src" opts " " u[i] " " s[j] " " comps
        }
        types = uris = suites = comps = signed = enabled = ""
      }
      /^[[:space:]]*#/ { next }
      /^[[:space:]]*$/ { flush(); next }
      /^[[:space:]]/ { next }
      {
        key = tolower($1); sub(/:$/, "", key); $1 = ""; value = substr($0, 2)
        if (key == "types") types = value
        else if (key == "uris") uris = value
        else if (key == "suites") suites = value
        else if (key == "components") comps = value
        else if (key == "signed-by") signed = value
        else if (key == "enabled") enabled = value
      }
      END { flush() }
    ' "$file"
  done
}

apt_ready=
prepare_apt() {
  [ -n "$apt_ready" ] && return
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  system_deb_src_lines | grep -E '^deb-src( \[[^]]*\])? [a-z]+://[^ ]*/debian(-security)?/? ' | sort -u \
    >"$apt_dir/sources.list" || true
  if [ ! -s "$apt_dir/sources.list" ]; then
    log "no Debian archive found in /etc/apt/sources.list or /etc/apt/sources.list.d"
    exit 1
  fi
  log "reading the source package lists"
  apt-get -q "${apt_options[@]}" update >"$apt_dir/update.log" 2>&1 || {
    cat "$apt_dir/update.log" >&2
    exit 1
  }
  apt_ready=1
}

# Every version of source package $1 that the archive lists, newest first.
source_versions() {
  apt-cache "${apt_options[@]}" showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -u | sort -r -V
}

# Fetches and unpacks source package $1 into the empty folder $3. Tries version $2 first (the
# Linux build's), then every other listed version of the same upstream release, then the other
# listed versions, newest first: the archive may have moved on from the installed version, and
# a suite may list a version whose files cannot all be downloaded. Prints the version taken.
fetch_source() {
  local package=$1 wanted=$2 into=$3 upstream candidates version
  upstream=${wanted%-*}
  upstream=${upstream#*:}
  candidates=$( (echo "$wanted"; source_versions "$package" | grep -F -- "$upstream"; source_versions "$package") |
    awk '!seen[$0]++')
  for version in $candidates; do
    rm -rf "$into"
    mkdir -p "$into"
    log "fetching $package $version"
    if (cd "$into" && apt-get -q "${apt_options[@]}" source --only-source "$package=$version" \
          >"$into.fetch.log" 2>&1); then
      echo "$version"
      return
    fi
    log "$package $version could not be fetched: $(grep -E '^(E|W):' "$into.fetch.log" | head -1)"
  done
  log "no version of $package could be fetched"
  exit 1
}

# The Debian source version of installed package $1, without a binary-only rebuild suffix.
linux_source_version() {
  dpkg-query -W -f '${source:Version}' "$1"
}

# ---- one library -----------------------------------------------------------------------------

# Makes sure $package (wanted version $wanted, the Linux build's) is built; sets $prefix to its
# install folder. build_$function does the work in $src, installing into $prefix. $4, when given,
# names the build recipe: a change of how a library is configured changes it, so that a cache
# built the old way is not taken.
ensure() {
  local package=$1 wanted=$2 function=$3 recipe=${4:+-$4} alias version work started
  alias=$cache/$package-$wanted$recipe.version
  version=$wanted
  [ -f "$alias" ] && version=$(cat "$alias")
  prefix=$cache/$package-$version$recipe
  if [ -f "$prefix/.complete" ]; then
    log "$package $version: cached in $prefix"
    return
  fi
  started=$SECONDS
  work=$cache/work/$package
  rm -rf "$work"
  mkdir -p "$work"
  prepare_apt
  version=$(fetch_source "$package" "$wanted" "$work/source")
  prefix=$cache/$package-$version$recipe
  src=$(find "$work/source" -mindepth 1 -maxdepth 1 -type d -name "$package-*" | head -1)
  rm -rf "$prefix"
  log "building $package $version"
  # In a background subshell, so that `set -e` holds inside the build function.
  ("build_$function") >"$work/build.log" 2>&1 &
  if ! wait $!; then
    tail -n 60 "$work/build.log" >&2
    log "building $package $version failed (whole log: $work/build.log)"
    exit 1
  fi
  touch "$prefix/.complete"
  echo "$version" >"$alias"
  rm -rf "$work"
  log "$package $version: built in $((SECONDS - started)) s"
}

cmake_cross=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release
  -DBUILD_SHARED_LIBS=OFF)
if command -v ccache >/dev/null; then
  cmake_cross+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

build_openssl() {
  cd "$src"
  # Only the libraries: no programs, tests or manuals. No configuration file is ever loaded by
  # default: the configuration folder is a path of this machine, which on Windows names a folder
  # that any local user could create, with a file that loads a module into the client.
  ./Configure mingw64 no-shared no-tests no-autoload-config --cross-compile-prefix=$cross- \
    --prefix="$prefix" --libdir=lib --openssldir="$prefix/ssl"
  make -j "$jobs" build_libs
  make install_dev
}

# Both only for decoding the compressed bodies libcurl accepts: the static libraries, no programs.
build_zstd() {
  cmake -S "$src/build/cmake" -B "$work/build" "${cmake_cross[@]}" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_TESTS=OFF \
    -DZSTD_BUILD_CONTRIB=OFF -DZSTD_MULTITHREAD_SUPPORT=OFF -DZSTD_LEGACY_SUPPORT=OFF
  cmake --build "$work/build" -j "$jobs"
  cmake --install "$work/build"
}

build_brotli() {
  cmake -S "$src" -B "$work/build" "${cmake_cross[@]}" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBROTLI_DISABLE_TESTS=ON -DBROTLI_BUNDLED_MODE=OFF
  cmake --build "$work/build" -j "$jobs" --target brotlicommon-static brotlidec-static
  mkdir -p "$prefix/lib" "$prefix/include" "$work/objects"
  # One archive with the decoder and the common part it needs: libcurl names the common library
  # first, so a linker that reads each archive once would miss what the decoder takes from it.
  (cd "$work/objects" && $cross-ar x "$work/build/libbrotlicommon-static.a" && $cross-ar x "$work/build/libbrotlidec-static.a")
  $cross-ar rcs "$prefix/lib/libbrotlidec.a" "$work/objects"/*.obj
  cp -r "$src/c/include/brotli" "$prefix/include/"
}

# Bodies compressed with zstd, brotli or gzip are decoded (gzip through Debian's mingw-w64 zlib).
build_curl() {
  cmake -S "$src" -B "$work/build" "${cmake_cross[@]}" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBRENMOOR_WINDOWS_DEPS="$openssl_prefix" -DOPENSSL_USE_STATIC_LIBS=ON \
    -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DHTTP_ONLY=ON \
    -DCURL_USE_OPENSSL=ON -DCURL_USE_SCHANNEL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF \
    -DCURL_ZLIB=ON -DZLIB_LIBRARY=/usr/$cross/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$cross/include \
    -DCURL_BROTLI=ON -DBROTLI_INCLUDE_DIR="$brotli_prefix/include" \
    -DBROTLICOMMON_LIBRARY="$brotli_prefix/lib/libbrotlidec.a" -DBROTLIDEC_LIBRARY="$brotli_prefix/lib/libbrotlidec.a" \
    -DCURL_ZSTD=ON -DZstd_INCLUDE_DIR="$zstd_prefix/include" -DZstd_LIBRARY="$zstd_prefix/lib/libzstd.a" \
    -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF \
    -DCURL_DISABLE_LDAP=ON -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none \
    -DCURL_DISABLE_OPENSSL_AUTO_LOAD_CONFIG=ON -DBUILD_LIBCURL_DOCS=OFF -DBUILD_MISC_DOCS=OFF
  cmake --build "$work/build" -j "$jobs"
  cmake --install "$work/build"
}

build_glfw() {
  cmake -S "$src" -B "$work/build" "${cmake_cross[@]}" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DGLFW_BUILD_EXAMPLES=OFF -DGLFW_BUILD_TESTS=OFF -DGLFW_BUILD_DOCS=OFF
  cmake --build "$work/build" -j "$jobs"
  cmake --install "$work/build"
}

build_simdjson() {
  cmake -S "$src" -B "$work/build" "${cmake_cross[@]}" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DSIMDJSON_DEVELOPER_MODE=OFF -DSIMDJSON_ENABLE_THREADS=ON
  cmake --build "$work/build" -j "$jobs"
  cmake --install "$work/build"
}

# Only what writing a crash report's ZIP needs: the library (static), deflate through Debian's
# mingw-w64 zlib, and none of the other compressors, crypto libraries or programs.
build_libarchive() {
  cmake -S "$src" -B "$work/build" "${cmake_cross[@]}" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DENABLE_ZLIB=ON -DZLIB_LIBRARY=/usr/$cross/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$cross/include \
    -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF -DENABLE_CNG=OFF \
    -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_LZ4=OFF -DENABLE_BZip2=OFF -DENABLE_LIBB2=OFF \
    -DENABLE_LZO=OFF -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF -DENABLE_PCREPOSIX=OFF -DENABLE_PCRE2POSIX=OFF \
    -DENABLE_ICONV=OFF -DENABLE_ACL=OFF -DENABLE_XATTR=OFF -DENABLE_TAR=OFF -DENABLE_CPIO=OFF \
    -DENABLE_CAT=OFF -DENABLE_TEST=OFF -DENABLE_INSTALL=ON
  cmake --build "$work/build" -j "$jobs" --target archive_static
  mkdir -p "$prefix/lib" "$prefix/include"
  cp "$work/build/libarchive/libarchive_static.a" "$prefix/lib/libarchive.a"
  cp "$src/libarchive/archive.h" "$src/libarchive/archive_entry.h" "$prefix/include/"
}

# Compiles the C/C++ sources $2... (with the flags in $cppflags) into the static library
# $prefix/lib/lib$1.a.
static_library() {
  local name=$1 source object objects=()
  shift
  mkdir -p "$work/objects/$name" "$prefix/lib"
  for source in "$@"; do
    object=$work/objects/$name/$(basename "$source").o
    case $source in
      *.c) $cross-gcc-posix -O2 "${cppflags[@]}" -c "$source" -o "$object" ;;
      *) $cross-g++-posix -O2 "${cppflags[@]}" -c "$source" -o "$object" ;;
    esac
    objects+=("$object")
  done
  $cross-ar rcs "$prefix/lib/lib$name.a" "${objects[@]}"
}

# stb as Debian builds it (its Makefile): the implementations the client and ImGui use in
# libstb.a, the headers in include/stb.
build_libstb() {
  mkdir -p "$prefix/include/stb" "$prefix/lib" "$work/impl"
  cp "$src"/stb_*.h "$prefix/include/stb/"
  local header objects=()
  for header in stb_image stb_image_write; do
    cp "$src/$header.h" "$work/impl/$header.c"
    $cross-gcc-posix -O2 "-D$(echo "$header" | tr a-z A-Z)_IMPLEMENTATION" -c "$work/impl/$header.c" \
      -o "$work/impl/$header.o"
    objects+=("$work/impl/$header.o")
  done
  $cross-gcc-posix -O2 -I"$src" -c "$src/stb_rect_pack_truetype.c" -o "$work/impl/stb_rect_pack_truetype.o"
  $cross-ar rcs "$prefix/lib/libstb.a" "${objects[@]}" "$work/impl/stb_rect_pack_truetype.o"
}

# Dear ImGui as Debian builds it (its Makefile): the core in libimgui.a using stb from libstb,
# headers in include/imgui (back-end headers in include/imgui/backends) and the sources of the
# GLFW and OpenGL 3 back-ends in share/imgui/backends.
build_imgui() {
  mkdir -p "$prefix/include/imgui/backends" "$prefix/share/imgui/backends"
  cp "$src"/*.h "$src"/misc/cpp/*.h "$prefix/include/imgui/"
  cp "$src"/backends/imgui_impl_glfw.h "$src"/backends/imgui_impl_opengl3*.h "$prefix/include/imgui/backends/"
  cp "$src"/backends/imgui_impl_glfw.cpp "$src"/backends/imgui_impl_opengl3.cpp \
    "$src"/backends/imgui_impl_opengl3*.h "$prefix/share/imgui/backends/"
  cppflags=(-I"$src" -I"$stb_prefix/include"
    -DIMGUI_DISABLE_STB_RECT_PACK_IMPLEMENTATION '-DIMGUI_STB_RECT_PACK_FILENAME=<stb/stb_rect_pack.h>'
    -DIMGUI_DISABLE_STB_TRUETYPE_IMPLEMENTATION '-DIMGUI_STB_TRUETYPE_FILENAME=<stb/stb_truetype.h>')
  static_library imgui "$src"/imgui.cpp "$src"/imgui_draw.cpp "$src"/imgui_tables.cpp \
    "$src"/imgui_widgets.cpp "$src"/imgui_demo.cpp "$src"/misc/cpp/imgui_stdlib.cpp
}

ensure openssl "$(linux_source_version libssl-dev)" openssl noconf
openssl_prefix=$prefix
ensure libzstd "$(linux_source_version libzstd-dev)" zstd
zstd_prefix=$prefix
ensure brotli "$(linux_source_version libbrotli-dev)" brotli decoder
brotli_prefix=$prefix
ensure curl "$(linux_source_version libcurl4-openssl-dev)" curl noconf-zstd-brotli-gzip
curl_prefix=$prefix
ensure glfw3 "$(linux_source_version libglfw3-dev)" glfw
glfw_prefix=$prefix
ensure libstb "$(linux_source_version libstb-dev)" libstb
stb_prefix=$prefix
ensure imgui "$(linux_source_version libimgui-dev)" imgui
imgui_prefix=$prefix
ensure simdjson "$(linux_source_version libsimdjson-dev)" simdjson
simdjson_prefix=$prefix
ensure libarchive "$(linux_source_version libarchive-dev)" libarchive zip
libarchive_prefix=$prefix

echo "$openssl_prefix;$curl_prefix;$glfw_prefix;$imgui_prefix;$stb_prefix;$simdjson_prefix;$libarchive_prefix"
