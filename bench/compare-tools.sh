#!/usr/bin/env bash
# Times the usual image tools on the same generated folder as obralec-cli, each converting every
# picture so that its longer side becomes 800 pixels (no square), and prints each tool's time as
# a multiple of ours. Tools that are not installed are left out with a line saying so.
#   bash bench/compare-tools.sh [BUILD_DIR] [PICTURES]   (default: build, 10 pictures)
# The pictures: 12-megapixel photo-like JPEGs (a gradient with noise) at quality 92, every other
# one progressive, made with ImageMagick (installed where missing).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
count="${2:-10}"
cli="$build/app/obralec-cli"
[ -x "$cli" ] || { echo "compare-tools: no obralec-cli in $build/app (build first)"; exit 1; }
# shellcheck source=scripts/deps.sh
source "$here/scripts/deps.sh"
obralec_install_missing "${OBRALEC_BENCH_PACKAGES[@]}"
im="$(obralec_imagemagick)" || im=""
[ -n "$im" ] || { echo "compare-tools: ImageMagick is needed to make the pictures"; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in"
echo "Making $count pictures of 4000 x 3000..."
"$im" -size 4000x3000 gradient:'#3a6ea5-#f0c05a' -attenuate 0.4 +noise Gaussian "$work/base.ppm"
for i in $(seq "$count"); do
  interlace=None
  [ $((i % 2)) -eq 0 ] && interlace=JPEG
  "$im" "$work/base.ppm" -roll +$((i * 37))+$((i * 11)) -interlace "$interlace" -quality 92 \
    "$(printf '%s/in/IMG_%04d.jpg' "$work" "$i")"
done
du -sh "$work/in" | sed 's/^/folder: /'

best_of_three() { obralec_best_of_three "$work/out" "$1"; }  # command: its best seconds

each() {  # a command for one picture, with IN and OUT; runs it for every picture, one at a time
  echo "for f in '$work'/in/*.jpg; do IN=\"\$f\"; OUT='$work/out/'\$(basename \"\$f\"); $1; done"
}

ours1="$(best_of_three "'$cli' --size 800 --no-square -j 1 -o '$work/out' '$work/in'")"
ours="$(best_of_three "'$cli' --size 800 --no-square -o '$work/out' '$work/in'")"
printf '%-44s %7.2f s\n' "obralec-cli -j 1 (one core)" "$ours1"
printf '%-44s %7.2f s\n' "obralec-cli (all $(nproc) cores)" "$ours"

report() {  # name, command
  local t
  t="$(best_of_three "$2")"
  printf '%-44s %7.2f s  %5.1f x ours at -j 1, %5.1f x ours\n' "$1" "$t" \
    "$(awk "BEGIN{print $t / $ours1}")" "$(awk "BEGIN{print $t / $ours}")"
}
report "ImageMagick convert -sample (nearest)" "$(each "$im \"\$IN\" -sample 800x800 -quality 85 \"\$OUT\"")"
report "ImageMagick convert -resize" "$(each "$im \"\$IN\" -resize 800x800 -quality 85 \"\$OUT\"")"
if command -v gm >/dev/null; then
  report "GraphicsMagick gm convert -sample" "$(each "gm convert \"\$IN\" -sample 800x800 -quality 85 \"\$OUT\"")"
else
  echo "GraphicsMagick: not installed (Debian: graphicsmagick)"
fi
if command -v vipsthumbnail >/dev/null; then
  report "libvips vipsthumbnail --size 800" "$(each "vipsthumbnail \"\$IN\" --size 800 -o \"\$OUT\"[Q=85]")"
else
  echo "libvips: not installed (Debian: libvips-tools)"
fi
