#!/usr/bin/env bash
# The installed package on a desktop where no file manager is the default for folders, as a new
# user meets it. Builds the package (scripts/package.sh), installs it for real with apt, and in a
# session of the script's own (HOME and the XDG folders under a temporary folder, no desktop
# named, so xdg-open takes its generic way) shows:
#   1. `xdg-mime query default inode/directory` does not name obralec;
#   2. with a stand-in file manager installed as the default for folders, a run of the window
#      (Xvfb + openbox, driven by xdotool) with "Otevřít výsledek v exploreru" ticked, and
#      `obralec-cli --open`, each start the stand-in on the result folder through the real
#      xdg-open, and never a second obralec;
#   3. `obralec-cli --open` prints its summary and ends within a second of starting the file
#      manager, which runs on in a session of its own;
#   4. where obralec's own entry is tied to folders (an older installation's entry listing them,
#      or the user's default), the stand-in is started, not obralec; where nothing else opens
#      folders, obralec-cli prints the folder and the window says no file manager is set up;
#   5. the Nautilus extension offers its entry on a folder and starts obralec with it.
# The package is removed at the end when it was not installed before. Without root (or sudo) to
# install, it says that it is skipped and exits 0.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=scripts/deps.sh
source "$here/scripts/deps.sh"
obralec_ready_to_try folder-open-test "xdg-utils, Xvfb, openbox, xdotool or python3-nautilus are" "" \
  "${OBRALEC_FOLDER_OPEN_PACKAGES[@]}"

failures=0
fail() { echo "folder-open-test: FAILED: $*"; failures=$((failures + 1)); }
say() { echo "folder-open-test: $*"; }

was_installed=""
dpkg-query -W -f='${Status}' obralec 2>/dev/null | grep -q "install ok installed" && was_installed=yes
rm -f "$here"/dist/obralec_*.deb
bash "$here/scripts/package.sh" >/dev/null
deb="$(ls "$here"/dist/obralec_*_"$(dpkg --print-architecture)".deb)"
obralec_as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >/dev/null
say "installed $(dpkg-query -W -f='${Package} ${Version}' obralec) from $(basename "$deb")"

# On tmpfs where there is one: the timed runs sync every result, which a busy disk would slow.
work="$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)"
display=":$((90 + RANDOM % 100))"
cleanup() {
  local pid
  for pid in "${program_pid:-}" "${wm_pid:-}" "${x_pid:-}"; do
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  done
  # The stand-ins still running, each by the pid it wrote.
  local file
  for file in "$work"/standin.*.pid; do
    if [ -e "$file" ]; then kill "$(cat "$file")" 2>/dev/null || true; fi
  done
  rm -rf "$work"
  if [ -z "$was_installed" ]; then
    obralec_as_root env DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq obralec >/dev/null 2>&1 || true
  fi
}
trap cleanup EXIT

# The session: a new user's folders, no desktop named, only the system's data folders.
export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"
export XDG_CACHE_HOME="$HOME/.cache" XDG_CONFIG_DIRS="$work/etc-xdg"
unset XDG_DATA_DIRS XDG_CURRENT_DESKTOP DESKTOP_SESSION XDG_SESSION_DESKTOP KDE_FULL_SESSION \
  GNOME_DESKTOP_SESSION_ID MATE_DESKTOP_SESSION_ID BROWSER QT_QPA_PLATFORM
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME/applications" "$XDG_CONFIG_DIRS" "$work/bin"
applications="$XDG_DATA_HOME/applications"

# 1. A fresh installation claims no folders.
if grep -q '^MimeType=.*inode/directory' /usr/share/applications/cz.obralec.Obralec.desktop; then
  fail "the installed entry lists inode/directory"
fi
default="$(xdg-mime query default inode/directory || true)"
case "$default" in
  *obralec*|*Obralec*) fail "xdg-mime names obralec the default for folders: $default" ;;
  "") say "xdg-mime query default inode/directory: nothing (no default for folders)" ;;
  *) say "xdg-mime query default inode/directory: $default (this machine has a file manager; not obralec)" ;;
esac

# The stand-in file manager: records what it was given, its session and the Qt platform it was
# handed (the window picks xcb for itself only), and stays until the script lets it go (or
# 30 s), as a file manager's window would.
cat >"$work/bin/standin-fm" <<EOF
#!/bin/sh
started=\$(date +%s%N)
n=\$\$
echo \$\$ > "$work/standin.\$n.pid"
read -r _ _ _ _ _ sid _ < /proc/\$\$/stat
{ echo "start \$started"; echo "sid \$sid"; echo "qpa \${QT_QPA_PLATFORM-unset}"; for a in "\$@"; do echo "arg \$a"; done; } \\
  > "$work/standin.\$n.part"
mv "$work/standin.\$n.part" "$work/standin.\$n.record"
for _ in \$(seq 300); do [ -e "$work/release" ] && break; sleep 0.1; done
rm -f "$work/standin.\$n.pid"
EOF
chmod +x "$work/bin/standin-fm"
standin_entry() {
  printf '[Desktop Entry]\nType=Application\nName=Stand-in file manager\nExec=%s %%U\nMimeType=inode/directory;\n' \
    "$work/bin/standin-fm" >"$applications/standin-fm.desktop"
}

# Waits up to 10 s for the stand-in to have recorded folder; prints the record's file.
standin_for() {
  local record
  for _ in $(seq 100); do
    for record in "$work"/standin.*.record; do
      [ -e "$record" ] && grep -qxF "arg $1" "$record" && { echo "$record"; return 0; }
    done
    sleep 0.1
  done
  return 1
}
standin_pid() { local r="${1%.record}"; cat "$r.pid" 2>/dev/null; }
pictures() {  # folder
  mkdir -p "$1"
  for i in 1 2; do cp "$here/tests/fixtures/jpeg/baseline.jpg" "$1/p$i.jpg"; done
}
windows() { xdotool search --onlyvisible --name "program pro hromadnou" 2>/dev/null | wc -l; }

Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
x_pid=$!
export DISPLAY="$display"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
openbox >/dev/null 2>&1 &
wm_pid=$!
sleep 1

# A run of the installed window in folder with the open-result option ticked (its settings file
# says so); leaves the program running, its pid in program_pid.
window_run() {  # folder
  mkdir -p "$XDG_CONFIG_HOME/obralec"
  printf '[imagesetup]\r\nvelikost_obrazku=100\r\notevritvex=1\r\n' >"$XDG_CONFIG_HOME/obralec/obralnik.ini"
  (cd "$1" && exec /usr/bin/obralec) >/dev/null 2>&1 &
  program_pid=$!
  local main=""
  for _ in $(seq 100); do
    main="$(xdotool search --onlyvisible --name "program pro hromadnou" 2>/dev/null | head -1 || true)"
    [ -n "$main" ] && break
    sleep 0.1
  done
  [ -n "$main" ] || { fail "no main window"; return 1; }
  sleep 0.5
  xdotool mousemove --window "$main" 40 17 click 1 2>/dev/null || true   # start
}
window_stop() {
  kill "$program_pid" 2>/dev/null || true
  wait "$program_pid" 2>/dev/null || true
  program_pid=""
}

# Checks that the stand-in, not obralec, got folder from the window's run.
window_opens_standin() {  # what folder
  local record pid
  window_run "$2" || return 0
  if record="$(standin_for "$2/vysledek_obralec")"; then
    pid="$(standin_pid "$record")"
    sleep 1
    if [ "$(windows)" -ne 1 ]; then
      fail "$1: $(windows) obralec windows after the run"
    elif ! kill -0 "$program_pid" 2>/dev/null; then
      fail "$1: the window ended"
    elif [ "$(ps -o sid= -p "$pid" | tr -d ' ')" = "$(ps -o sid= -p "$program_pid" | tr -d ' ')" ]; then
      fail "$1: the file manager is in the window's session"
    elif ! grep -qx 'qpa unset' "$record"; then
      fail "$1: the file manager was handed the window's Qt platform: $(grep '^qpa' "$record")"
    else
      say "$1: the window's run opened the stand-in file manager on vysledek_obralec (pid $pid, a session of its own), one obralec window"
    fi
  else
    fail "$1: the window's run started no file manager ($(windows) obralec windows)"
  fi
  window_stop
}

# Checks that obralec-cli --open prints its summary and ends within a second of starting the
# file manager (the stand-in, which stays 30 s), and that the stand-in got folder and runs on
# after it. The run's own length (conversion, start-up) is shown beside it: on a busy machine
# it alone may pass a second. The output goes through a pipe, which ends only when every
# process holding it has: the opener holds none of it.
cli_opens_standin() {  # what folder
  local start end ms record pid after
  start="$(date +%s%N)"
  if ! obralec-cli --open "$2" 2>"$work/cli.err" | cat >"$work/cli.out"; then
    fail "$1: obralec-cli --open failed: $(cat "$work/cli.err")"
  fi
  end="$(date +%s%N)"
  ms=$(((end - start) / 1000000))
  grep -q '^Hotovo, převedeno obrázků: 2' "$work/cli.out" || fail "$1: no summary: $(cat "$work/cli.out")"
  if record="$(standin_for "$2/vysledek_obralec")"; then
    pid="$(standin_pid "$record")"
    # Negative where the program had ended before xdg-open got the stand-in going.
    after=$(((end - $(sed -n 's/^start //p' "$record")) / 1000000))
    if [ "$after" -gt 1000 ]; then
      fail "$1: obralec-cli --open ended $after ms after the file manager started"
    elif [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
      if [ "$after" -lt 0 ]; then after="$((-after)) ms before"; else after="$after ms after"; fi
      say "$1: obralec-cli --open printed its summary and ended $after the file manager started (the whole run $ms ms); the stand-in (pid $pid) runs on"
    else
      fail "$1: the stand-in is no longer running"
    fi
  else
    fail "$1: obralec-cli --open started no file manager"
  fi
  sleep 0.5
  [ "$(windows)" -eq 0 ] || fail "$1: obralec-cli --open opened an obralec window"
}

# What a run takes here without --open, for comparison with the runs below.
pictures "$work/plain"
start="$(date +%s%N)"
obralec-cli "$work/plain" >/dev/null
say "obralec-cli without --open: $((($(date +%s%N) - start) / 1000000)) ms"

# 2 and 3. The stand-in is the default for folders.
standin_entry
xdg-mime default standin-fm.desktop inode/directory
say "xdg-mime query default inode/directory, the stand-in installed: $(xdg-mime query default inode/directory)"
pictures "$work/a"
window_opens_standin "stand-in as the default" "$work/a"
pictures "$work/b"
cli_opens_standin "stand-in as the default" "$work/b"

# 4. An older installation's entry, listing folders, in the user's folder: xdg-mime (and so
#    xdg-open) would take obralec itself.
rm -f "$XDG_CONFIG_HOME/mimeapps.list"
{ grep -v '^MimeType=' /usr/share/applications/cz.obralec.Obralec.desktop; echo 'MimeType=inode/directory;'; } \
  >"$applications/cz.obralec.Obralec.desktop"
say "older entry: xdg-mime query default inode/directory: $(xdg-mime query default inode/directory)"
pictures "$work/c"
window_opens_standin "older entry" "$work/c"
pictures "$work/d"
cli_opens_standin "older entry" "$work/d"
rm -f "$applications/cz.obralec.Obralec.desktop"

#    The user's own choice of obralec for folders.
xdg-mime default cz.obralec.Obralec.desktop inode/directory
say "obralec chosen: xdg-mime query default inode/directory: $(xdg-mime query default inode/directory)"
pictures "$work/e"
cli_opens_standin "obralec chosen" "$work/e"

#    And nothing else to open folders with.
rm -f "$applications/standin-fm.desktop"
pictures "$work/f"
obralec-cli --open "$work/f" >"$work/cli.out" 2>&1 || fail "obralec alone: exit $?"
if grep -qxF "Složka s výsledkem: $work/f/vysledek_obralec" "$work/cli.out"; then
  say "obralec alone: obralec-cli --open printed the result folder instead"
else
  fail "obralec alone: obralec-cli printed: $(cat "$work/cli.out")"
fi
pictures "$work/g"
window_run "$work/g" || true
message=""
for _ in $(seq 100); do
  message="$(xdotool search --onlyvisible --name '^obralec$' 2>/dev/null | head -1 || true)"
  [ -n "$message" ] && break
  sleep 0.1
done
if [ -n "$message" ]; then
  say "obralec alone: the window says so in a message box"
  if [ -n "${OBRALEC_SHOTS:-}" ]; then
    import -window root "$OBRALEC_SHOTS/no-file-manager.png" 2>/dev/null || true
  fi
else
  fail "obralec alone: the window said nothing"
fi
sleep 0.5
[ "$(windows)" -eq 1 ] || fail "obralec alone: $(windows) obralec windows"
window_stop
touch "$work/release"

# 5. The Nautilus extension, as installed.
printf '#!/bin/sh\nprintf "%%s|\\n" "$@" > "%s.part" && mv "%s.part" "%s"\n' \
  "$work/nautilus" "$work/nautilus" "$work/nautilus" >"$work/bin/obralec"
chmod +x "$work/bin/obralec"
PATH="$work/bin:$PATH" /usr/bin/python3 "$here/scripts/nautilus_menu_check.py" \
  /usr/share/nautilus-python/extensions/obralec.py "$work/nautilus" || fail "the Nautilus extension"

if [ "$failures" -eq 0 ]; then
  echo "folder-open-test: all passed"
else
  echo "folder-open-test: $failures failed"
  exit 1
fi
