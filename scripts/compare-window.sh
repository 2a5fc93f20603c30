#!/usr/bin/env bash
# The window program of two builds over the same copies of every folder of a photo tree, under a
# real window manager (Xvfb with openbox, driven by xdotool): each started in the folder with the
# settings given in its own settings file, start pressed, and its results compared (diff -r),
# with the error box's text where a picture stops the run.
#   scripts/compare-window.sh OLD_BUILD_DIR NEW_BUILD_DIR [PHOTOS]
# Exit 0 when every run of the new build writes what the old one wrote.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
old="$(cd "$1" && pwd)"
new="$(cd "$2" && pwd)"
photos="$(cd "${3:-$here/../shared/photos}" && pwd)"
# shellcheck source=scripts/deps.sh
source "$here/scripts/deps.sh"
obralec_ready_to_try compare-window "Xvfb, openbox and xdotool are" "$new/app/obralec" \
  "${OBRALEC_WINDOW_PACKAGES[@]}"

work="$(mktemp -d)"
display=":$((90 + RANDOM % 100))"
cleanup() {
  if [ -n "${program_pid:-}" ]; then kill "$program_pid" 2>/dev/null || true; fi
  if [ -n "${wm_pid:-}" ]; then kill "$wm_pid" 2>/dev/null || true; fi
  if [ -n "${x_pid:-}" ]; then kill "$x_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
x_pid=$!
export DISPLAY="$display"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
openbox >/dev/null 2>&1 &
wm_pid=$!
sleep 1

wait_window() {  # title; prints the client window id
  local id=""
  for _ in $(seq 100); do
    id="$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 || true)"
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}

# Each set: size, quality, square (1/0), background (TColor).
settings_sets=("100 85 1 16777215" "800 60 0 16777215" "300 95 1 255")

# One run of a build over a fresh copy of folder; its results and the error box's text under
# $work/<side>.
run_one() {  # build side folder settings
  local build="$1" side="$2" folder="$3"
  read -r size quality square colour <<<"$4"
  local out="$work/$side"
  rm -rf "$out"
  mkdir -p "$out/program"
  # A copy of the program of its own keeps its settings beside it, never the build's.
  cp "$build/app/obralec" "$out/program/"
  printf '[imagesetup]\nvelikost_obrazku=%s\nbarvapozadi=%s\njpegkomprese=%s\nnevkladat=%s\notevritvex=0\n' \
    "$size" "$colour" "$quality" "$square" >"$out/program/obralnik.ini"
  cp -a "$folder" "$out/pictures"
  (cd "$out/pictures" && exec "$out/program/obralec") >/dev/null 2>&1 &
  program_pid=$!
  local main
  main="$(wait_window "program pro hromadnou")" || { echo "no main window"; return 1; }
  sleep 0.3
  xdotool windowactivate --sync "$main" 2>/dev/null || true
  xdotool mousemove --window "$main" 40 17 click 1 2>/dev/null || true
  # The run is over once zavřít is shown, or an error box has stopped it.
  : >"$out/box"
  for _ in $(seq 600); do
    local box
    box="$(xdotool search --onlyvisible --name '^obralec$' 2>/dev/null | head -1 || true)"
    if [ -n "$box" ]; then
      xdotool getwindowname "$box" >>"$out/box" 2>/dev/null || true
      xdotool windowactivate --sync "$box" key Return 2>/dev/null || true
      break
    fi
    if xwininfo -root -tree 2>/dev/null | grep -q '"zavřít"'; then break; fi
    local pictures results
    pictures="$(find "$out/pictures" -maxdepth 1 -type f -name '*.[jJ][pP][gG]' | wc -l)"
    results="$(find "$out/pictures/vysledek_obralec" -maxdepth 1 -type f 2>/dev/null | wc -l)"
    [ "$results" -ge "$pictures" ] && break
    sleep 0.1
  done
  sleep 1
  kill "$program_pid" 2>/dev/null || true
  wait "$program_pid" 2>/dev/null || true
  program_pid=""
}

failures=0
for folder in "$photos"/*/; do
  folder="${folder%/}"
  case "$(basename "$folder")" in licenses) continue ;; esac
  for set in "${settings_sets[@]}"; do
    run_one "$old" old "$folder" "$set"
    run_one "$new" new "$folder" "$set"
    label="$(basename "$folder") ($set)"
    if ! diff -r "$work/old/pictures" "$work/new/pictures" >/dev/null; then
      echo "DIFFERENT results: $label"; failures=$((failures + 1))
    else
      echo "same: $label: $(find "$work/new/pictures/vysledek_obralec" -type f 2>/dev/null | wc -l) results"
    fi
  done
done
if [ "$failures" -eq 0 ]; then
  echo "compare-window: every run the same"
else
  echo "compare-window: $failures differences"
  exit 1
fi
