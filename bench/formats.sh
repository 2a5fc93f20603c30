#!/usr/bin/env bash
# The other formats against vipsthumbnail, and what each costs:
#   1. --format webp and --format avif at N = 800 against vipsthumbnail -o %s.webp / %s.avif at
#      the same quality and encoder effort (libwebp method 4, aom speed 5: vips's effort 4), on
#      the same cores (taskset), one picture at a time and two at once;
#   2. the bytes per picture of each result format, ours beside vips's;
#   3. the decoding cost per megapixel of each format read (obralec-cli --format jpeg at N = 800,
#      one job, the pictures stored as PNG, WebP, HEIC, AVIF, TIFF and JPEG).
#   bash bench/formats.sh [BUILD_DIR] [FOLDER]
# FOLDER: JPEG photos to start from (its *.jpg; default: 4 photo-like 3000 x 2000 pictures made
# with ImageMagick). Every time is the best of three runs.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
cli="$build/app/obralec-cli"
[ -x "$cli" ] || { echo "formats: no obralec-cli in $build/app (build first)"; exit 1; }
# shellcheck source=scripts/deps.sh
source "$here/scripts/deps.sh"
obralec_install_missing "${OBRALEC_BENCH_PACKAGES[@]}"
im="$(obralec_imagemagick)" || im=""
[ -n "$im" ] || { echo "formats: ImageMagick is needed"; exit 1; }

quality=85
cores=0
[ "$(nproc)" -ge 2 ] && cores=0,1
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/jpeg"
if [ -n "${2:-}" ]; then
  find "$2" -maxdepth 1 -iname '*.jpg' -exec cp {} "$work/jpeg/" \;
else
  echo "Making 4 pictures of 3000 x 2000..."
  for i in 1 2 3 4; do
    "$im" -size 2000x3000 gradient:'#3a6ea5-#f0c05a' -rotate 90 \
      \( -size 3000x2000 plasma:fractal -seed "$i" -blur 0x3 \) -compose overlay -composite \
      -attenuate 0.15 +noise Gaussian -quality 92 "$(printf '%s/jpeg/IMG_%04d.jpg' "$work" "$i")"
  done
fi
count=$(obralec_count_files "$work/jpeg" '*.jpg')
[ "$count" -gt 0 ] || { echo "formats: no pictures"; exit 1; }
megapixels=$(identify -format '%w %h\n' "$work"/jpeg/*.jpg | awk '{s += $1 * $2} END {printf "%.1f", s / 1e6}')
echo "pictures: $count, $megapixels megapixels; cores: $cores"

best_of_three() { obralec_best_of_three "$work/out" "$1"; }  # command: its best seconds

bytes_per_picture() {  # folder pattern
  find "$1" -maxdepth 1 -name "$2" -printf '%s\n' | awk '{s += $1; n++} END {printf "%.0f", n ? s / n : 0}'
}

echo
echo "== N = 800, quality $quality, the same encoder effort, on cores $cores"
printf '%-52s %8s %8s %12s\n' "" "1 job" "2 jobs" "bytes/pic"
for format in webp avif; do
  case "$format" in
    webp) vips_options="[Q=$quality,effort=4]" ;;
    avif) vips_options="[Q=$quality,effort=4,compression=av1]" ;;
  esac
  for filter in nearest lanczos3; do
    ours="taskset -c $cores '$cli' --size 800 --no-square --format $format --quality $quality --filter $filter -o '$work/out' '$work/jpeg'"
    one="$(best_of_three "$ours -j 1")"
    two="$(best_of_three "$ours -j 2")"
    printf '%-52s %7.2fs %7.2fs %12s\n' "obralec-cli --format $format --filter $filter" "$one" "$two" \
      "$(bytes_per_picture "$work/out" "*.$format")"
  done
  # One vipsthumbnail a job, each given its share of the pictures: its start-up (libvips loading
  # its modules, most of a second here) is paid once a job, as ours is.
  vips="ls '$work'/jpeg/*.jpg | taskset -c $cores parallel -j JOBS -X vipsthumbnail -s 800 -o '$work/out/%s.$format$vips_options'"
  one="$(best_of_three "${vips/JOBS/1}")"
  two="$(best_of_three "${vips/JOBS/2}")"
  printf '%-52s %7.2fs %7.2fs %12s\n' "vipsthumbnail -o %s.$format$vips_options" "$one" "$two" \
    "$(bytes_per_picture "$work/out" "*.$format")"
done
ours="taskset -c $cores '$cli' --size 800 --no-square --quality $quality --filter lanczos3 -j 2 -o '$work/out' '$work/jpeg'"
best_of_three "$ours" >/dev/null
printf '%-52s %8s %8s %12s\n' "obralec-cli --format jpeg --filter lanczos3" "" "" \
  "$(bytes_per_picture "$work/out" "*.jpg")"
ours="taskset -c $cores '$cli' --size 800 --no-square --quality $quality --format png --filter lanczos3 -j 2 -o '$work/out' '$work/jpeg'"
best_of_three "$ours" >/dev/null
printf '%-52s %8s %8s %12s\n' "obralec-cli --format png --filter lanczos3" "" "" \
  "$(bytes_per_picture "$work/out" "*.png")"

echo
echo "== decoding cost: obralec-cli --size 800 --filter lanczos3 -j 1 on one core, JPEG results"
for kind in jpeg png webp heic avif tif; do
  mkdir -p "$work/$kind"
  for f in "$work"/jpeg/*.jpg; do
    b="$(basename "$f" .jpg)"
    case "$kind" in
      png) "$im" "$f" "$work/png/$b.png" ;;
      tif) "$im" "$f" "$work/tif/$b.tif" ;;
      webp) cwebp -quiet -q 90 "$f" -o "$work/webp/$b.webp" ;;
      heic) heif-enc -q 90 "$f" -o "$work/heic/$b.heic" >/dev/null ;;
      avif) heif-enc -A -q 90 "$f" -o "$work/avif/$b.avif" >/dev/null ;;
    esac
  done
  t="$(best_of_three "taskset -c 0 '$cli' --mask all --size 800 --no-square --filter lanczos3 -j 1 -o '$work/out' '$work/$kind'")"
  printf '%-6s %7.2f s  %6.0f ms per megapixel\n' "$kind" "$t" "$(awk "BEGIN{print $t * 1000 / $megapixels}")"
done
