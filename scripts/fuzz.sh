#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each for the given seconds.
#   bash scripts/fuzz.sh SECONDS [TARGET...]     (default: every target)
#   OBRALEC_FUZZ_BUILD_DIR  build folder (default: build-fuzz)
# Each target starts from its committed seeds (and, for the decoder, the bad-input corpus and the
# codec's fixtures); what it learns goes to the build folder, never into the sources. Exits
# non-zero when any target crashes, leaks, times out or runs out of memory; the input that did it
# is left under <build>/artifacts/.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:?usage: fuzz.sh SECONDS [TARGET...]}"
shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_inttext fuzz_profile fuzz_jpeg fuzz_png fuzz_webp fuzz_heif fuzz_tiff)
build="${OBRALEC_FUZZ_BUILD_DIR:-$here/build-fuzz}"

# shellcheck source=scripts/deps.sh

source "$here/scripts/deps.sh"
obralec_install_missing "${OBRALEC_FUZZ_PACKAGES[@]}"
mkdir -p "$build"
CC=clang CXX=clang++ cmake -S "$here/tests/fuzz" -B "$build" -G Ninja >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log" >&2; exit 1; }
cmake --build "$build" -j2 >"$build/build.log" 2>&1 || { tail -40 "$build/build.log" >&2; exit 1; }

# Leaks inside the decoders' own libraries are told apart from ours by name (tests/fuzz/lsan.supp).
export LSAN_OPTIONS="suppressions=$here/tests/fuzz/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

seeds() {
  local corpus="$here/tests/fuzz/corpus/$1"
  echo "$corpus"
  if [ "$1" = fuzz_jpeg ]; then
    echo "$here/tests/fixtures/bad"
    echo "$here/tests/fixtures/jpeg"
  fi
}

# One target fuzzed for the given seconds, its line printed at its end; 1 when it failed.
fuzz_target() {
  local target="$1"
  work="$build/corpus/$target"
  log="$build/$target.log"
  mkdir -p "$work" "$build/artifacts"
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
           -artifact_prefix="$build/artifacts/$target-")
  dict="$here/tests/fuzz/${target#fuzz_}.dict"
  [ -f "$dict" ] && options+=(-dict="$dict")
  [ "$target" = fuzz_jpeg ] && options+=(-max_len=16384)
  # The other formats' seeds are small pictures of a few hundred bytes to a few kilobytes.
  case "$target" in fuzz_png|fuzz_webp|fuzz_heif|fuzz_tiff) options+=(-max_len=8192) ;; esac
  mapfile -t dirs < <(seeds "$target")
  existing=()
  for d in "${dirs[@]}"; do [ -d "$d" ] && existing+=("$d"); done

  status=0
  "$build/$target" "${options[@]}" "$work" "${existing[@]}" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  secs=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)
  size=$(find "$work" -type f | wc -l)
  if [ "$status" -eq 0 ]; then
    echo "$target: ${runs:-?} runs in ${secs:-?} s, corpus $size inputs: ok"
  else
    echo "$target: FAILED (exit $status) after ${runs:-?} runs; log $log"
    grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error|fuzz_[a-z]+:|artifact_prefix|Test unit written)' \
      "$log" | head -12 || tail -20 "$log"
    return 1
  fi
}

# Two targets at a time, one for each of CI's processors.
failed=0
running=0
for target in "${targets[@]}"; do
  if [ "$running" -ge 2 ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
  fuzz_target "$target" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
exit "$failed"
