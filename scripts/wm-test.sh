#!/usr/bin/env bash
# The windows under a real window manager (Xvfb with openbox, driven by xdotool): the docking of
# the working-directory window on ten starts, a minimised working-directory window brought back
# by a status-bar click, keys pressed during a run, and cancel clicked while a picture converts.
#   bash scripts/wm-test.sh [BUILD_DIR]     (default: build-test; the program is BUILD_DIR/app/obralec)
# Installs Xvfb, openbox and xdotool where they are missing; without them (no root to install)
# it says so and exits 0.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build-test}" && pwd)"
program="$build/app/obralec"
# shellcheck source=scripts/deps.sh
source "$here/scripts/deps.sh"
# shellcheck source=scripts/x11-windows.sh
source "$here/scripts/x11-windows.sh"
obralec_ready_to_try wm-test "Xvfb, openbox and xdotool are" "$program" "${OBRALEC_WINDOW_PACKAGES[@]}"

work="$(mktemp -d)"
display=":$((90 + RANDOM % 100))"
cleanup() {
  if [ -n "${program_pid:-}" ]; then kill "$program_pid" 2>/dev/null || true; fi
  if [ -n "${wm_pid:-}" ]; then kill "$wm_pid" 2>/dev/null || true; fi
  if [ -n "${x_pid:-}" ]; then kill "$x_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
# The program keeps its settings beside itself: a copy of its own, whose settings file the runs
# below may remove, and never the build's.
program="$(obralec_own_copy "$program" "$work")"
settings="$work/program/obralnik.ini"
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
x_pid=$!
export DISPLAY="$display"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
openbox >/dev/null 2>&1 &
wm_pid=$!
sleep 1

failures=0
fail() { echo "wm-test: FAILED: $*"; failures=$((failures + 1)); }

wait_window() {  # title; prints the client window id
  local id=""
  for _ in $(seq 100); do
    id="$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 || true)"
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}

start_program() {  # folder
  rm -f "$settings"
  (cd "$1" && exec "$program") >/dev/null 2>&1 &
  program_pid=$!
  main="$(wait_window "program pro hromadnou")" || { fail "no main window"; return 1; }
  sleep 0.5
}

stop_program() {
  kill "$program_pid" 2>/dev/null || true
  wait "$program_pid" 2>/dev/null || true
  program_pid=""
}

click() { xdotool mousemove --window "$1" "$2" "$3" click 1 2>/dev/null || true; }

# Pictures to convert: copies of one of the codec's fixtures.
mkdir -p "$work/pictures"
for i in 1 2 3 4; do
  cp "$here/tests/fixtures/jpeg/baseline.jpg" "$work/pictures/p$i.jpg"
done

# 1. Docking on ten starts.
docked=0
for start in $(seq 10); do
  start_program "$work/pictures" || continue
  click "$main" 100 243
  dir="$(wait_window "pracovní adresář")" || { fail "start $start: no working-directory window"; stop_program; continue; }
  if docked_beside "$main" "$dir"; then docked=$((docked + 1)); else
    fail "start $start: main frame $ml,$mt ${mw}x$mh, working-directory frame $dl,$dt ${dw}x$dh"
  fi
  stop_program
done
echo "wm-test: docked on $docked of 10 starts"

# 2. Minimised, then back by a click on the status bar.
start_program "$work/pictures"
click "$main" 100 243
dir="$(wait_window "pracovní adresář")"
xdotool windowminimize "$dir" 2>/dev/null || true
sleep 0.5
if xdotool search --onlyvisible --name "pracovní adresář" >/dev/null 2>&1; then
  echo "wm-test: (the window manager did not minimise the window)"
fi
xdotool windowactivate --sync "$main" 2>/dev/null || true
click "$main" 100 243
if wait_window "pracovní adresář" >/dev/null; then
  echo "wm-test: the minimised working-directory window came back"
else
  fail "the minimised working-directory window did not come back"
fi
stop_program

# 3. Keys during a run: Space starts it, a second Space and letters change nothing.
start_program "$work/pictures"
xdotool windowactivate --sync "$main" 2>/dev/null || true
click "$main" 230 65
xdotool key ctrl+a 2>/dev/null || true
xdotool type --delay 20 "3000" 2>/dev/null || true
click "$main" 40 17
xdotool key space space a b Return 2>/dev/null || true
for _ in $(seq 100); do
  [ "$(obralec_count_files "$work/pictures/vysledek_obralec")" -ge 4 ] && break
  sleep 0.1
done
sleep 1
click "$main" 40 197   # zavřít
for _ in $(seq 50); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$program_pid" 2>/dev/null; then fail "the program did not end at zavřít"; stop_program; fi
size="$(sed -n 's/^velikost_obrazku=//p' "$settings" 2>/dev/null | tr -d '\r' || true)"
converted="$(obralec_count_files "$work/pictures/vysledek_obralec")"
if [ "$size" = "3000" ] && [ "$converted" -eq 4 ]; then
  echo "wm-test: keys during the run changed nothing (size 3000 kept, 4 pictures converted)"
else
  fail "keys during the run: size '$size' saved, $converted pictures converted"
fi
rm -f "$settings"

# 4. A click on zrušit while the first picture converts (at size 8000, for a second or more) is
#    taken before the second picture: exactly the first is written.
mkdir -p "$work/slow"
for i in 1 2 3; do cp "$here/tests/fixtures/jpeg/baseline.jpg" "$work/slow/s$i.jpg"; done
start_program "$work/slow"
xdotool windowactivate --sync "$main" 2>/dev/null || true
click "$main" 230 65
xdotool key ctrl+a 2>/dev/null || true
xdotool type --delay 20 "8000" 2>/dev/null || true
click "$main" 40 17     # start
sleep 0.3
click "$main" 40 52     # zrušit
for _ in $(seq 300); do
  [ "$(obralec_count_files "$work/slow/vysledek_obralec" 's*')" -ge 1 ] && break
  sleep 0.1
done
sleep 5   # time for a second picture, were the run not stopped
written="$(find "$work/slow/vysledek_obralec" -mindepth 1 -maxdepth 1 -printf '%f ' 2>/dev/null || true)"
if [ "$written" = "s1.jpg " ]; then
  echo "wm-test: zrušit during the first picture stopped the run before the second"
else
  fail "zrušit during the first picture: written '$written'"
fi
stop_program
rm -f "$settings"

if [ "$failures" -eq 0 ]; then
  echo "wm-test: all passed"
else
  echo "wm-test: $failures failed"
  exit 1
fi
