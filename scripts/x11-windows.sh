# shellcheck shell=bash
# Sourced by the scripts that check where windows are under X11 (wm-test.sh, wayland-test.sh),
# read on $DISPLAY.

# The frame of a client window: left top width height, from its position and _NET_FRAME_EXTENTS.
frame_of() {
  local id="$1" x y w h
  eval "$(xwininfo -id "$id" | awk '/Absolute upper-left X/{print "x="$4} /Absolute upper-left Y/{print "y="$4}
                                     /^  Width/{print "w="$2} /^  Height/{print "h="$2}')"
  local extents
  extents="$(xprop -id "$id" _NET_FRAME_EXTENTS | sed -n 's/.*= //p' | tr -d ' ')"
  [ -n "$extents" ] || extents="0,0,0,0"
  IFS=, read -r el er et eb <<<"$extents"
  echo "$((x - el)) $((y - et)) $((w + el + er)) $((h + et + eb))"
}

# Waits up to 3 s for the working-directory window $2 to be docked beside the main window $1:
# its frame 363 px right of the main window's frame's left edge, at its top, as tall. The frames
# last seen are left in ml mt mw mh and dl dt dw dh, for the callers' messages.
# shellcheck disable=SC2034
docked_beside() {
  for _ in $(seq 30); do
    read -r ml mt mw mh <<<"$(frame_of "$1")"
    read -r dl dt dw dh <<<"$(frame_of "$2")"
    [ "$dl" -eq $((ml + 363)) ] && [ "$dt" -eq "$mt" ] && [ "$dh" -eq "$mh" ] && return 0
    sleep 0.1
  done
  return 1
}
