#!/usr/bin/env bash
# A Slurm array job on a one-node cluster that this test starts and stops:
# MUNGE, slurmctld and slurmd in the foreground as root, their configuration,
# state and logs in a temporary folder, stopped by pid at the end (also when
# the test fails). Four array tasks run one shard each of a batch run; their
# tables merged must equal a one-process run byte for byte.
# Needs root and Debian's slurm-wlm and munge (scripts/setup.sh). A cluster
# that does not start fails the test with the reason.
set -euo pipefail
program=${IMAGETOOLKIT:?the imagetoolkit program}
recipes=${DEMO_RECIPES:?the demo recipes folder}

fail() { echo "slurm test: $*" >&2; exit 1; }
[[ $(id -u) == 0 ]] || fail "must run as root (the daemons run as root)"
for tool in munged mungekey slurmctld slurmd sbatch squeue sinfo scontrol scancel; do
  command -v "$tool" >/dev/null || fail "no $tool: install slurm-wlm and munge (bash scripts/setup.sh)"
done

T=$(mktemp -d /tmp/slurm-test.XXXXXX)
chmod 755 "$T"  # munged refuses a socket in a folder others cannot search
mkdir -p "$T/state" "$T/spool" "$T/log" "$T/work"
pids=()
stop() {
  if [[ -n ${SLURM_CONF:-} ]] && [[ -n ${SLURMCTLD_PID:-} ]]; then
    # Cancel first: job steps outlive slurmd and ignore SIGTERM.
    scancel -p debug 2>/dev/null || true
    for _ in $(seq 100); do [[ -z $(squeue -h 2>/dev/null) ]] && break; sleep 0.1; done
  fi
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$T"
}
trap stop EXIT
logs() { tail -n 20 "$T"/log/* >&2 || true; }

# Ports of their own, so that another cluster on this machine does not answer.
base=$((20000 + ($$ % 2000) * 2))
mungekey -c -k "$T/munge.key"
munged -F -S "$T/munge.sock" --key-file="$T/munge.key" --pid-file="$T/munged.pid" \
  --seed-file="$T/munged.seed" </dev/null >"$T/log/munged.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [[ -S $T/munge.sock ]] && break; sleep 0.05; done
[[ -S $T/munge.sock ]] || { logs; fail "munged did not start"; }

node=$(slurmd -C | head -n 1 | sed 's/^NodeName=[^ ]*/NodeName=localhost/')
cat >"$T/slurm.conf" <<CONF
ClusterName=test
SlurmctldHost=localhost
SlurmctldPort=$base
SlurmdPort=$((base + 1))
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$T/munge.sock
StateSaveLocation=$T/state
SlurmdSpoolDir=$T/spool
SlurmctldPidFile=$T/slurmctld.pid
SlurmdPidFile=$T/slurmd.pid
SlurmctldLogFile=$T/log/slurmctld.log
SlurmdLogFile=$T/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerParameters=batch_sched_delay=0
MpiDefault=none
MailProg=/bin/true
ReturnToService=2
$node State=UNKNOWN
PartitionName=debug Nodes=localhost Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF=$T/slurm.conf
slurmctld -D -f "$SLURM_CONF" </dev/null >"$T/log/slurmctld.out" 2>&1 &
SLURMCTLD_PID=$!
pids+=("$SLURMCTLD_PID")
slurmd -D -f "$SLURM_CONF" </dev/null >"$T/log/slurmd.out" 2>&1 &
pids+=($!)
state=
for _ in $(seq 300); do
  for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null || { logs; fail "a daemon stopped (pid $pid)"; }; done
  state=$(sinfo -h -n localhost -o %T 2>/dev/null || true)
  [[ $state == idle ]] && break
  sleep 0.1
done
[[ $state == idle ]] || { logs; fail "the node did not become idle within 30 s (state \"$state\")"; }

# Inputs: 12 small 16-bit TIFFs with bright discs.
cd "$T/work"
/usr/bin/python3 - <<'PY'
import os
import numpy as np, tifffile
rng = np.random.default_rng(3)
for i in range(12):
    image = rng.integers(100, 400, (80, 80)).astype(np.uint16)
    yy, xx = np.mgrid[:80, :80]
    for _ in range(i % 5 + 1):
        y, x = rng.integers(10, 70, 2)
        image[(yy - y) ** 2 + (xx - x) ** 2 <= 16] = 30000
    os.makedirs("data/set%d" % (i % 3), exist_ok=True)
    tifffile.imwrite("data/set%d/img%02d.tif" % (i % 3, i), image)
PY
recipe=$recipes/particles.tcl
"$program" batch "$recipe" data -o single.csv -j 1 --quiet

job=$(sbatch --parsable --array=0-3 -D "$T/work" -o "$T/log/task-%a.log" \
  --wrap "exec \"$program\" batch \"$recipe\" data -o part\$SLURM_ARRAY_TASK_ID.csv --shard \$SLURM_ARRAY_TASK_ID/4 -j 1 --quiet" \
  </dev/null) || { logs; fail "sbatch refused the job"; }
for _ in $(seq 1200); do [[ -z $(squeue -h -j "$job" 2>/dev/null) ]] && break; sleep 0.1; done
[[ -z $(squeue -h -j "$job" 2>/dev/null) ]] && done=1 || done=0
((done)) || { logs; fail "the array job did not finish within 120 s"; }
states=$(scontrol -o show job "$job" | grep -o 'JobState=[A-Z]* .*ExitCode=[0-9:]*' |
  sed 's/JobState=\([A-Z]*\).*ExitCode=\([0-9:]*\)/\1 \2/' | sort | uniq -c | xargs)
[[ $states == "4 COMPLETED 0:0" ]] || { cat "$T"/log/task-*.log >&2; fail "tasks ended as: $states"; }

"$program" merge merged.csv part0.csv part1.csv part2.csv part3.csv
cmp single.csv merged.csv || fail "the merged shards differ from the one-process run"
[[ $(wc -l < single.csv) -gt 12 ]] || fail "the one-process table is too small: $(wc -l < single.csv) lines"
echo "slurm test: 4 array tasks, merged table equals the one-process run ($(wc -l < single.csv) lines)"
