#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it in the current folder.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=scripts/deps.sh
source "$here/scripts/deps.sh"
obralec_install_missing "${OBRALEC_BUILD_PACKAGES[@]}"
cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DOBRALEC_TESTS=OFF -DOBRALEC_BENCH=OFF >/dev/null
cmake --build "$here/build" --target obralec obralec-cli
exec "$here/build/app/obralec"
