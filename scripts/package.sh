#!/usr/bin/env bash
# Release packages of the client, written to dist/:
#   brenmoor-{version}-linux-x86_64.tar.gz   brenmoor and brenmoor-cli (Release build in build-release/)
#   brenmoor-{version}-windows-x86_64.zip    brenmoor.exe and brenmoor-cli.exe (the Windows build,
#                                            a Release build: build-windows/, as the tests run it)
# Executables are stripped; each archive and executable is printed with its size and BLAKE3 digest.
#   bash scripts/package.sh [-DDEFAULT_SERVER_URL=https://… -DBRENMOOR_CLIENT_VERSION=…]
# Options given are passed to both builds, which then use folders of their own (build-release/,
# build-windows-release/), so that the test builds keep their settings. PACKAGES="linux" or
# PACKAGES="windows" makes one package only. Publishing a package to the dev server: README.md.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
packages=${PACKAGES:-linux windows}
dist=$root/dist
jobs=$(nproc)
bash scripts/install-deps.sh

windows_build=$root/build-windows
if [ $# -gt 0 ]; then
  windows_build=$root/build-windows-release
fi

# The CLIENT_VERSION a build folder was configured with.
version_of() {
  sed -n 's/.*CLIENT_VERSION\[\] = "\(.*\)";.*/\1/p' "$1/generated/build_info.hpp"
}

# Prints one line per file: its name, size in bytes and BLAKE3 digest.
describe() {
  local file
  for file in "$@"; do
    printf '%-48s %10d bytes  blake3 %s\n' "$(basename "$file")" "$(stat -c %s "$file")" "$(b3sum --no-names "$file")"
  done
}

mkdir -p "$dist"
staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT

for package in $packages; do
  case $package in
    linux)
      cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRENMOOR_TESTS=OFF \
        -DBRENMOOR_WERROR=ON "$@" >/dev/null
      cmake --build build-release -j "$jobs" --target brenmoor brenmoor-cli
      version=$(version_of build-release)
      mkdir -p "$staging/linux"
      strip -o "$staging/linux/brenmoor" build-release/bin/brenmoor
      strip -o "$staging/linux/brenmoor-cli" build-release/bin/brenmoor-cli
      archive=$dist/brenmoor-$version-linux-x86_64.tar.gz
      tar -czf "$archive" -C "$staging/linux" brenmoor brenmoor-cli
      describe "$staging/linux/brenmoor" "$staging/linux/brenmoor-cli" "$archive"
      ;;
    windows)
      BRENMOOR_WINDOWS_BUILD=$windows_build BRENMOOR_CMAKE_OPTIONS="$*" \
        bash scripts/build-windows.sh brenmoor brenmoor-cli
      version=$(version_of "$windows_build")
      mkdir -p "$staging/windows"
      x86_64-w64-mingw32-strip -o "$staging/windows/brenmoor.exe" "$windows_build/bin/brenmoor.exe"
      x86_64-w64-mingw32-strip -o "$staging/windows/brenmoor-cli.exe" "$windows_build/bin/brenmoor-cli.exe"
      archive=$dist/brenmoor-$version-windows-x86_64.zip
      rm -f "$archive"
      (cd "$staging/windows" && zip -q -X "$archive" brenmoor.exe brenmoor-cli.exe)
      describe "$staging/windows/brenmoor.exe" "$staging/windows/brenmoor-cli.exe" "$archive"
      ;;
    *)
      echo "unknown package '$package' (packages: linux windows)" >&2
      exit 2
      ;;
  esac
done
