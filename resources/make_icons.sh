#!/bin/sh
# Renders icon.svg into the program icon's sizes as 24-bit PNGs (RGB, no alpha channel, no
# time stamps, so a re-run gives the same bytes). Needs rsvg-convert (librsvg2-bin) and
# ImageMagick's convert.
set -eu
cd "$(dirname "$0")"
for size in 16 24 32 48 64; do
  rsvg-convert --width "$size" --height "$size" icon.svg |
    convert png:- -background '#E07A0C' -alpha remove -alpha off -strip \
      -define png:exclude-chunks=date,time PNG24:"icon_$size.png"
done
# The Windows program icon: the same five images in one ICO file, linked into zentravo.exe.
convert icon_16.png icon_24.png icon_32.png icon_48.png icon_64.png -strip zentravo.ico
