#!/usr/bin/env bash
# Writes everything the program prints without a manager into one folder, one file per command
# line: `<path> --help` and `help <path>` for every command path of the tree (found by walking
# the "Available Commands" of each help), the completion scripts for every shell, and the
# completion candidates the shell scripts ask for at each group. Two snapshots taken from two
# builds compare with `diff -r`, so a change that should leave the command tree alone can show
# that it did.
#
# `help <path>` connects to the manager before it prints (the root's pre-run hook runs for it),
# so the script starts the sandbox on a free loopback port for those lines and stops it at the
# end.
#
# Usage: scripts/help-snapshot.sh PROGRAM OUT-DIR   (SANDBOX picks the sandbox program; default
#        build/sandbox/zorv-manager-sandbox)
set -euo pipefail
if [[ $# -ne 2 ]]; then
  echo "usage: scripts/help-snapshot.sh PROGRAM OUT-DIR" >&2
  exit 2
fi
cli=$1
out=$2
sandbox=${SANDBOX:-$(cd "$(dirname "$0")/.." && pwd)/build/sandbox/zorv-manager-sandbox}
mkdir -p "$out"
home=$(mktemp -d)
sandbox_pid=
cleanup() {
  if [[ -n $sandbox_pid ]]; then
    kill -TERM "$sandbox_pid" 2>/dev/null || true
    wait "$sandbox_pid" 2>/dev/null || true
  fi
  rm -rf "$home"
}
trap cleanup EXIT

"$sandbox" --listen 127.0.0.1:0 >"$home/sandbox.out" 2>/dev/null &
sandbox_pid=$!
for _ in $(seq 100); do
  grep -q '^listening on ' "$home/sandbox.out" 2>/dev/null && break
  sleep 0.1
done
manager=$(sed -n 's/^listening on //p' "$home/sandbox.out" | head -n 1)
if [[ -z $manager ]]; then
  echo "help-snapshot: the sandbox did not start" >&2
  exit 1
fi

# Runs the program on "$@" with an empty HOME and stores its stdout, stderr and exit status in
# files named after the words. The words in the array `pre` go first on the command line but not
# into the name.
pre=()
capture() {
  local name=${*:-root}
  name=${name// /_}
  name=${name//\//_}
  local status=0
  HOME=$home XDG_CONFIG_HOME=$home/config "$cli" ${pre[@]+"${pre[@]}"} "$@" >"$out/$name.out" \
    2>"$out/$name.err" || status=$?
  echo "$status" >"$out/$name.status"
}

# The sub-command names listed under "Available Commands:" in the help of the path "$@".
subcommands() {
  HOME=$home "$cli" "$@" --help |
    awk '/^Available Commands:/ { on = 1; next } on && /^$/ { on = 0 } on { print $1 }'
}

walk() {
  capture "$@" --help
  pre=(-m "$manager")
  capture help "$@"
  pre=()
  local names
  names=$(subcommands "$@")
  if [[ -n $names ]]; then
    capture __complete "$@" ""
    capture __completeNoDesc "$@" ""
  fi
  local name
  for name in $names; do
    walk "$@" "$name"
  done
}

walk
capture completion --help
for shell in bash zsh fish powershell; do
  capture completion "$shell" --help
  capture completion "$shell"
  capture completion "$shell" --no-descriptions
done
echo "$(find "$out" -name '*.out' | wc -l) command lines captured in $out"
