#!/usr/bin/env bash
# Installs every build, test and demo dependency from Debian packages.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config git clang-14 libclang-rt-14-dev lld
  # libraries
  libimgui-dev libglfw3-dev libgl-dev libstb-dev libx11-dev
  libcurl4-openssl-dev libssl-dev libboost-dev nlohmann-json3-dev librust-blake3-dev
  # the dev server unpacks release assets (.zip, .7z) with libarchive and keeps zstd copies of
  # a build's files (gzip and brotli ones in a content store)
  libarchive-dev libzstd-dev zlib1g-dev libbrotli-dev
  # the sync reads the large manifest reply and sync-cache.json with simdjson
  libsimdjson-dev
  # Unicode character database: source of the lower-case table and its test
  unicode-data
  # fonts embedded into the client
  fonts-dejavu-core fonts-symbola
  # tests, benchmarks and the headless display
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth x11-apps libgl1-mesa-dri imagemagick openssl curl b3sum procps time python3
  # .zip files: the tests and the demo create release assets, the Windows stage unpacks its package
  unzip zip
  # the Windows build: cross compiler, unpacking of Debian source packages for its libraries
  # (scripts/windows-deps.sh), the runtime that runs its tests and the window check's tools
  mingw-w64 dpkg-dev wine x11-utils xdotool
  # zlib for the Windows libarchive (crash reports are deflated ZIP files)
  libz-mingw-w64-dev
  # the Windows installer (scripts/package.sh)
  nsis
  # content hosts and office caches in the delivery tests and benchmark: nginx (its slice module
  # caches ranges), started privately by the tests, never as a service
  nginx libnginx-mod-http-brotli-static
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
echo "installing: ${missing[*]}" >&2
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
