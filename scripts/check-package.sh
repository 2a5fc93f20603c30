#!/usr/bin/env bash
# Builds the Debian package (scripts/package.sh) and checks it as a distribution would: every file
# in its place, the desktop entry (claiming no type), the file managers' entries for a folder and
# the AppStream metadata valid, both manual pages rendering without a warning, and lintian
# without an error. Exits non-zero at the first failure.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=scripts/deps.sh
source "$here/scripts/deps.sh"
obralec_install_missing "${OBRALEC_PACKAGE_PACKAGES[@]}"

rm -f "$here"/dist/obralec_*.deb
bash "$here/scripts/package.sh" >/dev/null
deb="$(ls "$here"/dist/obralec_*_"$(dpkg --print-architecture)".deb)"
echo "package: $deb"

id=cz.obralec.Obralec
expected=(
  ./usr/bin/obralec ./usr/bin/obralec-cli
  "./usr/share/applications/$id.desktop"
  ./usr/share/kio/servicemenus/obralec-folder.desktop
  ./usr/share/nemo/actions/obralec.nemo_action
  ./usr/share/nautilus-python/extensions/obralec.py
  ./usr/share/Thunar/sendto/obralec-folder.desktop
  ./usr/share/file-manager/actions/obralec-folder.desktop
  "./usr/share/metainfo/$id.metainfo.xml"
  "./usr/share/icons/hicolor/scalable/apps/$id.svg"
  ./usr/share/man/man1/obralec.1.gz ./usr/share/man/man1/obralec-cli.1.gz
  ./usr/share/doc/obralec/copyright ./usr/share/doc/obralec/changelog.gz
)
for size in 16 22 24 32 48 64 128 256; do
  expected+=("./usr/share/icons/hicolor/${size}x${size}/apps/$id.png")
done
contents="$(dpkg-deb -c "$deb" | awk '{print $6}')"
for file in "${expected[@]}"; do
  grep -qxF "$file" <<<"$contents" || { echo "missing from the package: $file"; exit 1; }
done
echo "contents: all ${#expected[@]} files"

root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
desktop-file-validate "$root/usr/share/applications/$id.desktop"
desktop-file-validate "$root/usr/share/Thunar/sendto/obralec-folder.desktop"
# The entry hands the program a folder it is given, but claims no type: listed for folders, it
# would be what the desktop opens every folder with.
grep -qxF 'Exec=obralec %f' "$root/usr/share/applications/$id.desktop" || { echo "desktop entry without Exec=obralec %f"; exit 1; }
if grep -q '^MimeType=' "$root/usr/share/applications/$id.desktop"; then
  echo "the desktop entry claims a type: $(grep '^MimeType=' "$root/usr/share/applications/$id.desktop")"
  exit 1
fi
for entry in kio/servicemenus/obralec-folder.desktop nemo/actions/obralec.nemo_action \
    Thunar/sendto/obralec-folder.desktop file-manager/actions/obralec-folder.desktop; do
  grep -qxF 'Name=Zmenšit obrázky ve složce' "$root/usr/share/$entry" || { echo "$entry: no name"; exit 1; }
done
grep -qF 'LABEL = "Zmenšit obrázky ve složce"' "$root/usr/share/nautilus-python/extensions/obralec.py" ||
  { echo "the Nautilus extension has no label"; exit 1; }
/usr/bin/python3 -c 'import ast, sys; ast.parse(open(sys.argv[1], encoding="utf-8").read())' \
  "$root/usr/share/nautilus-python/extensions/obralec.py"
appstreamcli validate --no-net "$root/usr/share/metainfo/$id.metainfo.xml"
for page in obralec obralec-cli; do
  warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)"
  [ -z "$warnings" ] || { echo "$page.1: $warnings"; exit 1; }
done
echo "desktop entry, metadata and manual pages: valid"

report="$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v 'running with root privileges' || true)"
[ -n "$report" ] && echo "$report"
if grep -q '^E:' <<<"$report"; then
  echo "lintian reports errors"
  exit 1
fi
echo "lintian: no error"
echo "package checked"
