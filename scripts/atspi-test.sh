#!/usr/bin/env bash
# What a screen reader finds of the windows: the built program under Xvfb with a D-Bus session
# and the AT-SPI accessibility bus; scripts/atspi_dump.py opens the working-directory and About
# windows through their press actions, lists every accessible (role, name, description,
# actions) and checks that each control is there with its name and role.
#   bash scripts/atspi-test.sh [BUILD_DIR]     (default: build-test)
# Installs Xvfb, D-Bus, at-spi2-core and python3-pyatspi where they are missing; without them
# (no root to install) it says so and exits 0.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build-test}" && pwd)"
program="$build/app/obralec"
# shellcheck source=scripts/deps.sh
source "$here/scripts/deps.sh"
obralec_ready_to_try atspi "Xvfb, D-Bus and AT-SPI are" "$program" "${OBRALEC_ATSPI_PACKAGES[@]}"

work="$(mktemp -d)"
display=":$((200 + RANDOM % 100))"
# shellcheck disable=SC2317  # called by the trap
cleanup() {
  if [ -n "${x_pid:-}" ]; then kill "$x_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
x_pid=$!
for _ in $(seq 50); do DISPLAY="$display" xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
mkdir -p "$work/pictures"
cp "$here/tests/fixtures/jpeg/baseline.jpg" "$work/pictures/a.jpg"
# The program keeps its settings beside itself: a copy of its own starts from the defaults.
program="$(obralec_own_copy "$program" "$work")"

# A desktop session turns Qt's AT-SPI bridge on once a screen reader asks for it (org.a11y.Status);
# here no screen reader runs, so the program is told to keep it on.
export DISPLAY="$display" PROGRAM="$program" WORK="$work" HERE="$here"
status=0
# shellcheck disable=SC2016  # the inner shell expands the exported variables itself
dbus-run-session -- bash -c '
  set -o pipefail
  /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
  bus=$!
  (cd "$WORK/pictures" && QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 exec "$PROGRAM") \
    >/dev/null 2>"$WORK/stderr" &
  program=$!
  rc=0
  /usr/bin/python3 "$HERE/scripts/atspi_dump.py" | sed "s/^/atspi: /" || rc=1
  kill "$program" "$bus" 2>/dev/null || true
  wait "$program" 2>/dev/null || true
  exit "$rc"
' 2>/dev/null || status=1
if [ "$status" -eq 0 ]; then
  echo "atspi: every control found with its name and role"
else
  echo "atspi: FAILED"
fi
exit "$status"
