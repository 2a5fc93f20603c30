#!/usr/bin/env bash
# Makes docs/filters-side-by-side.png: a synthetic 2400 x 1600 picture of text on a fine lattice
# (a photographed screen door, drawn by ImageMagick, so no photograph is needed) reduced to
# 800 px by nearest-neighbour, --filter lanczos3, --filter lanczos3 --sharpen and vipsthumbnail,
# the same 220 x 160 crop of each enlarged twice, side by side.
#   bash bench/side-by-side.sh [BUILD_DIR] [OUT_PNG]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build-test}" && pwd)"
out="${2:-$here/docs/filters-side-by-side.png}"
# shellcheck source=scripts/deps.sh
source "$here/scripts/deps.sh"
obralec_install_missing "${OBRALEC_BENCH_PACKAGES[@]}"
cli="$build/app/obralec-cli"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

lines="$(python3 -c "print(' '.join('line %.1f,0 %.1f,1600' % (i * 3.3, i * 3.3 + 40) for i in range(740)))")"
mkdir -p "$work/in"
convert -size 2400x1600 xc:'#d8dcd0' \
  -fill none -stroke '#8f998f' -strokewidth 1.2 -draw "$lines" \
  -stroke none -fill '#1a2a6a' -draw "rectangle 300,0 330,1600" \
  -font DejaVu-Sans-Bold -pointsize 110 -fill '#202020' -annotate +380+260 'Sample output' \
  -font DejaVu-Sans -pointsize 90 -annotate +380+480 "Here's some text" \
  -annotate +380+700 "on a screen door" -fill '#8a1010' -annotate +380+900 'email, links' \
  -quality 95 "$work/in/source.jpg"
"$cli" --size 800 --no-square --quality 95 -o "$work/nearest" "$work/in" >/dev/null
"$cli" --size 800 --no-square --quality 95 --filter lanczos3 -o "$work/lanczos3" "$work/in" >/dev/null
"$cli" --size 800 --no-square --quality 95 --filter lanczos3 --sharpen -o "$work/sharpen" \
  "$work/in" >/dev/null
vipsthumbnail "$work/in/source.jpg" -s 800 -o "$work/vips.jpg[Q=95]"

label() {  # picture caption result
  convert "$1" -crop 220x160+80+40 +repage -filter point -resize 200% -gravity north \
    -background white -splice 0x28 -font DejaVu-Sans -pointsize 18 -annotate +0+4 "$2" "$3"
}
label "$work/nearest/source.jpg" 'nearest (default)' "$work/a.png"
label "$work/lanczos3/source.jpg" '--filter lanczos3' "$work/b.png"
label "$work/sharpen/source.jpg" 'lanczos3 --sharpen' "$work/c.png"
label "$work/vips.jpg" 'vipsthumbnail' "$work/d.png"
convert "$work/a.png" "$work/b.png" "$work/c.png" "$work/d.png" +append -strip "$out"
echo "side-by-side: $out"
