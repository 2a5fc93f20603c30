#!/usr/bin/env bash
# The Debian packages the project needs, and an installer that adds only the missing ones.
# Sourced by the other scripts; needs root (or sudo) only when something is missing.
# shellcheck disable=SC2034  # the lists are read by the scripts that source this one

OBRALEC_BUILD_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libjpeg62-turbo-dev libicu-dev libxcb1-dev qt6-base-dev qt6-translations-l10n
  libhwy-dev                        # the filters of obralec-cli --filter, vectorised
  scdoc                             # the manual pages
  nlohmann-json3-dev                # obralec-cli --report writes JSON Lines with it
  liblcms2-dev                      # obralec-cli --srgb
  libexiv2-dev                      # obralec-cli --keep-exif
  libspng-dev libwebp-dev           # obralec-cli's PNG and WebP, read and written
  libheif-dev libtiff-dev           # HEIC, HEIF and AVIF read, AVIF written; TIFF read
)
OBRALEC_TEST_PACKAGES=(
  libgtest-dev libbenchmark-dev
  libjpeg-turbo-progs               # djpeg and cjpeg give the expected results
  clang libclang-rt-14-dev          # the fuzz targets
  clang-format
  jq perl                           # read obralec-cli's report in the tests (perl: MIME::Base64)
  libimage-exiftool-perl exiv2      # metadata of the results read back by other readers
  liblcms2-utils imagemagick        # colour checked by LittleCMS's jpgicc and ImageMagick
  webp libheif-examples             # the other formats' fixtures made and results read back
  apngasm                           # an animated PNG made by another program than ours
)
OBRALEC_LINT_PACKAGES=(          # .ci/run's first step
  clang-format shellcheck           # the C++ formatting, the shell scripts
)
OBRALEC_FUZZ_PACKAGES=(          # scripts/fuzz.sh: the fuzz targets with clang
  cmake ninja-build pkg-config libjpeg62-turbo-dev libicu-dev liblcms2-dev libexiv2-dev
  libhwy-dev libspng-dev libwebp-dev libheif-dev libtiff-dev
  clang libclang-rt-14-dev
)
OBRALEC_PACKAGE_PACKAGES=(       # scripts/package.sh, scripts/check-package.sh
  dpkg-dev file                     # the build flags and dpkg-shlibdeps
  desktop-file-utils appstream lintian man-db  # the package's checks
)
OBRALEC_WINDOW_PACKAGES=(        # scripts/wm-test.sh, scripts/compare-window.sh, bench/window-run.sh
  xvfb xauth openbox xdotool x11-utils  # a screen, a window manager, input, window facts
  imagemagick python3-xlib libjpeg-turbo-progs  # window-run.sh's pictures and its timing
)
OBRALEC_FOLDER_OPEN_PACKAGES=(   # scripts/folder-open-test.sh
  xdg-utils desktop-file-utils file procps  # the real opener, the entries, the processes
  xvfb xauth openbox xdotool x11-utils      # the window under a window manager
  python3-gi python3-nautilus gir1.2-nautilus-4.0  # the Nautilus extension, run for real
)
OBRALEC_ICON_PACKAGES=(          # scripts/render-icons.sh
  librsvg2-bin
)
OBRALEC_BENCH_PACKAGES=(         # bench/quality.sh, bench/filter-speed.sh, bench/compare-tools.sh
  libvips-tools graphicsmagick      # vipsthumbnail, the filtered downscale raced; GraphicsMagick
  parallel imagemagick              # vipsthumbnail four at a time; the references and PSNR
  libheif-examples webp             # bench/formats.sh: HEIC made, results' sizes read back
  bc gcc                            # bench/durability.sh: its figures, the sync shim built
)
OBRALEC_WAYLAND_PACKAGES=(       # scripts/wayland-test.sh
  weston xwayland qt6-wayland       # weston with XWayland, Qt's Wayland platform
  mutter dbus                       # GNOME's compositor, in a D-Bus session of its own
  xvfb xauth xdotool x11-utils imagemagick  # the screen they nest in, input, window facts, shots
)
OBRALEC_ATSPI_PACKAGES=(          # scripts/atspi-test.sh
  xvfb xauth x11-utils dbus at-spi2-core python3-pyatspi
)
OBRALEC_RUNNER_PACKAGES=(        # scripts/job-runners.sh
  parallel slurm-wlm munge          # the job runners, a one-node Slurm cluster
  jq libjpeg-turbo-progs            # the report read back, the pictures made
)

obralec_install_missing() {
  local missing=()
  local package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  obralec_as_root apt-get update -qq
  obralec_as_root env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# ImageMagick's own convert (printed), whichever package also installs a "convert"; nothing and
# status 1 where there is none.
obralec_imagemagick() {
  local c
  for c in convert-im6.q16 magick convert; do
    if command -v "$c" >/dev/null && "$c" -version 2>/dev/null | grep -q ImageMagick; then
      echo "$c"
      return 0
    fi
  done
  return 1
}

# The seconds a command (run by bash -c, its output dropped) takes, the best of three runs; the
# folder out is emptied before each.
obralec_best_of_three() {  # out command
  local best="" t
  for _ in 1 2 3; do
    rm -rf "$1" && mkdir -p "$1"
    t="$( { TIMEFORMAT=%R; time bash -c "$2" >/dev/null 2>&1; } 2>&1 | tail -1)"
    if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best="$t"; fi
  done
  echo "$best"
}

# The files in a folder (0 where it is missing), hidden ones left out.
obralec_count_files() {  # folder [pattern]
  find "$1" -mindepth 1 -maxdepth 1 -name "${2:-[!.]*}" 2>/dev/null | wc -l
}

# A copy of the built window program in a folder of its own (printed), so that the settings file
# it keeps beside itself is the script's and never the build folder's.
obralec_own_copy() {  # program work
  mkdir -p "$2/program"
  cp "$1" "$2/program/obralec"
  echo "$2/program/obralec"
}

# For the scripts that try the built program for real: installs what they need where it is
# missing, or says that the script is skipped and exits 0 where it cannot (no root); then exits 1
# where the program has not been built (a script that builds it itself passes "" as program).
obralec_ready_to_try() {  # name what program packages...
  local name="$1" what="$2" program="$3"
  shift 3
  if ! obralec_install_missing "$@" >/dev/null 2>&1; then
    echo "$name: skipped ($what missing and cannot be installed)"
    exit 0
  fi
  [ -z "$program" ] || [ -x "$program" ] || { echo "$name: no program at $program (build first)"; exit 1; }
}

# The command that runs an administrator's command: none for root, else sudo.
obralec_as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}
