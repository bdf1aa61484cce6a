#!/usr/bin/env bash
# Renders the logo and the program icon from their SVG sources into the PNG
# files the program carries (Qt's SVG module is not among our dependencies).
# Needs imagemagick. Run after editing resources/logo.svg or resources/icon.svg.
set -euo pipefail
cd "$(dirname "$0")/../resources"
convert -background none logo.svg -define png:exclude-chunks=date,time PNG32:logo.png
convert -background none -density 192 logo.svg -resize 192x186 \
  -define png:exclude-chunks=date,time PNG32:logo@2x.png
for size in 16 24 32 48 64; do
  convert -background none -density $((96 * size / 64 * 2)) icon.svg -resize "${size}x${size}" \
    -define png:exclude-chunks=date,time "PNG32:icon_${size}.png"
done
