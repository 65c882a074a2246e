#!/usr/bin/env bash
# Signs one file of a release: writes FILE.sig, the file's signed release statement (README,
# "Signed updates"): what the file is for, the client version it belongs to, its size and its
# BLAKE3, and the Ed25519 signature of those lines by KEY.
#   bash scripts/sign-release.sh KEY FILE PURPOSE VERSION
# PURPOSE: client-linux or client-windows (the client a server offers as the update), installer-windows
# (the Windows installer) or package (the release archives). VERSION: the client version text,
# YYYYMMDD-HHMMSS-rev. A client installs an update only with a statement of its own platform's
# client purpose, of exactly the bytes it downloaded, at a version newer than its own.
set -euo pipefail
if [ $# -ne 4 ]; then
  echo "usage: bash scripts/sign-release.sh KEY FILE PURPOSE VERSION" >&2
  exit 2
fi
key=$1 file=$2 purpose=$3 version=$4
case "$purpose" in
  client-linux | client-windows | installer-windows | package) ;;
  *) echo "sign-release: unknown purpose '$purpose' (client-linux, client-windows, installer-windows, package)" >&2; exit 2 ;;
esac
if ! [[ "$version" =~ ^[0-9]{8}-[0-9]{6}(-[A-Za-z0-9._-]+)?$ ]] || [ ${#version} -gt 64 ]; then
  echo "sign-release: '$version' is not a client version (YYYYMMDD-HHMMSS-rev)" >&2
  exit 2
fi
[ -f "$file" ] || { echo "sign-release: no file $file" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'Brenmoor release statement\npurpose %s\nversion %s\nsize %s\nblake3 %s\n' \
  "$purpose" "$version" "$(stat -c %s "$file")" "$(b3sum --no-names "$file")" >"$work/statement"
openssl pkeyutl -sign -rawin -inkey "$key" -in "$work/statement" -out "$work/signature"
{
  cat "$work/statement"
  printf 'signature %s\n' "$(od -An -v -tx1 "$work/signature" | tr -d ' \n')"
} >"$work/signed"
mv "$work/signed" "$file.sig"
