#!/usr/bin/env bash
# A soak of the real program against one sandbox: PROGRAMS loops (16 by default) run the program
# one command after another for SECONDS (60 by default), all with the same token file, against a
# sandbox whose access tokens live one second, so that the loops meet expired tokens and refresh
# them over each other. Each round of a loop creates a space of its own, lists it, lists the
# networks and the users, renames the space and deletes it. At the end it reports the calls
# made, the failed ones (each with its output), the sandbox's peak memory and the latency
# percentiles of each command. Everything stays on 127.0.0.1 and in a temporary folder; the run
# ends by itself.
#
# Usage: bench/soak.sh [SECONDS] [PROGRAMS]
#   BUILD_DIR   build folder (default: build)
#   CLI         the program to run (default: $BUILD_DIR/zorv-manager-cli)
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
cli=${CLI:-$build/zorv-manager-cli}
sandbox=$build/sandbox/zorv-manager-sandbox
seconds=${1:-60}
programs=${2:-16}

if ! [[ $seconds =~ ^[0-9]+$ && $seconds -ge 1 && $seconds -le 600 ]]; then
  echo "soak: SECONDS is between 1 and 600" >&2
  exit 2
fi
if ! [[ $programs =~ ^[0-9]+$ && $programs -ge 1 && $programs -le 64 ]]; then
  echo "soak: PROGRAMS is between 1 and 64" >&2
  exit 2
fi
for bin in "$cli" "$sandbox"; do
  if [[ ! -x $bin ]]; then
    echo "soak: $bin is missing; build it first" >&2
    exit 1
  fi
done

work=$(mktemp -d)
sandbox_pid=
cleanup() {
  if [[ -n $sandbox_pid ]] && kill -0 "$sandbox_pid" 2>/dev/null; then
    kill -TERM "$sandbox_pid" 2>/dev/null
    wait "$sandbox_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

export XDG_CONFIG_HOME=$work/config
mkdir -m 700 "$XDG_CONFIG_HOME"
password=soak-$RANDOM$RANDOM

"$sandbox" --listen 127.0.0.1:0 --access-ttl 1s --admin-password "$password" \
  >"$work/sandbox.out" 2>"$work/sandbox.log" &
sandbox_pid=$!
for _ in $(seq 100); do
  grep -q '^listening on ' "$work/sandbox.out" 2>/dev/null && break
  sleep 0.1
done
address=$(sed -n 's/^listening on //p' "$work/sandbox.out")
if [[ -z $address ]]; then
  echo "soak: the sandbox did not start:" >&2
  cat "$work/sandbox.log" >&2
  exit 1
fi
if ! "$cli" -m "$address" auth login -u admin --password="$password" >/dev/null; then
  echo "soak: the first login failed" >&2
  exit 1
fi

# Runs the program with "$@", appends "COMMAND STATUS MICROSECONDS" to the loop's record and,
# for a failure, the command and its output to the loop's failures; prints the output.
call() {
  local record=$1 failures=$2 label=$3
  shift 3
  local start=$EPOCHREALTIME out status
  out=$("$cli" -m "$address" "$@" 2>&1)
  status=$?
  local end=$EPOCHREALTIME
  local micros=$(((${end/./} - ${start/./})))
  echo "$label $status $micros" >>"$record"
  if ((status != 0)); then
    printf '%s (exit %d):\n%s\n' "$*" "$status" "$out" >>"$failures"
  fi
  printf '%s' "$out"
}

loop() {
  local n=$1 record=$work/calls.$1 failures=$work/failures.$1 round=0 name id
  local until=$((SECONDS + seconds))
  while ((SECONDS < until)); do
    name=soak-$n-$round
    id=$(call "$record" "$failures" space-create space create --name "$name" |
      grep -Eo 'spc-[0-9a-f]{12}' | head -n 1)
    call "$record" "$failures" space-list space list --keyword "$name" >/dev/null
    call "$record" "$failures" network-list network list >/dev/null
    call "$record" "$failures" user-list user list >/dev/null
    if [[ -n $id ]]; then
      call "$record" "$failures" space-rename space rename --space-id "$id" \
        --name "$name-renamed" >/dev/null
      call "$record" "$failures" space-delete space delete --space-id "$id" >/dev/null
    fi
    round=$((round + 1))
  done
}

echo "soak: $programs programs for ${seconds}s against the sandbox on $address (access tokens live 1s)"
started=$EPOCHREALTIME
for n in $(seq "$programs"); do
  loop "$n" &
done
wait $(jobs -p | grep -v "^$sandbox_pid\$")
elapsed_us=$((${EPOCHREALTIME/./} - ${started/./}))

peak_kib=$(awk '/^VmHWM:/ { print $2 }' "/proc/$sandbox_pid/status")
cat "$work"/calls.* >"$work/calls"
total=$(wc -l <"$work/calls")
failed=$(awk '$2 != 0' "$work/calls" | wc -l)

awk -v us="$elapsed_us" -v total="$total" -v failed="$failed" -v kib="$peak_kib" 'BEGIN {
  printf "\ncalls: %d in %.1fs (%.1f per second); failed: %d\n", total, us / 1e6, total / (us / 1e6), failed
  printf "sandbox peak memory (VmHWM): %.1f MiB\n", kib / 1024
}'
printf 'sandbox log: %d refreshes, %d refused refreshes, %d calls that met an expired token\n' \
  "$(grep -c 'AuthRefreshToken OK' "$work/sandbox.log")" \
  "$(grep -c 'AuthRefreshToken UNAUTHENTICATED' "$work/sandbox.log")" \
  "$(grep -c 'shared.auth.access_token_expired' "$work/sandbox.log")"
# The sandbox's own time per call, from its log ("TIME METHOD STATUS 0.4ms [CODE]").
awk '$4 ~ /^[0-9.]+ms$/ { sub(/ms$/, "", $4); print $4 }' "$work/sandbox.log" | sort -n | awk '
  { v[++n] = $1 }
  END { if (n) printf "sandbox time per call: p50 %.1f ms, p99 %.1f ms, max %.1f ms (%d calls, 0.1 ms steps)\n",
        v[int((n * 50 + 99) / 100)], v[int((n * 99 + 99) / 100)], v[n], n }'
# Per command: calls, failures and latency percentiles (nearest rank) in milliseconds.
printf '\n%-14s %7s %7s %8s %8s %8s %8s\n' command calls failed p50/ms p90/ms p99/ms max/ms
sort -k1,1 -k3,3n "$work/calls" | awk '
  function flush() {
    if (n == 0) return
    printf "%-14s %7d %7d %8.1f %8.1f %8.1f %8.1f\n", label, n, bad, rank(50), rank(90), rank(99), v[n] / 1000
  }
  function rank(p,   i) { i = int((n * p + 99) / 100); return v[i] / 1000 }
  $1 != label { flush(); label = $1; n = 0; bad = 0 }
  { v[++n] = $3; if ($2 != 0) bad++ }
  END { flush() }'

if ((failed > 0)); then
  printf '\nfailed calls (the first ones):\n'
  cat "$work"/failures.* | head -n 60
  exit 1
fi
