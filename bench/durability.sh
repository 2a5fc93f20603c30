#!/usr/bin/env bash
# What syncing costs a library run: a tree of 10,000 small pictures (100 folders of 100) on the
# disk, converted with -r -o at N = 100, three rounds each: by this build, by a build given as
# BEFORE (one sync per result), by this build with every sync made a no-op (bench/nosync.c,
# loaded only here), and by vipsthumbnail under GNU parallel on the same cores. The medians are
# printed as a table.
#   bash bench/durability.sh [BUILD_DIR] [BEFORE_BUILD_DIR]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build-test}" && pwd)"
before="${2:-}"
# shellcheck source=scripts/deps.sh
source "$here/scripts/deps.sh"
obralec_install_missing "${OBRALEC_BENCH_PACKAGES[@]}"
# On the disk of the project, not a memory file system, where a sync costs nothing.
work="$(mktemp -d "$here/.durability.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cores="$(nproc)"

cc -O2 -shared -fPIC -o "$work/nosync.so" "$here/bench/nosync.c"
mkdir -p "$work/seed"
for i in 0 1 2 3; do
  convert -size 320x240 "plasma:fractal" -seed "$i" -quality 85 "$work/seed/$i.jpg"
done
for d in $(seq -w 0 99); do
  mkdir -p "$work/tree/f$d"
  for i in $(seq -w 0 99); do
    cp "$work/seed/$((10#$i % 4)).jpg" "$work/tree/f$d/p${d}_$i.jpg"
  done
done
sync

seconds() {  # command...: the wall time of one run, its output dropped
  local start end
  sync
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
median() { sort -n | sed -n 2p; }

run_cli() {  # binary [preload]
  rm -rf "$work/out"
  if [[ -n "${2:-}" ]]; then
    seconds env LD_PRELOAD="$2" "$1" -r -o "$work/out" --size 100 "$work/tree"
  else
    seconds "$1" -r -o "$work/out" --size 100 "$work/tree"
  fi
}
run_vips() {
  rm -rf "$work/vips" && mkdir -p "$work/vips"
  # shellcheck disable=SC2016
  seconds bash -c 'find "$1" -name "*.jpg" | parallel -j "$2" -X vipsthumbnail --size 100 -o "$3/%s.jpg"' \
    _ "$work/tree" "$cores" "$work/vips"
}

cli="$build/app/obralec-cli"
synced=$(for _ in 1 2 3; do run_cli "$cli"; done | median)
unsynced=$(for _ in 1 2 3; do run_cli "$cli" "$work/nosync.so"; done | median)
vips=$(for _ in 1 2 3; do run_vips; done | median)
printf '%-44s %8s\n' "10,000 pictures, -r -o, N = 100, $cores cores" "seconds"
if [[ -n "$before" ]]; then
  old=$(for _ in 1 2 3; do run_cli "$before/app/obralec-cli"; done | median)
  printf '%-44s %8.2f\n' "before (a sync per result)" "$old"
fi
printf '%-44s %8.2f\n' "obralec-cli (synced in batches)" "$synced"
printf '%-44s %8.2f\n' "obralec-cli, every sync a no-op" "$unsynced"
printf '%-44s %8.2f\n' "vipsthumbnail under parallel" "$vips"
printf '%-44s %8.2f\n' "synced / no-op" "$(echo "$synced / $unsynced" | bc -l)"
printf '%-44s %8.2f\n' "vipsthumbnail / obralec-cli" "$(echo "$vips / $synced" | bc -l)"
