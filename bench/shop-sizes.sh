#!/usr/bin/env bash
# Three sizes of each photo in one run against the largest size alone, and against three
# vipsthumbnail runs, on the same four cores (taskset, -j 4 and parallel -j 4 -X): 200, 800 and
# 1600 pixels, no square, quality 85, the default nearest-neighbour and --filter lanczos3. The
# photos are 18 MP (5184 x 3456): the camera photos of ../shared/photos scaled up by ImageMagick,
# so the folder holds real photographic detail at the size a shop's camera gives. Best of three.
#   bash bench/shop-sizes.sh [BUILD_DIR] [COPIES]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
copies="${2:-2}"
cli="$build/app/obralec-cli"
[ -x "$cli" ] || { echo "shop-sizes: no obralec-cli in $build/app (build first)"; exit 1; }
# shellcheck source=scripts/deps.sh
source "$here/scripts/deps.sh"
obralec_install_missing "${OBRALEC_BENCH_PACKAGES[@]}" >/dev/null
magick="$(obralec_imagemagick)"
cores="0-3"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in"
n=0
for f in "$here"/../shared/photos/camera/*.jpg; do
  [ "$(identify -ping -format '%[fx:w*h>=3000000]' "$f" 2>/dev/null)" = 1 ] || continue
  n=$((n + 1))
  for i in $(seq "$copies"); do
    "$magick" "$f" -auto-orient -resize '5184x3456!' -quality 92 "$work/in/$n-$i.jpg"
  done
done
count="$(find "$work/in" -name '*.jpg' | wc -l)"
echo "folder: $count photos of 5184 x 3456 (18 MP), $(du -sh "$work/in" | cut -f1)"

out="$work/out"
for filter in nearest lanczos3; do
  common="taskset -c $cores '$cli' --no-square --filter $filter -j 4 -o '$out'"
  three="$(obralec_best_of_three "$out" "$common --size 200,800,1600 --name '{name}_{size}.{ext}' '$work/in'")"
  alone="$(obralec_best_of_three "$out" "$common --size 1600 '$work/in'")"
  echo "$filter: three sizes in one run ${three} s, 1600 alone ${alone} s, ratio $(awk "BEGIN{printf \"%.2f\", $three / $alone}") (target <= 1.4)"
done
vips="$(obralec_best_of_three "$out" "for s in 200 800 1600; do printf '%s\n' '$work'/in/*.jpg | taskset -c $cores parallel -j 4 -X vipsthumbnail {} -s \$s -o '$out/%s_\$s.jpg[Q=85]'; done")"
three="$(obralec_best_of_three "$out" "taskset -c $cores '$cli' --no-square --filter lanczos3 -j 4 -o '$out' --size 200,800,1600 --name '{name}_{size}.{ext}' '$work/in'")"
echo "three vipsthumbnail runs ${vips} s; ours (lanczos3) ${three} s, ratio $(awk "BEGIN{printf \"%.2f\", $three / $vips}") (target <= 0.5)"
