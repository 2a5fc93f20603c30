#!/usr/bin/env bash
# The window program's run, measured in the real window under Xvfb with openbox:
#  1. wall time from the click on "start" to the last result, over 24 camera-like 12-megapixel
#     pictures at size 800, for this build and for a reference build of the window (one
#     picture at a time on the user-interface thread), the best of five runs each, their ratio,
#     and whether both wrote the same bytes;
#  2. the longest wait for an answer to _NET_WM_PING, sent every 20 ms, while the window
#     converts one 69-megapixel picture at size 8500 (the square option on).
#   bash bench/window-run.sh BUILD_DIR REFERENCE_BUILD_DIR [HUGE_PICTURE]
# The programs are BUILD_DIR/app/obralec and REFERENCE_BUILD_DIR/app/obralec. The pictures are
# made with ImageMagick (a gradient with noise, quality 92, 4:2:0, baseline as cameras write
# them); HUGE_PICTURE (default: made, 8500 x 8146 noise, by cjpeg) is the ping's picture.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
new="$(cd "$1" && pwd)/app/obralec"
old="$(cd "$2" && pwd)/app/obralec"
huge="${3:-}"
# shellcheck source=scripts/deps.sh
source "$here/scripts/deps.sh"
obralec_install_missing "${OBRALEC_WINDOW_PACKAGES[@]}"
for p in "$new" "$old"; do [ -x "$p" ] || { echo "window-run: no program at $p"; exit 1; }; done
im="$(obralec_imagemagick)" || im=""
[ -n "$im" ] || { echo "window-run: ImageMagick is needed to make the pictures"; exit 1; }

work="$(mktemp -d)"
display=":$((200 + RANDOM % 100))"
cleanup() {
  if [ -n "${wm_pid:-}" ]; then kill "$wm_pid" 2>/dev/null || true; fi
  if [ -n "${x_pid:-}" ]; then kill "$x_pid" 2>/dev/null || true; fi
  rm -f "$(dirname "$new")/obralnik.ini" "$(dirname "$old")/obralnik.ini"
  rm -rf "$work"
}
trap cleanup EXIT

count=24
echo "Making $count pictures of 4000 x 3000..."
mkdir -p "$work/pictures" "$work/huge"
"$im" -size 4000x3000 gradient:'#3a6ea5-#f0c05a' -attenuate 0.4 +noise Gaussian "$work/base.ppm"
for i in $(seq "$count"); do
  "$im" "$work/base.ppm" -roll +$((i * 37))+$((i * 11)) -sampling-factor 2x2 -quality 92 \
    "$(printf '%s/pictures/IMG_%04d.jpg' "$work" "$i")"
done
rm -f "$work/base.ppm"
if [ -n "$huge" ]; then
  cp "$huge" "$work/huge/huge.jpg"
else
  # Noise, written as a PPM and encoded by cjpeg: ImageMagick's default limits refuse 69 MP.
  echo "Making a picture of 8500 x 8146..."
  /usr/bin/python3 - "$work/huge.ppm" <<'PY'
import random, sys
w, h, period = 8500, 8146, 997
rng = random.Random(1)
noise = bytes(rng.randrange(256) for _ in range(3 * (w + period)))
with open(sys.argv[1], "wb") as f:
    f.write(b"P6\n%d %d\n255\n" % (w, h))
    for y in range(h):
        at = 3 * (y * 7 % period)
        f.write(noise[at:at + 3 * w])
PY
  cjpeg -quality 75 -sample 2x2 "$work/huge.ppm" >"$work/huge/huge.jpg"
  rm -f "$work/huge.ppm"
fi

Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
x_pid=$!
export DISPLAY="$display"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
openbox >/dev/null 2>&1 &
wm_pid=$!
sleep 1

bench="/usr/bin/python3 $here/bench/window_bench.py"
echo "== $count pictures of 12 MP at 800, from the click on start to the last result (best of 5)"
$bench time "$old" "$work/pictures" "$count" 5 | tee "$work/old.txt"
cp -r "$work/pictures/vysledek_obralec" "$work/old-results"
$bench time "$new" "$work/pictures" "$count" 5 | tee "$work/new.txt"
t_old="$(sed -n 's/^best //p' "$work/old.txt")"
t_new="$(sed -n 's/^best //p' "$work/new.txt")"
printf 'one at a time: %s s, this build: %s s, ratio %.2f (target <= 0.60 on 2 cores)\n' \
  "$t_old" "$t_new" "$(awk "BEGIN{print $t_new / $t_old}")"
if diff -r "$work/old-results" "$work/pictures/vysledek_obralec" >/dev/null; then
  echo "the same bytes: yes ($count results)"
else
  echo "the same bytes: NO"
  exit 1
fi

echo "== _NET_WM_PING every 20 ms during one 69-MP picture at 8500"
printf 'one at a time: '
$bench ping "$old" "$work/huge" 8500
printf 'this build:    '
$bench ping "$new" "$work/huge" 8500
