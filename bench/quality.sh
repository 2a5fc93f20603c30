#!/usr/bin/env bash
# The quality of obralec-cli's downscale against vipsthumbnail's, photo by photo: each result's
# PSNR to a careful reference of its own size, ImageMagick's Lanczos resize of the full decoding
# (`convert PHOTO -auto-orient -filter Lanczos -resize WxH! -depth 16 REF.png`), kept at 16 bits:
# ImageMagick 6 truncates its 16-bit result to 8 bits, half a level low on average, which would
# favour a result just as low. Every tool turns the photo as its EXIF orientation says and
# writes at quality 95; prints a Markdown table ("inf": the result is the reference exactly).
#   bash bench/quality.sh [BUILD_DIR] [PHOTOS_DIR] [SIZE]   (default: build, the camera photos, 800)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
photos="$(cd "${2:-$here/../shared/photos/camera}" && pwd)"
size="${3:-800}"
cli="$build/app/obralec-cli"
[ -x "$cli" ] || { echo "quality: no obralec-cli in $build/app (build first)"; exit 1; }
# shellcheck source=scripts/deps.sh
source "$here/scripts/deps.sh"
obralec_install_missing "${OBRALEC_BENCH_PACKAGES[@]}" >/dev/null
im=convert-im6.q16
command -v "$im" >/dev/null || im=convert

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/nearest" "$work/ours" "$work/sharp" "$work/vips"
cp "$photos"/*.jpg "$work/in/"
common=(--size "$size" --quality 95 --no-square --auto-orient -k)
"$cli" "${common[@]}" -o "$work/nearest" "$work/in" >/dev/null
"$cli" "${common[@]}" --filter lanczos3 -o "$work/ours" "$work/in" >/dev/null
"$cli" "${common[@]}" --filter lanczos3 --sharpen -o "$work/sharp" "$work/in" >/dev/null
for f in "$work"/in/*.jpg; do
  vipsthumbnail "$f" -s "$size" -o "$work/vips/%s.jpg[Q=95]" 2>/dev/null || true
done

# The PSNR of a result to the reference of its size, in dB, and the result's kilobytes.
psnr() {  # photo result
  local wh
  wh="$(identify -format '%wx%h' "$2")"
  [ -f "$work/ref-$wh-$(basename "$1").png" ] ||
    "$im" "$1" -auto-orient -filter Lanczos -resize "$wh!" -depth 16 "$work/ref-$wh-$(basename "$1").png"
  # compare exits 1 for pictures that differ; an identical pair gives "inf".
  { compare -metric PSNR "$2" "$work/ref-$wh-$(basename "$1").png" null: 2>&1 || true; } |
    awk '{printf "%.2f", $1}'
}

echo "| photo | size | nearest | ours, lanczos3 | ours + --sharpen | vipsthumbnail | ours − vips | KB nearest / ours / vips |"
echo "|---|---|---|---|---|---|---|---|"
for f in "$work"/in/*.jpg; do
  name="$(basename "$f")"
  vips="$work/vips/${name%.jpg}.jpg"
  if [ ! -f "$work/ours/$name" ] || [ ! -f "$vips" ]; then
    echo "| $name | (not converted by both) |"
    continue
  fi
  n="$(psnr "$f" "$work/nearest/$name")"
  o="$(psnr "$f" "$work/ours/$name")"
  s="$(psnr "$f" "$work/sharp/$name")"
  v="$(psnr "$f" "$vips")"
  kb() { echo $(( ($(stat -c %s "$1") + 512) / 1024 )); }
  printf '| %s | %s | %s dB | %s dB | %s dB | %s dB | %+.2f dB | %s / %s / %s |\n' "$name" \
    "$(identify -format '%wx%h' "$work/ours/$name")" "$n" "$o" "$s" "$v" \
    "$(awk "BEGIN{d = \"$o\" - \"$v\"; print (d == d ? d : 0)}")" "$(kb "$work/nearest/$name")" "$(kb "$work/ours/$name")" "$(kb "$vips")"
done
