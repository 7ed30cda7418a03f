#!/usr/bin/env bash
# What --trace costs: `statistics` against one sandbox, with and without the flag, side by side
# (hyperfine, the runs of one after those of the other). The program is logged in first;
# the 100 ms pause after connecting is left out (ZORV_TEST_CONNECT_PAUSE_MS=0) so that it does
# not hide a difference of a millisecond. The trace is written to a file, as a user who keeps it
# would; without the flag, standard error goes to the same kind of file. Everything stays on
# 127.0.0.1 and in a temporary folder.
#
# Usage: bench/trace.sh
#   BUILD_DIR   build folder (default: build)
#   RUNS        runs of each command (default: 200)
#   HYPERFINE_OPTS  extra hyperfine options, e.g. "--export-markdown trace.md"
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

# The two commands, each through a shell that sends its stderr to a file; hyperfine takes the
# shell's own start-up away from both alike.
echo "one traced run:"
"$cli" -m "$address" --trace statistics 2>&1 >/dev/null | sed 's/^/  /'
# shellcheck disable=SC2086
hyperfine --warmup 10 --runs "${RUNS:-200}" --export-json "$work/times.json" \
  ${HYPERFINE_OPTS:-} \
  --command-name "statistics" "'$cli' -m '$address' statistics 2>'$work/plain.err'" \
  --command-name "statistics --trace" \
  "'$cli' -m '$address' --trace statistics 2>'$work/trace.err'"

python3 - "$work/times.json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
print()
print(f"{'command':<22}{'median':>10}{'mean':>10}{'min':>10}")
for r in results:
    print(f"{r['command']:<22}{r['median'] * 1000:>8.2f}ms{r['mean'] * 1000:>8.2f}ms"
          f"{r['min'] * 1000:>8.2f}ms")
if len(results) == 2:
    d = (results[1]["median"] - results[0]["median"]) * 1000
    print(f"\n--trace adds {d:+.2f} ms to the median")
PY
