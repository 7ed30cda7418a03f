#!/usr/bin/env bash
# What --trace costs: `statistics` against one sandbox, with and without the flag, side by side
# (the runs of the two alternating). The program is logged in first;
# the 100 ms pause after connecting is left out (ZORV_TEST_CONNECT_PAUSE_MS=0) so that it does
# not hide a difference of a millisecond. Everything stays on 127.0.0.1 and in a temporary folder.
#
# Usage: bench/trace.sh
#   BUILD_DIR   build folder (default: build)
#   RUNS        runs of each command (default: 200)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
cli=$build/zorv-manager-cli
sandbox=$build/sandbox/zorv-manager-sandbox
for bin in "$cli" "$sandbox"; do
  if [[ ! -x $bin ]]; then
    echo "trace bench: $bin is missing; build it first" >&2
    exit 1
  fi
done

work=$(mktemp -d)
sandbox_pid=
cleanup() {
  if [[ -n $sandbox_pid ]] && kill -0 "$sandbox_pid" 2>/dev/null; then
    kill -TERM "$sandbox_pid" 2>/dev/null
    wait "$sandbox_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

export XDG_CONFIG_HOME=$work/config
export ZORV_TEST_CONNECT_PAUSE_MS=0
mkdir -m 700 "$XDG_CONFIG_HOME"
password=bench-$RANDOM$RANDOM

"$sandbox" --listen 127.0.0.1:0 --admin-password "$password" \
  >"$work/sandbox.out" 2>"$work/sandbox.log" &
sandbox_pid=$!
for _ in $(seq 100); do
  grep -q '^listening on ' "$work/sandbox.out" 2>/dev/null && break
  sleep 0.1
done
address=$(sed -n 's/^listening on //p' "$work/sandbox.out")
if [[ -z $address ]]; then
  echo "trace bench: the sandbox did not start:" >&2
  cat "$work/sandbox.log" >&2
  exit 1
fi
"$cli" -m "$address" auth login -u admin --password="$password" >/dev/null

echo "one traced run:"
"$cli" -m "$address" --trace statistics 2>&1 >/dev/null | sed 's/^/  /'

# The two commands alternate, run by run, so that a change in the machine's load weighs on both
# alike; each run's standard error goes to a file, as a user who keeps the trace would have it.
python3 - "$cli" "$address" "${RUNS:-200}" "$work" <<'PY'
import resource, statistics, subprocess, sys, time
cli, address, runs, work = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
names = ["statistics", "statistics --trace"]
wall = {n: [] for n in names}
cpu = {n: [] for n in names}  # user + system time of the program, less sensitive to load
def used():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime
for _ in range(runs):
    for name in names:
        args = [cli, "-m", address] + (["--trace"] if "--trace" in name else []) + ["statistics"]
        with open(f"{work}/stderr", "wb") as err:
            before, start = used(), time.perf_counter()
            subprocess.run(args, stdout=subprocess.DEVNULL, stderr=err, check=True)
            wall[name].append((time.perf_counter() - start) * 1000)
            cpu[name].append((used() - before) * 1000)
print(f"\n{runs} runs each, alternating; milliseconds")
print(f"{'command':<22}{'wall median':>12}{'wall p25':>10}{'wall min':>10}{'CPU median':>12}")
for n in names:
    w = sorted(wall[n])
    print(f"{n:<22}{statistics.median(w):>12.2f}{w[len(w) // 4]:>10.2f}{w[0]:>10.2f}"
          f"{statistics.median(cpu[n]):>12.2f}")
print(f"\n--trace adds {statistics.median(wall[names[1]]) - statistics.median(wall[names[0]]):+.2f}"
      f" ms to the median wall time, "
      f"{statistics.median(cpu[names[1]]) - statistics.median(cpu[names[0]]):+.2f} ms of CPU")
PY
