#!/usr/bin/env bash
# Builds the Debian package (scripts/package.sh) and installs it with apt, which also brings the
# libraries it needs; root runs apt itself, any other user through sudo.
#   ./scripts/install-package.sh          (remove it again with: apt remove obralec)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=scripts/deps.sh
source "$here/scripts/deps.sh"
rm -f "$here"/dist/obralec_*.deb
bash "$here/scripts/package.sh" >/dev/null
deb="$(ls "$here"/dist/obralec_*_"$(dpkg --print-architecture)".deb)"
obralec_as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb"
echo "installed: $(dpkg-query -W -f='${Package} ${Version}' obralec)"
