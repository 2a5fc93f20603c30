#!/usr/bin/env bash
# ThreadSanitizer over everything that converts on several threads: the window's run through its
# host seam (tests/batch, ProcessFolder), the command line's ordered run (tests/cli, CliRun), the
# main window's tests, and the real window under Xvfb with openbox (scripts/wm-test.sh, whose
# run converts while the window keeps its events). Any report fails the script; what the
# uninstrumented Qt, GLib and X libraries do among their own threads is left out
# (scripts/tsan.supp).
#   bash scripts/tsan.sh            (build folder: OBRALEC_BUILD_DIR, default build-tsan)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=scripts/deps.sh
source "$here/scripts/deps.sh"
obralec_install_missing "${OBRALEC_BUILD_PACKAGES[@]}" "${OBRALEC_TEST_PACKAGES[@]}"
build="${OBRALEC_BUILD_DIR:-$here/build-tsan}"
cmake -S "$here" -B "$build" -G Ninja -DOBRALEC_TSAN=ON -DOBRALEC_BENCH=OFF >/dev/null
cmake --build "$build" --target test_batch test_cli gui_test_mainwindow obralec
# halt_on_error: a report ends the test program with a failure.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$here/scripts/tsan.supp"
ctest --test-dir "$build" --output-on-failure -j2 --timeout 600 \
  -R '^(ProcessFolder\.|CliRun\.|gui_test_mainwindow$)'

# The real window: its reports go to files, as the script discards the program's output.
rm -f "$build"/tsan-window.*
TSAN_OPTIONS="$TSAN_OPTIONS log_path=$build/tsan-window" bash "$here/scripts/wm-test.sh" "$build"
if compgen -G "$build/tsan-window.*" >/dev/null; then
  cat "$build"/tsan-window.*
  echo "tsan: ThreadSanitizer reported on the window program"
  exit 1
fi
echo "tsan: no report"
