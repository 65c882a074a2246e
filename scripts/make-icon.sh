#!/usr/bin/env bash
# Draws the application icon and writes client/assets/brenmoor.ico: 256 px (PNG-compressed),
# 48, 32 and 16 px (uncompressed 32-bit bitmaps). Needs ImageMagick and the DejaVu fonts.
# The result is committed; run this again only to change the artwork.
set -euo pipefail
cd "$(dirname "$0")/.."

font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
out=client/assets/brenmoor.ico
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A rounded tile with a vertical gradient, a white "B" and an amber play triangle.
convert -size 256x256 gradient:'#3a6fa8-#1c2f4f' "$work/gradient.png"
convert -size 256x256 xc:none -fill white -draw 'roundrectangle 8,8 247,247 44,44' "$work/mask.png"
convert "$work/gradient.png" "$work/mask.png" -alpha off -compose CopyOpacity -composite \
  -font "$font" -pointsize 178 -fill white -gravity center -annotate +-18+2 'B' \
  -gravity northwest -fill '#f2b233' -stroke '#1c2f4f' -strokewidth 6 \
  -draw 'polygon 150,150 150,226 216,188' \
  "$work/icon-256.png"

for size in 48 32 16; do
  convert "$work/icon-256.png" -filter Lanczos -resize "${size}x${size}" "$work/icon-$size.png"
done

# ImageMagick stores entries of 256 px as PNG and smaller ones as bitmaps with an AND mask.
convert "$work/icon-256.png" "$work/icon-48.png" "$work/icon-32.png" "$work/icon-16.png" \
  -define png:exclude-chunks=date,time -strip "$out"
echo "wrote $out"
