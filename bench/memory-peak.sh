#!/usr/bin/env bash
# The peak memory of library runs whose pictures hold much besides their pixels, under
# --memory-limit: big files, many metadata segments, a huge frame turned by --auto-orient, a big
# colour profile. Prints one line per case: the peak resident size (/usr/bin/time -v) and the limit.
#   bash bench/memory-peak.sh [BUILD_DIR]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build-test}" && pwd)"
# shellcheck source=scripts/deps.sh
source "$here/scripts/deps.sh"
obralec_install_missing "${OBRALEC_BENCH_PACKAGES[@]}"
cli="$build/app/obralec-cli"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

convert -size 64x48 gradient:red-blue -quality 90 "$work/small.jpg"
python3 - "$work" <<'PY'
import os, struct, sys
work = sys.argv[1]
small = open(os.path.join(work, "small.jpg"), "rb").read()

def segment(marker, payload):
    return b"\xff" + bytes([marker]) + struct.pack(">H", len(payload) + 2) + payload

def folder(name, data, count):
    path = os.path.join(work, name)
    os.mkdir(path)
    open(os.path.join(path, "0.jpg"), "wb").write(data)
    for i in range(1, count):
        os.link(os.path.join(path, "0.jpg"), os.path.join(path, "%d.jpg" % i))

# 200 MB after the end of the picture: read whole, never decoded.
folder("big", small + b"\0" * (200 << 20), 8)
# 120 MB of APP1 segments before the frame, which --keep-exif reads.
exif = b"Exif\0\0II*\0\x08\0\0\0\0\0\0\0"
apps = b"".join(segment(0xE1, exif + b"\0" * (65000 - len(exif))) for _ in range(1900))
folder("segments", small[:2] + apps + small[2:], 8)
# A 16384 x 16384 frame in 370 bytes, orientation 6: the whole raster is turned.
tiff = b"II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x06\0\0\0\0\0\0\0"
sof = small.index(b"\xff\xc0")
turned = bytearray(small[:2] + segment(0xE1, b"Exif\0\0" + tiff) + small[2:])
sof = turned.index(b"\xff\xc0")
turned[sof + 5:sof + 9] = struct.pack(">HH", 16384, 16384)
sos = turned.index(b"\xff\xda")
folder("turned", bytes(turned[:sos + 14 + 200]), 4)
# A 16 MB colour profile in ICC chunks: an sRGB-like header with a padded tag table.
profile = bytearray(16_000_000)
profile[0:4] = struct.pack(">I", len(profile))
profile[12:24] = b"mntrRGB XYZ "
profile[36:40] = b"acsp"
chunks = [bytes(profile[i:i + 65519]) for i in range(0, len(profile), 65519)]
icc = b"".join(segment(0xE2, b"ICC_PROFILE\0" + bytes([n + 1, len(chunks)]) + c)
               for n, c in enumerate(chunks))
folder("profile", small[:2] + icc + small[2:], 8)
PY

peak() {
  local label="$1"
  shift
  rm -rf "$work/out"
  /usr/bin/time -v -o "$work/time" "$cli" -j 8 -k --size 100 -o "$work/out" "$@" >/dev/null 2>&1 || true
  printf '%-44s %6d MB\n' "$label" "$(($(awk '/Maximum resident/ {print $NF}' "$work/time") / 1024))"
}
for limit in 1 100M 400M; do
  peak "8 x 200 MB files, limit $limit" --memory-limit "$limit" "$work/big"
done
peak "8 x 120 MB of APP1, --keep-exif, limit 300M" --memory-limit 300M --keep-exif "$work/segments"
peak "4 x 16384² orientation 6, limit 100M" --memory-limit 100M --auto-orient "$work/turned"
peak "8 x 16 MB profile, --keep-icc, limit 100M" --memory-limit 100M --keep-icc "$work/profile"
peak "8 x 16 MB profile, --srgb, limit 100M" --memory-limit 100M --srgb "$work/profile"
