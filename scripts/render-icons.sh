#!/usr/bin/env bash
# Renders the program's icon (data/icons/*.svg) into the PNGs of the hicolor theme that the
# repository keeps beside it; run after changing the SVG, and commit the PNGs.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=scripts/deps.sh
source "$here/scripts/deps.sh"
obralec_install_missing "${OBRALEC_ICON_PACKAGES[@]}"
icons="$here/data/icons"
for svg in "$icons"/*.svg; do
  name="$(basename "$svg" .svg)"
  for size in 16 22 24 32 48 64 128 256; do
    mkdir -p "$icons/hicolor/${size}x${size}/apps"
    rsvg-convert -w "$size" -h "$size" "$svg" -o "$icons/hicolor/${size}x${size}/apps/$name.png"
  done
done
