#!/usr/bin/env bash
# obralec-cli under real job runners: four shards under GNU parallel, and a Slurm array of four
# tasks on a one-node cluster that this script starts on this machine (munged, slurmctld and
# slurmd, all state in a temporary folder). Each must give, byte for byte, the results of one
# unsharded run over the same tree of pictures, and no picture may be converted twice.
#   bash scripts/job-runners.sh [BUILD_DIR]    (the program is BUILD_DIR/app/obralec-cli;
#                                               OBRALEC_CLI=PATH names another one)
# Installs GNU parallel, Slurm, munge, jq and cjpeg where they are missing; without root, missing
# packages are reported and the script exits 0, and the Slurm part (its daemons run as root) is
# skipped. The runs end within OBRALEC_RUNNERS_TIMEOUT seconds (default 170) whatever a daemon
# does, and the daemons are stopped on every way out.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=scripts/deps.sh
source "$here/scripts/deps.sh"

say() { echo "job-runners: $*"; }

install_log="$(mktemp)"
if ! obralec_install_missing "${OBRALEC_RUNNER_PACKAGES[@]}" >"$install_log" 2>&1; then
  if [ "$(id -u)" -ne 0 ]; then
    rm -f "$install_log"
    say "skipped (GNU parallel, Slurm and munge are missing and cannot be installed without root)"
    exit 0
  fi
  tail -20 "$install_log"
  rm -f "$install_log"
  say "FAILED: cannot install ${OBRALEC_RUNNER_PACKAGES[*]}"
  exit 1
fi
sed -n 's/^Installing: /job-runners: installed /p' "$install_log"
rm -f "$install_log"

program="${OBRALEC_CLI:-${1:-$here/build-test}/app/obralec-cli}"
[ -x "$program" ] || { say "no program at $program (build first)"; exit 1; }
program="$(cd "$(dirname "$program")" && pwd)/$(basename "$program")"
help="$("$program" --help 2>&1 || true)"
for option in --recursive --shard --skip-existing --report; do
  grep -q -- "$option" <<<"$help" || { say "FAILED: $program has no $option"; exit 1; }
done

limit="${OBRALEC_RUNNERS_TIMEOUT:-170}"
deadline=$(($(date +%s) + limit))
left() {  # seconds before the deadline, at least 1
  local seconds=$((deadline - $(date +%s)))
  [ "$seconds" -gt 0 ] && echo "$seconds" || echo 1
}
limited() { timeout --kill-after=5 "$(left)" "$@"; }
why() {  # exit code of a limited command
  case "$1" in
    124 | 137) echo "did not end within the ${limit} s limit" ;;
    *) echo "failed (exit $1)" ;;
  esac
}
now() { date +%s.%N; }
since() { LC_ALL=C awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f s", b - a }'; }

work="$(mktemp -d /tmp/obralec-runners.XXXXXX)"
chmod 700 "$work"
munged_pid="" slurmctld_pid="" slurmd_pid=""
failures=0
fail() { say "FAILED: $*"; failures=$((failures + 1)); }

stop() {  # pid name: ends a daemon this script started and waits for it
  local pid="$1"
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 0
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  say "$2 ($pid) did not end on TERM; killed"
  kill -9 "$pid" 2>/dev/null || true
}

cleanup() {
  if [ -n "$slurmctld_pid" ] && kill -0 "$slurmctld_pid" 2>/dev/null; then
    timeout 10 scancel --quiet --user="$(id -un)" 2>/dev/null || true
    for _ in $(seq 50); do
      [ -z "$(timeout 5 squeue --noheader 2>/dev/null || true)" ] && break
      sleep 0.2
    done
  fi
  stop "$slurmd_pid" slurmd
  stop "$slurmctld_pid" slurmctld
  stop "$munged_pid" munged
  # Job steps outlive slurmd by design; those of this cluster end within moments of their job.
  local stepd
  for _ in $(seq 50); do
    stepd="$(grep -lx slurmstepd /proc/[0-9]*/comm 2>/dev/null | cut -d/ -f3 | paste -sd' ' || true)"
    [ -z "$stepd" ] && break
    sleep 0.2
  done
  rm -rf "$work"
  if [ -n "$stepd" ]; then
    say "FAILED: slurmstepd left running after the cluster stopped (pid $stepd)"
    exit 1
  fi
}
trap cleanup EXIT
trap 'say "interrupted"; exit 130' INT TERM

# The tree: 32 small pictures of different sizes in folders three deep, some names with spaces,
# letters outside ASCII and an upper-case extension, and a hidden folder that no run takes.
picture() {  # path width height seed
  LC_ALL=C awk -v w="$2" -v h="$3" -v s="$4" 'BEGIN {
    print "P3"; print w, h; print 255
    for (y = 0; y < h; y++) {
      line = ""
      for (x = 0; x < w; x++)
        line = line sprintf("%d %d %d ", (x * 255 / w + s * 37) % 256,
                            (y * 255 / h + s * 11) % 256, (x * y + s * 53) % 256)
      print line
    }
  }' | cjpeg -quality 90 -outfile "$1"
}
tree="$work/tree"
started="$(now)"
count=0
for folder in . 2023 "2023/07 léto" 2023/12 2024 2024/01 2024/05 "2024/05/karta A"; do
  mkdir -p "$tree/$folder"
  label="${folder//\//-}"
  [ "$folder" = . ] && label=domov
  for name in IMG_0001.jpg IMG_0002.JPG "pláž $label.jpg" výlet.jpg; do
    count=$((count + 1))
    picture "$tree/$folder/$name" $((24 + count * 37 % 170)) $((20 + count * 53 % 150)) "$count"
  done
done
mkdir -p "$tree/.skryté"
picture "$tree/.skryté/IMG_0001.jpg" 64 48 99
say "tree of $count pictures made in $(since "$started")"

one="$work/one" par="$work/par" slurm="$work/slurm" reports="$work/reports"
mkdir -p "$reports"

# The results of a run equal the unsharded run's, and the shards' reports name every picture
# converted exactly once.
check() {  # label results_dir report...
  local label="$1" results="$2"
  shift 2
  if diff -r "$one" "$results" >"$work/diff.txt" 2>&1; then
    say "$label: results equal the single run's byte for byte (diff -r)"
  else
    fail "$label: results differ from the single run's:"
    head -20 "$work/diff.txt"
  fi
  local converted
  if ! converted="$(jq -r 'select(.status == "converted") | .source' "$@")"; then
    fail "$label: a report line does not parse"
    return
  fi
  local twice
  twice="$(printf '%s\n' "$converted" | sort | uniq -d)"
  [ -z "$twice" ] ||
    fail "$label: $(printf '%s\n' "$twice" | wc -l) pictures converted more than once:" \
      "$(printf '%s\n' "$twice" | head -5 | paste -sd' ')"
  local n
  n="$(printf '%s\n' "$converted" | grep -c . || true)"
  if [ "$n" -eq "$count" ]; then
    say "$label: the shards converted $n pictures, none twice ($(for report in "$@"; do
      jq -r 'select(.status == "converted") | .source' "$report" | grep -c . || true
    done | paste -sd+))"
  else
    fail "$label: the shards converted $n pictures, the tree holds $count"
  fi
}

started="$(now)"
status=0
limited "$program" -r -o "$one" --report "$reports/one.jsonl" "$tree" >"$work/one.log" 2>&1 ||
  status=$?
if [ "$status" -ne 0 ]; then
  cat "$work/one.log"
  fail "the single run $(why "$status")"
  exit 1
fi
single="$(find "$one" -type f | wc -l)"
say "single run: $single results in $(since "$started")"
[ "$single" -eq "$count" ] || fail "the single run wrote $single results for $count pictures"

# GNU parallel: four workers at once, each told its index; -q quotes the command's words, so
# they reach the program through parallel's shell as they are.
started="$(now)"
status=0
limited parallel --will-cite -q -j 4 --halt now,fail=1 \
  "$program" -r --shard '{}/4' -o "$par" --report "$reports/parallel-{}.jsonl" "$tree" \
  ::: 0 1 2 3 >"$work/parallel.log" 2>&1 || status=$?
if [ "$status" -eq 0 ]; then
  say "GNU parallel $(parallel --will-cite --version | sed -n '1s/GNU parallel //p'): 4 shards in $(since "$started")"
  check "GNU parallel" "$par" "$reports"/parallel-*.jsonl
else
  cat "$work/parallel.log"
  fail "GNU parallel: the shards $(why "$status")"
fi

# Slurm: one node, this machine, under root with its own munge key and ports.
if [ "$(id -u)" -ne 0 ]; then
  say "Slurm skipped (its daemons need root)"
else
  started="$(now)"
  free_port() {
    local port
    while :; do
      port=$((20000 + RANDOM % 30000))
      [ "$port" != "${1:-}" ] || continue
      (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
    done
  }
  cluster="$work/cluster"
  mkdir -p "$cluster/munge" "$cluster/state" "$cluster/spool"
  chmod 700 "$cluster/munge"
  head -c 1024 /dev/urandom >"$cluster/munge/munge.key"
  chmod 400 "$cluster/munge/munge.key"
  socket="$cluster/munge/munge.socket"
  munged --foreground --force --socket="$socket" --key-file="$cluster/munge/munge.key" \
    --pid-file="$cluster/munge/munged.pid" --log-file="$cluster/munge/munged.log" \
    --seed-file="$cluster/munge/munged.seed" >"$cluster/munge/stdout.log" 2>&1 &
  munged_pid=$!
  for _ in $(seq 50); do [ -S "$socket" ] && break; sleep 0.1; done

  node="$(hostname -s)"
  ctld_port="$(free_port)"
  slurmd_port="$(free_port "$ctld_port")"
  cpus="$(nproc)"
  : >"$cluster/plugstack.conf"
  cat >"$cluster/slurm.conf" <<EOF
ClusterName=obralec
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$socket
StateSaveLocation=$cluster/state
SlurmdSpoolDir=$cluster/spool
SlurmctldPidFile=$cluster/slurmctld.pid
SlurmdPidFile=$cluster/slurmd.pid
SlurmctldLogFile=$cluster/slurmctld.log
SlurmdLogFile=$cluster/slurmd.log
PlugStackConfig=$cluster/plugstack.conf
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
SwitchType=switch/none
ReturnToService=2
SlurmctldTimeout=30
SlurmdTimeout=30
KillWait=5
NodeName=$node NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=obralec Nodes=$node Default=YES MaxTime=5 State=UP
EOF
  # A job's own variables (where this script runs under Slurm) would steer sbatch and the tasks.
  for name in $(compgen -e); do
    case "$name" in SLURM_* | SBATCH_* | SALLOC_* | SRUN_*) unset "$name" ;; esac
  done
  export SLURM_CONF="$cluster/slurm.conf"
  slurmctld -D -i -f "$SLURM_CONF" >"$cluster/slurmctld.out" 2>&1 &
  slurmctld_pid=$!
  slurmd -D -N "$node" -f "$SLURM_CONF" >"$cluster/slurmd.out" 2>&1 &
  slurmd_pid=$!

  state=""
  for _ in $(seq 150); do
    state="$(timeout 5 sinfo --noheader --format=%T 2>/dev/null || true)"
    [ "$state" = "idle" ] && break
    sleep 0.2
  done
  if [ "$state" != "idle" ]; then
    fail "Slurm: the node did not come up (state '${state:-none}')"
    for log in munge/munged.log slurmctld.log slurmd.log slurmctld.out slurmd.out; do
      [ -s "$cluster/$log" ] && { echo "--- $log"; tail -15 "$cluster/$log"; }
    done
  else
    say "Slurm $(sinfo --version | sed "s/^slurm[^ ]* //"), munge $(munged --version | sed 's/ .*//; s/^munge-//'): node $node with $cpus CPUs up in $(since "$started")"
    # The batch script: its first argument names the reports' folder, the rest are further options.
    cat >"$cluster/shard.sh" <<EOF
#!/bin/bash
reports="\$1"
shift
exec "$program" -r --shard auto "\$@" -o "$slurm" --report "\$reports/slurm-\$SLURM_ARRAY_TASK_ID.jsonl" "$tree"
EOF
    array() {  # label reports_dir option...: the array of four tasks, waited for
      local label="$1"
      shift
      mkdir -p "$1"
      rm -f "$cluster"/task-*.log
      started="$(now)"
      status=0
      limited sbatch --wait --array=0-3 --job-name=obralec --chdir="$cluster" --time=2 \
        --output="$cluster/task-%a.log" --quiet "$cluster/shard.sh" "$@" || status=$?
      if [ "$status" -eq 0 ]; then
        say "Slurm: $label: sbatch --wait --array=0-3 done in $(since "$started")"
        return 0
      fi
      fail "Slurm: $label: the array job $(why "$status")"
      for log in "$cluster"/task-*.log; do [ -s "$log" ] && { echo "--- $log"; cat "$log"; }; done
      tail -15 "$cluster/slurmctld.log"
      return 1
    }
    if array "first run" "$reports"; then
      check "Slurm array" "$slurm" "$reports"/slurm-*.jsonl

      # A worker lost with its results: task 2's are removed, and the whole array submitted
      # again with --skip-existing converts exactly those and skips every other picture.
      jq -r 'select(.status == "converted") | .result' "$reports/slurm-2.jsonl" | sort >"$work/lost.txt"
      while IFS= read -r result; do rm -f -- "$result"; done <"$work/lost.txt"
      lost="$(grep -c . "$work/lost.txt" || true)"
      if array "again with --skip-existing, task 2's $lost results removed" "$reports/again" --skip-existing; then
        if diff -r "$one" "$slurm" >"$work/diff.txt" 2>&1; then
          say "Slurm array again: results equal the single run's byte for byte (diff -r)"
        else
          fail "Slurm array again: results differ from the single run's:"
          head -20 "$work/diff.txt"
        fi
        jq -r 'select(.status == "converted") | .result' "$reports/again"/slurm-*.jsonl | sort >"$work/again.txt"
        skipped="$(jq -r 'select(.status == "skipped") | .source' "$reports/again"/slurm-*.jsonl | grep -c . || true)"
        if cmp -s "$work/lost.txt" "$work/again.txt" && [ "$skipped" -eq $((count - lost)) ]; then
          say "Slurm array again: converted the $lost lost pictures, skipped the other $skipped"
        else
          fail "Slurm array again: converted $(grep -c . "$work/again.txt" || true) pictures" \
            "(of them lost: $(comm -12 "$work/lost.txt" "$work/again.txt" | grep -c . || true) of $lost)," \
            "skipped $skipped of $((count - lost))"
        fi
      fi
    fi
  fi
fi

if [ "$failures" -eq 0 ]; then
  say "all passed"
else
  say "$failures failed"
  exit 1
fi
