#!/usr/bin/env bash
# Release packages of the client, written to dist/:
#   brenmoor-{version}-linux-x86_64.tar.gz   brenmoor and brenmoor-cli (Release build in build-release/)
#   brenmoor-{version}-windows-x86_64.zip    brenmoor.exe and brenmoor-cli.exe (the Windows build,
#                                            a Release build: build-windows/, as the tests run it)
#   brenmoor-{version}-windows-x86_64-setup.exe  the same two in a per-user installer
#                                            (windows/installer/brenmoor.nsi, made with makensis)
# Executables are stripped; each archive and executable is printed with its size and BLAKE3 digest.
#   [SIGNING_KEY=…/update-key.pem] bash scripts/package.sh [-DDEFAULT_SERVER_URL=https://… -DBRENMOOR_CLIENT_VERSION=…]
# With SIGNING_KEY (a private key of scripts/make-update-key.sh) the clients are built with its
# public key, so they install only updates signed with it, and every archive and installer written
# to dist/ gets its signed release statement beside it as {file}.sig (scripts/sign-release.sh:
# purpose "package" or "installer-windows"); the clients a server offers for self-update are also
# written, with brenmoor-cli, to dist/{version}-linux/ and dist/{version}-windows/, the client
# signed as "client-linux" or "client-windows".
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

options=("$@")
signing_key=${SIGNING_KEY:-}
if [ -n "$signing_key" ]; then
  # The public half goes into the builds; the private key stays where it is.
  mkdir -p "$dist"
  openssl pkey -in "$signing_key" -pubout -out "$dist/update-key.pub.pem"
  options+=("-DBRENMOOR_UPDATE_PUBLIC_KEY=$dist/update-key.pub.pem")
fi

windows_build=$root/build-windows
if [ ${#options[@]} -gt 0 ]; then
  windows_build=$root/build-windows-release
fi

# The CLIENT_VERSION a build folder was configured with.
version_of() {
  sed -n 's/.*CLIENT_VERSION\[\] = "\(.*\)";.*/\1/p' "$1/generated/build_info.hpp"
}

# The version as Windows' four numbers, as the executable's resource has them (cmake/version.cmake):
# 20261217-002312-… is 2026.1217.23.12.
version_numbers_of() {
  if [[ $1 =~ ^([0-9]{4})([0-9]{4})-([0-9]{4})([0-9]{2}) ]]; then
    echo "${BASH_REMATCH[1]}.$((10#${BASH_REMATCH[2]})).$((10#${BASH_REMATCH[3]})).$((10#${BASH_REMATCH[4]}))"
  else
    echo "0.0.0.0"
  fi
}

# Prints one line per file: its name, size in bytes and BLAKE3 digest.
describe() {
  local file
  for file in "$@"; do
    printf '%-48s %10d bytes  blake3 %s\n' "$(basename "$file")" "$(stat -c %s "$file")" "$(b3sum --no-names "$file")"
  done
}

# Writes {file}.sig, the file's signed release statement (scripts/sign-release.sh), beside each
# file when a signing key is given: sign PURPOSE FILE...
sign() {
  [ -n "$signing_key" ] || return 0
  local purpose=$1 file
  shift
  for file in "$@"; do
    bash scripts/sign-release.sh "$signing_key" "$file" "$purpose" "$version"
  done
}

# With a signing key: the client a server offers, signed as its platform's client, in
# dist/{version}-{platform}/ with brenmoor-cli beside it (unsigned: no server offers it as an
# update, and a statement for it could make it one): publish_signed FOLDER PURPOSE CLIENT CLI
publish_signed() {
  [ -n "$signing_key" ] || return 0
  local folder=$dist/$1 purpose=$2
  mkdir -p "$folder"
  cp "$3" "$4" "$folder/"
  sign "$purpose" "$folder/$(basename "$3")"
}

mkdir -p "$dist"
staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT

for package in $packages; do
  case $package in
    linux)
      cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRENMOOR_TESTS=OFF \
        -DBRENMOOR_WERROR=ON ${options[@]+"${options[@]}"} >/dev/null
      cmake --build build-release -j "$jobs" --target brenmoor brenmoor-cli
      version=$(version_of build-release)
      mkdir -p "$staging/linux"
      strip -o "$staging/linux/brenmoor" build-release/bin/brenmoor
      strip -o "$staging/linux/brenmoor-cli" build-release/bin/brenmoor-cli
      archive=$dist/brenmoor-$version-linux-x86_64.tar.gz
      tar -czf "$archive" -C "$staging/linux" brenmoor brenmoor-cli
      describe "$staging/linux/brenmoor" "$staging/linux/brenmoor-cli" "$archive"
      sign package "$archive"
      publish_signed "$version-linux" client-linux "$staging/linux/brenmoor" "$staging/linux/brenmoor-cli"
      ;;
    windows)
      BRENMOOR_WINDOWS_BUILD=$windows_build BRENMOOR_CMAKE_OPTIONS="${options[*]+${options[*]}}" \
        bash scripts/build-windows.sh brenmoor brenmoor-cli
      version=$(version_of "$windows_build")
      mkdir -p "$staging/windows"
      x86_64-w64-mingw32-strip -o "$staging/windows/brenmoor.exe" "$windows_build/bin/brenmoor.exe"
      x86_64-w64-mingw32-strip -o "$staging/windows/brenmoor-cli.exe" "$windows_build/bin/brenmoor-cli.exe"
      archive=$dist/brenmoor-$version-windows-x86_64.zip
      rm -f "$archive"
      (cd "$staging/windows" && zip -q -X "$archive" brenmoor.exe brenmoor-cli.exe)
      installer=$dist/brenmoor-$version-windows-x86_64-setup.exe
      makensis -V2 -DVERSION="$version" -DVERSION_NUMBERS="$(version_numbers_of "$version")" \
        -DPROGRAMS="$staging/windows" -DICON="$root/client/assets/brenmoor.ico" -DOUTFILE="$installer" \
        windows/installer/brenmoor.nsi
      describe "$staging/windows/brenmoor.exe" "$staging/windows/brenmoor-cli.exe" "$archive" "$installer"
      sign package "$archive"
      sign installer-windows "$installer"
      publish_signed "$version-windows" client-windows "$staging/windows/brenmoor.exe" "$staging/windows/brenmoor-cli.exe"
      ;;
    *)
      echo "unknown package '$package' (packages: linux windows)" >&2
      exit 2
      ;;
  esac
done
