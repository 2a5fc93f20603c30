#!/usr/bin/env bash
# The window program on Wayland compositors, each nested in Xvfb so that xdotool can send input:
#  1. weston with XWayland, no Qt platform chosen: the program runs on xcb through XWayland and
#     the working-directory window opens at its designed size; nothing on stderr.
#  2. weston natively (QT_QPA_PLATFORM=wayland, no DISPLAY): the program starts; the status bar
#     and F4 each bring back the working-directory window minimised by its own title-bar button;
#     start converts the folder; a size typed in and zavřít: the program ends and the settings
#     file holds the size; nothing on stderr.
#  3. mutter (GNOME's compositor) with XWayland: the working-directory window docks 363 px right
#     of the main window's left edge, at its top and with its height, on three starts; nothing
#     on stderr.
# Where weston puts a window comes from its own scene graph (weston --debug, weston-debug
# scene-graph); under mutter from X11, whose positions and _NET_FRAME_EXTENTS its XWayland keeps.
# Weston's XWayland window manager places every X window itself (it answers each position asked
# for before a window is mapped with its own and ignores later moves), so no X program can dock a
# window there: part 1 reports where weston put it, part 3 checks the docking.
#   bash scripts/wayland-test.sh [BUILD_DIR] [SHOTS_DIR]
# (default BUILD_DIR: build-test; SHOTS_DIR, when given, receives a screenshot of each part).
# Installs what is missing (weston, xwayland, qt6-wayland, mutter, Xvfb, xdotool); without them
# (no root to install) it says so and exits 0.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build-test}" && pwd)"
shots="${2:-}"
program="$build/app/obralec"
# shellcheck source=scripts/deps.sh
source "$here/scripts/deps.sh"
# shellcheck source=scripts/x11-windows.sh
source "$here/scripts/x11-windows.sh"
obralec_ready_to_try wayland-test "weston, mutter, Xvfb and xdotool are" "$program" "${OBRALEC_WAYLAND_PACKAGES[@]}"
[ -z "$shots" ] || mkdir -p "$shots"

work="$(mktemp -d)"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
host=":$((300 + RANDOM % 100))"
socket="obralec-test-$$"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
# The program keeps its settings beside itself: a copy of its own, never the build's.
program="$(obralec_own_copy "$program" "$work")"
settings="$work/program/obralnik.ini"

failures=0
fail() { echo "wayland-test: FAILED: $*"; failures=$((failures + 1)); }
say() { echo "wayland-test: $*"; }

Xvfb "$host" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do DISPLAY="$host" xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

# Pictures, and the settings the program starts with (no file manager opened after a run).
mkdir -p "$work/pictures"
for i in 1 2 3 4; do cp "$here/tests/fixtures/jpeg/baseline.jpg" "$work/pictures/p$i.jpg"; done
fresh_settings() { printf '[imagesetup]\r\nvelikost_obrazku=100\r\notevritvex=0\r\n' >"$settings"; }

# Input goes to the compositor's window on the Xvfb screen. The pointer leaves it first, so that
# the compositor sees it enter and move: a click without a motion lands where its pointer was.
click_at() { DISPLAY="$host" xdotool mousemove 1270 1010 sleep 0.1 mousemove "$1" "$2" sleep 0.2 click 1; }
keys() { DISPLAY="$host" xdotool "$@"; }
shot() { [ -z "$shots" ] || DISPLAY="$host" import -window root -crop "$2" +repage "$shots/$1.png"; }

start_program() {  # environment assignments...; the program runs in the pictures folder
  (cd "$work/pictures" && exec env "$@" "$program") >/dev/null 2>"$work/stderr" &
  program_pid=$!
  pids+=("$program_pid")
}
stop_program() {
  kill "$program_pid" 2>/dev/null || true
  wait "$program_pid" 2>/dev/null || true
}
stderr_clean() {  # part
  if [ -s "$work/stderr" ]; then
    fail "$1: the program wrote on stderr:"
    sed 's/^/    /' "$work/stderr"
  else
    say "$1: nothing on stderr"
  fi
}

# ---------------------------------------------------------------- weston
weston_log="$work/weston.log"
DISPLAY="$host" weston --backend=x11-backend.so --xwayland --width=1024 --height=768 \
  --socket="$socket" --idle-time=0 --debug --log="$weston_log" >/dev/null 2>&1 &
pids+=($!)
xwayland=""
for _ in $(seq 100); do
  xwayland="$(sed -n 's/.*xserver listening on display \(:[0-9]*\).*/\1/p' "$weston_log" 2>/dev/null | tail -1 || true)"
  [ -n "$xwayland" ] && [ -S "$XDG_RUNTIME_DIR/$socket" ] && break
  sleep 0.1
done
[ -n "$xwayland" ] || { fail "weston did not start"; cat "$weston_log"; exit 1; }
say "$(weston --version), XWayland on $xwayland"

# The views of weston's workspace layers that show a window: "x y width height title" of each
# one's client area. A native window's view holds the title bar and border that Qt draws (3, 30,
# 3 and 3 px); an X window's opaque part is its client area with weston's one-pixel border.
views() {
  WAYLAND_DISPLAY="$socket" timeout 5 weston-debug scene-graph 2>/dev/null | awk '
    /View [0-9]+ \(/ {
      title = ""
      if (match($0, /top-level window '\''[^'\'']*'\''/)) title = substr($0, RSTART + 18, RLENGTH - 19)
      native = $0 ~ /xdg_toplevel/
      keep = (native || $0 ~ /role \(null\)/) && $0 !~ /panel for output|background for output/
    }
    keep && native && /position: / {
      gsub(/[][(),:>-]/, " "); split($0, v, " ")
      printf "%d %d %d %d %s\n", v[2] + 3, v[3] + 30, v[4] - v[2] - 6, v[5] - v[3] - 33, title
      keep = 0
    }
    keep && !native && /\[opaque: / {
      gsub(/[][(),:>-]/, " "); split($0, v, " ")
      printf "%d %d %d %d %s\n", v[2] + 1, v[3] + 1, v[4] - v[2] - 2, v[5] - v[3] - 2, title
      keep = 0
    }'
}
view_of() {  # title; waits up to 5 s for it, and for weston to have placed it
  local line="" last=""
  for _ in $(seq 50); do
    line="$(views | grep -F " $1" | head -1 || true)"
    [ -n "$line" ] && [ "$line" = "$last" ] && { echo "$line"; return 0; }
    last="$line"
    sleep 0.2
  done
  return 1
}
gone() {  # title; waits up to 5 s for its view to leave the workspace
  for _ in $(seq 50); do
    views | grep -qF " $1" || return 0
    sleep 0.1
  done
  return 1
}

# 1. XWayland, as a GNOME or KDE session starts programs (DISPLAY and WAYLAND_DISPLAY both set).
fresh_settings
start_program -u QT_QPA_PLATFORM DISPLAY="$xwayland" WAYLAND_DISPLAY="$socket"
if main="$(view_of "program pro hromadnou")"; then
  if DISPLAY="$xwayland" xdotool search --name "program pro hromadnou" >/dev/null 2>&1; then
    say "XWayland: the program runs on xcb (its window is an X window of $xwayland)"
  else
    fail "XWayland: the main window is not an X window"
  fi
  read -r mx my _ _ _ <<<"$main"
  click_at $((mx + 100)) $((my + 243))
  dir=""
  for _ in $(seq 50); do
    dir="$(views | grep -v " program pro hromadnou" | head -1 || true)"
    [ -n "$dir" ] && break
    sleep 0.1
  done
  if [ -n "$dir" ]; then
    read -r dx dy dw dh _ <<<"$dir"
    if [ "${dw}x$dh" = "210x253" ]; then
      say "XWayland: the working-directory window opened at 210x253, placed by weston at" \
        "$((dx - mx)),$((dy - my)) from the main window"
    else
      fail "XWayland: the working-directory window is ${dw}x$dh, not 210x253"
    fi
  else
    fail "XWayland: no working-directory window after a click on the status bar"
  fi
  shot weston-xwayland 1024x768+0+0
else
  fail "XWayland: no main window"
fi
stop_program
stderr_clean "XWayland"

# 2. Native Wayland.
fresh_settings
start_program -u DISPLAY QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY="$socket"
if main="$(view_of "program pro hromadnou")"; then
  read -r mx my _ _ _ <<<"$main"
  say "native: the main window is up (client area at $mx,$my)"
  click_at $((mx + 100)) $((my + 243))   # the status bar
  if dir="$(view_of "pracovní adresář")"; then
    read -r dx dy dw dh _ <<<"$dir"
    say "native: the status bar opened the working-directory window (${dw}x$dh)"
    for how in "the status bar" "F4"; do
      # Its own minimise button, in the title bar Qt draws (60 px left of the client area's
      # right edge, 15 px above it).
      click_at $((dx + dw - 60)) $((dy - 15))
      if ! gone "pracovní adresář"; then
        fail "native: the working-directory window's minimise button did not minimise it"
        break
      fi
      if [ "$how" = "F4" ]; then
        click_at $((mx + 150)) $((my + 90))   # into the main window, away from its controls
        keys key F4
      else
        click_at $((mx + 100)) $((my + 243))
      fi
      if dir="$(view_of "pracovní adresář")"; then
        read -r dx dy dw dh _ <<<"$dir"
        say "native: $how brought back the minimised working-directory window"
      else
        fail "native: $how did not bring back the minimised working-directory window"
        break
      fi
    done
    sleep 0.5
    shot weston-native 1024x768+0+0
  else
    fail "native: no working-directory window after a click on the status bar"
    shot native-failed 1024x768+0+0
  fi
  # The maximise button of that title bar (37 px left of the right edge): weston holds a window
  # to the maximised size, which a window of fixed size cannot take.
  read -r _ _ mw mh _ <<<"$main"
  click_at $((mx + mw - 37)) $((my - 15))
  sleep 1
  if ! kill -0 "$program_pid" 2>/dev/null; then
    fail "native: the maximise button ended the program"
  elif main="$(view_of "program pro hromadnou")" && [ "$(cut -d' ' -f3,4 <<<"$main")" = "$mw $mh" ]; then
    say "native: the maximise button left the main window at ${mw}x$mh"
  else
    fail "native: after the maximise button the main window is '$main'"
  fi
  read -r mx my _ _ _ <<<"$main"
  # A size typed in, the run, and zavřít.
  click_at $((mx + 230)) $((my + 65))
  keys key ctrl+a type --delay 30 "321"
  click_at $((mx + 40)) $((my + 17))   # start
  for _ in $(seq 100); do
    [ "$(obralec_count_files "$work/pictures/vysledek_obralec")" -ge 4 ] && break
    sleep 0.1
  done
  converted="$(obralec_count_files "$work/pictures/vysledek_obralec")"
  if [ "$converted" -eq 4 ]; then
    say "native: start converted the folder ($converted pictures)"
  else
    fail "native: start converted $converted of 4 pictures"
  fi
  sleep 0.5
  click_at $((mx + 40)) $((my + 197))  # zavřít
  for _ in $(seq 50); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$program_pid" 2>/dev/null; then
    fail "native: the program did not end at zavřít"
  else
    size="$(sed -n 's/^velikost_obrazku=//p' "$settings" | tr -d '\r' || true)"
    if [ "$size" = "321" ]; then
      say "native: zavřít ended the program and saved the settings (size $size)"
    else
      fail "native: the settings file holds size '$size', not 321"
    fi
  fi
  rm -rf "$work/pictures/vysledek_obralec"
else
  fail "native: no main window"
fi
stop_program
stderr_clean "native"

# ---------------------------------------------------------------- mutter
kill "${pids[1]}" 2>/dev/null || true   # weston
wait "${pids[1]}" 2>/dev/null || true
mutter_log="$work/mutter.log"
# In a D-Bus session of its own, as GNOME gives it one; its own pid noted, to be ended with the rest.
# shellcheck disable=SC2016  # the inner shell expands its own $$
DISPLAY="$host" dbus-run-session -- sh -c 'echo $$ >"$1"; shift; exec "$@"' sh "$work/mutter.pid" \
  mutter --nested --wayland --sm-disable --wayland-display="$socket-mutter" >"$mutter_log" 2>&1 &
pids+=($!)
mutter_x=""
for _ in $(seq 100); do
  mutter_x="$(sed -n 's/.*Using public X11 display \(:[0-9]*\).*/\1/p' "$mutter_log" | tail -1 || true)"
  auth="$(find "$XDG_RUNTIME_DIR" -maxdepth 1 -name '.mutter-Xwaylandauth.*' 2>/dev/null | head -1 || true)"
  [ -n "$mutter_x" ] && [ -n "$auth" ] && DISPLAY="$mutter_x" XAUTHORITY="$auth" xdpyinfo >/dev/null 2>&1 && break
  sleep 0.1
done
[ -s "$work/mutter.pid" ] && pids+=("$(cat "$work/mutter.pid")")
if [ -z "$mutter_x" ]; then
  fail "mutter did not start"
  cat "$mutter_log"
else
  say "$(mutter --version | head -1), XWayland on $mutter_x"
  # The X11 facts below are read on mutter's XWayland; input still goes to the Xvfb screen.
  export DISPLAY="$mutter_x" XAUTHORITY="$auth"
  x_window() {  # title
    for _ in $(seq 50); do
      xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 && return 0
      sleep 0.1
    done
    return 1
  }
  docked=0
  for start in 1 2 3; do
    fresh_settings
    start_program -u QT_QPA_PLATFORM DISPLAY="$mutter_x" WAYLAND_DISPLAY="$socket-mutter"
    if ! main="$(x_window "program pro hromadnou")"; then
      fail "mutter: start $start: no main window"
      stop_program
      continue
    fi
    sleep 0.5
    cx=0 cy=0
    eval "$(xwininfo -id "$main" | awk '/Absolute upper-left X/{print "cx="$4} /Absolute upper-left Y/{print "cy="$4}')"
    click_at $((cx + 100)) $((cy + 243))
    if dir="$(x_window "pracovní adresář")" && docked_beside "$main" "$dir"; then
      docked=$((docked + 1))
    else
      fail "mutter: start $start: main frame ${ml:-?},${mt:-?} ${mw:-?}x${mh:-?}," \
        "working-directory frame ${dl:-?},${dt:-?} ${dw:-?}x${dh:-?}"
    fi
    [ "$start" -ne 1 ] || shot mutter-xwayland 800x600+0+0
    stop_program
    stderr_clean "mutter: start $start"
  done
  say "mutter: docked 363 px right of the main window on $docked of 3 starts"
fi

if [ "$failures" -eq 0 ]; then
  say "all passed"
else
  say "$failures failed"
  exit 1
fi
