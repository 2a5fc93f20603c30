#!/usr/bin/env bash
# Builds the Debian package into dist/: installs what is missing, builds a release with the
# install prefix /usr, and packs it with CPack (Depends from dpkg-shlibdeps).
#   OBRALEC_PACKAGE_BUILD_DIR  build folder (default: build-package)
#   OBRALEC_CMAKE_ARGS         further CMake options, e.g. -DOBRALEC_HOMEPAGE=... -DOBRALEC_MAINTAINER=...
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=scripts/deps.sh
source "$here/scripts/deps.sh"
obralec_install_missing "${OBRALEC_BUILD_PACKAGES[@]}" "${OBRALEC_PACKAGE_PACKAGES[@]}"
build="${OBRALEC_PACKAGE_BUILD_DIR:-$here/build-package}"
# Debian's hardening flags, all of them (fortified functions, stack protector, full RELRO).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags="$(dpkg-buildflags --get LDFLAGS)"
# shellcheck disable=SC2086
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
  -DOBRALEC_TESTS=OFF -DOBRALEC_BENCH=OFF ${OBRALEC_CMAKE_ARGS:-} >/dev/null
cmake --build "$build"
mkdir -p "$here/dist"
(cd "$build" && cpack -G DEB -B "$here/dist" >/dev/null)
rm -rf "$here/dist/_CPack_Packages"
ls "$here"/dist/*.deb
