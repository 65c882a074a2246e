#!/usr/bin/env bash
# Makes the Ed25519 key pair that release clients are signed with:
#   bash scripts/make-update-key.sh DIR
# writes DIR/update-key.pem (the private key: keep it off this repository and off the build
# machines' shared folders; only scripts/package.sh reads it) and DIR/update-key.pub.pem (the
# public key the clients are built with: -DBRENMOOR_UPDATE_PUBLIC_KEY=DIR/update-key.pub.pem).
# An existing key is never overwritten.
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: bash scripts/make-update-key.sh DIR" >&2
  exit 2
fi
dir=$1
if [ -e "$dir/update-key.pem" ]; then
  echo "$dir/update-key.pem exists already; not overwritten" >&2
  exit 1
fi
mkdir -p "$dir"
(umask 077 && openssl genpkey -algorithm ED25519 -out "$dir/update-key.pem")
openssl pkey -in "$dir/update-key.pem" -pubout -out "$dir/update-key.pub.pem"
echo "private key: $dir/update-key.pem (keep it secret)"
echo "public key:  $dir/update-key.pub.pem"
