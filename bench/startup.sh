#!/usr/bin/env bash
# Start-up time of the commands that must feel instant (`version`, `--help`), beside a program
# that does nothing, which is the floor this machine imposes on any process.
#
#   bench/startup.sh [path/to/zorv-manager-cli]     (default: build/zorv-manager-cli)
#
# Needs hyperfine (scripts/install-deps.sh installs it) and a C compiler. Extra hyperfine options
# can be given in HYPERFINE_OPTS, e.g. HYPERFINE_OPTS="--export-markdown startup.md".
set -euo pipefail
cd "$(dirname "$0")/.."

binary=${1:-build/zorv-manager-cli}
if [ ! -x "$binary" ]; then
  echo "no program at $binary: build it first (scripts/build.sh), or give its path" >&2
  exit 1
fi

floor=$(mktemp -d)
trap 'rm -rf "$floor"' EXIT
cc -O2 -o "$floor/noop" bench/noop.c

# No server is needed: neither command connects. -N runs the commands without a shell in
# between, so the shell's own start-up is not measured.
# shellcheck disable=SC2086
hyperfine -N --warmup 20 --runs "${RUNS:-200}" --export-json "$floor/times.json" \
  ${HYPERFINE_OPTS:-} \
  --command-name noop "$floor/noop" \
  --command-name "version" "$binary version" \
  --command-name "help" "$binary --help"

# The budget is on the median: a shared machine's stray slow runs should not hide it.
python3 - "$floor/times.json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
print()
print(f"{'command':<10}{'median':>10}{'min':>10}")
for r in results:
    print(f"{r['command']:<10}{r['median'] * 1000:>8.1f}ms{r['min'] * 1000:>8.1f}ms")
PY
