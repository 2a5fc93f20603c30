#!/usr/bin/env bash
# Runs two builds of obralec-cli over the same copies of every folder of a photo tree, with the
# option sets a change must leave alone, and compares what each wrote: the result files (diff -r),
# standard output, standard error and the exit code. The report's timings are the only thing
# taken out before comparing.
#   scripts/compare-runs.sh OLD_CLI NEW_CLI [PHOTOS]
# Exit 0 when every run of NEW_CLI matches OLD_CLI's; the differences are listed otherwise.
set -euo pipefail
old="$1"
new="$2"
photos="$(cd "${3:-$(dirname "$0")/../../shared/photos}" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Each set is one line: a name, then the options ("OUT" is the output folder of the run).
option_sets=(
  "plain|"
  "k-j1|-k -j 1"
  "k-j2|-k -j 2"
  "orient|-k --auto-orient --size 300 --no-square"
  "tree|-r -o OUT"
  "list|LIST"
  "report|-k --report -"
  "shrink|-k --shrink-only"
  "meta|-k --keep-exif --keep-icc"
  "srgb|-k --srgb"
)

# One run of a program over a fresh copy of folder, its outcome under $work/<side>.
run_one() {  # program side folder options
  local program="$1" side="$2" folder="$3" options="$4"
  local box="$work/box" out="$work/$side"
  rm -rf "$box" "$out"
  mkdir -p "$box" "$out"
  cp -a "$folder" "$box/in"
  local code=0
  (
    cd "$box"
    if [ "$options" = LIST ]; then
      find in -type f | LC_ALL=C sort |
        "$program" --files-from - --base in -o "$box/OUT" -k >"$out/stdout" 2>"$out/stderr"
    else
      # shellcheck disable=SC2086
      "$program" ${options//OUT/$box/OUT} in >"$out/stdout" 2>"$out/stderr"
    fi
  ) || code=$?
  echo "$code" >"$out/code"
  sed -i -E 's/"ms":[0-9]+/"ms":0/g' "$out/stdout"
  mv "$box" "$out/tree"
}

failures=0
folders=("$photos" "$photos"/*/)
for folder in "${folders[@]}"; do
  folder="${folder%/}"
  [ -d "$folder" ] || continue
  case "$(basename "$folder")" in licenses) continue ;; esac
  for set in "${option_sets[@]}"; do
    name="${set%%|*}"
    options="${set#*|}"
    # The whole tree only through the tree and list runs.
    if [ "$folder" = "$photos" ] && [ "$name" != tree ] && [ "$name" != list ]; then
      continue
    fi
    run_one "$old" old "$folder" "$options"
    run_one "$new" new "$folder" "$options"
    label="$(basename "$folder") $name"
    if ! diff -r "$work/old/tree" "$work/new/tree" >/dev/null; then
      echo "DIFFERENT results: $label"; failures=$((failures + 1))
    fi
    for part in stdout stderr code; do
      if ! cmp -s "$work/old/$part" "$work/new/$part"; then
        echo "DIFFERENT $part: $label"
        diff "$work/old/$part" "$work/new/$part" | head -10 || true
        failures=$((failures + 1))
      fi
    done
  done
done
if [ "$failures" -eq 0 ]; then
  echo "compare-runs: every run the same"
else
  echo "compare-runs: $failures differences"
  exit 1
fi
