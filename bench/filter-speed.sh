#!/usr/bin/env bash
# The race at the same quality: obralec-cli --filter lanczos3 -j 4 against vipsthumbnail under
# GNU parallel -j 4, each on the same four cores (taskset), over one folder of camera photos at
# N = 800 and N = 1600, quality 95, no square; and our own nearest-neighbour run as the floor.
# The three runs alternate, ROUNDS times; the figures are medians. Then the peak memory of one
# job, filtered and nearest (-j 1, GNU time's maximum resident set over the folder).
#   bash bench/filter-speed.sh [BUILD_DIR] [PHOTOS_DIR] [ROUNDS] [COPIES]
# Default: build, the photos of 8 MP and more of ../shared/photos (camera and big), 5 rounds,
# each photo 4 times so that four jobs stay busy.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
rounds="${3:-5}"
copies="${4:-4}"
cli="$build/app/obralec-cli"
[ -x "$cli" ] || { echo "filter-speed: no obralec-cli in $build/app (build first)"; exit 1; }
# shellcheck source=scripts/deps.sh
source "$here/scripts/deps.sh"
obralec_install_missing "${OBRALEC_BENCH_PACKAGES[@]}" >/dev/null
cores="0-3"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in"
if [ -n "${2:-}" ]; then
  sources=("$2"/*.jpg)
else
  sources=()
  for f in "$here"/../shared/photos/camera/*.jpg "$here"/../shared/photos/big/*.jpg; do
    [ "$(identify -ping -format '%[fx:w*h>=8000000]' "$f")" = 1 ] && sources+=("$f")
  done
fi
for f in "${sources[@]}"; do
  for i in $(seq "$copies"); do cp "$f" "$work/in/$i-$(basename "$f" | tr ' ' _)"; done
done
count="$(find "$work/in" -mindepth 1 -maxdepth 1 | wc -l)"
megapixels="$(identify -ping -format '%w %h\n' "$work"/in/*.jpg | awk '{s+=$1*$2} END{printf "%.0f", s/1e6}')"
echo "folder: $count photos, $megapixels MP in all, $(du -sh "$work/in" | cut -f1); filter loops: $("$build/bench/bench_filter" --target 2>/dev/null || echo '?')"

seconds() {  # command...: the wall time of one run, output folder emptied first
  rm -rf "$work/out" && mkdir -p "$work/out"
  local t0 t1
  t0="$(date +%s.%N)"
  "$@" >/dev/null 2>&1
  t1="$(date +%s.%N)"
  awk "BEGIN{printf \"%.3f\", $t1 - $t0}"
}
ours() { taskset -c "$cores" "$cli" --size "$1" --quality 95 --no-square --filter lanczos3 -j 4 -o "$work/out" "$work/in"; }
nearest() { taskset -c "$cores" "$cli" --size "$1" --quality 95 --no-square -j 4 -o "$work/out" "$work/in"; }
vips() {
  printf '%s\n' "$work"/in/*.jpg | taskset -c "$cores" parallel -j 4 \
    vipsthumbnail {} -s "$1" -o "$work/out/%s.jpg[Q=95]"
}
# The same with several photos to a vipsthumbnail process (-X), its start-up (0.3 s of CPU here,
# it loads every libvips module) paid once a job rather than once a photo.
vipsBatched() {
  printf '%s\n' "$work"/in/*.jpg | taskset -c "$cores" parallel -j 4 -X \
    vipsthumbnail {} -s "$1" -o "$work/out/%s.jpg[Q=95]"
}
median() { sort -n | awk '{a[NR]=$1} END{print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

echo "| N | obralec-cli --filter lanczos3 -j 4 | vipsthumbnail, parallel -j 4 | ours / vips (target ≤ 0.5) | vipsthumbnail, parallel -j 4 -X | ours / that | obralec-cli nearest -j 4 | ours / nearest (target ≤ 1.3) |"
echo "|---|---|---|---|---|---|---|---|"
for N in 800 1600; do
  : >"$work/t-ours"; : >"$work/t-vips"; : >"$work/t-batched"; : >"$work/t-nearest"
  for _ in $(seq "$rounds"); do
    seconds ours "$N" >>"$work/t-ours"; echo >>"$work/t-ours"
    seconds vips "$N" >>"$work/t-vips"; echo >>"$work/t-vips"
    seconds vipsBatched "$N" >>"$work/t-batched"; echo >>"$work/t-batched"
    seconds nearest "$N" >>"$work/t-nearest"; echo >>"$work/t-nearest"
  done
  o="$(median <"$work/t-ours")"; v="$(median <"$work/t-vips")"; n="$(median <"$work/t-nearest")"
  b="$(median <"$work/t-batched")"
  printf '| %s | %.2f s (%s) | %.2f s (%s) | %.2f | %.2f s (%s) | %.2f | %.2f s (%s) | %.2f |\n' "$N" \
    "$o" "$(paste -sd' ' "$work/t-ours")" "$v" "$(paste -sd' ' "$work/t-vips")" \
    "$(awk "BEGIN{print $o / $v}")" "$b" "$(paste -sd' ' "$work/t-batched")" \
    "$(awk "BEGIN{print $o / $b}")" "$n" "$(paste -sd' ' "$work/t-nearest")" "$(awk "BEGIN{print $o / $n}")"
done

echo
echo "| N | peak memory, one job: --filter lanczos3 | nearest | ratio (target ≤ 1.5) |"
echo "|---|---|---|---|"
for N in 800 1600; do
  peak() {  # options...
    rm -rf "$work/out"
    /usr/bin/time -f %M "$cli" --size "$N" --quality 95 --no-square -j 1 -o "$work/out" "$@" "$work/in" 2>&1 >/dev/null | tail -1
  }
  f="$(peak --filter lanczos3)"; n="$(peak)"
  printf '| %s | %.1f MiB | %.1f MiB | %.2f |\n' "$N" "$(awk "BEGIN{print $f/1024}")" \
    "$(awk "BEGIN{print $n/1024}")" "$(awk "BEGIN{print $f/$n}")"
done
