#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite.
#   OBRALEC_BUILD_DIR  build folder (default: build-test)
#   OBRALEC_CMAKE_ARGS further CMake options (CI adds -DOBRALEC_WERROR=ON, the sanitizers, ...)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=scripts/deps.sh
source "$here/scripts/deps.sh"
obralec_install_missing "${OBRALEC_BUILD_PACKAGES[@]}" "${OBRALEC_TEST_PACKAGES[@]}"
build="${OBRALEC_BUILD_DIR:-$here/build-test}"
# shellcheck disable=SC2086
cmake -S "$here" -B "$build" -G Ninja ${OBRALEC_CMAKE_ARGS:-} >/dev/null
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j2 --timeout 300
