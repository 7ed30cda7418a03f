#!/usr/bin/env bash
# A short tour of zorv-manager-cli against zorv-manager-sandbox, the in-memory manager: starts
# the sandbox on the default manager address, runs the program as an administrator would (each
# command line printed before its output), then stops the sandbox. The tokens live in a
# temporary configuration folder, so the user's own token file is never touched; nothing is left
# running or on disk afterwards.
#
# Usage: scripts/demo.sh            (after scripts/build.sh; BUILD_DIR picks another build folder)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
cli=$build/zorv-manager-cli
sandbox=$build/sandbox/zorv-manager-sandbox
address=127.0.0.1:7926
admin_password=tour-$RANDOM$RANDOM

for bin in "$cli" "$sandbox"; do
  if [[ ! -x $bin ]]; then
    echo "demo: $bin is missing; build first with scripts/build.sh" >&2
    exit 1
  fi
done

work=$(mktemp -d)
sandbox_pid=
cleanup() {
  if [[ -n $sandbox_pid ]] && kill -0 "$sandbox_pid" 2>/dev/null; then
    kill -TERM "$sandbox_pid" 2>/dev/null || true
    wait "$sandbox_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The program keeps its tokens under XDG_CONFIG_HOME; this one goes away with $work.
export XDG_CONFIG_HOME=$work/config
mkdir -m 700 "$XDG_CONFIG_HOME"

"$sandbox" --listen "$address" --admin-password "$admin_password" \
  >"$work/sandbox.out" 2>"$work/sandbox.log" &
sandbox_pid=$!
for _ in $(seq 100); do
  grep -q '^listening on ' "$work/sandbox.out" 2>/dev/null && break
  if ! kill -0 "$sandbox_pid" 2>/dev/null; then
    echo "demo: the sandbox could not start on $address:" >&2
    sed 's/^/  /' "$work/sandbox.log" >&2
    if command -v ss >/dev/null && ss -ltnH "sport = :${address##*:}" | grep -q .; then
      echo "demo: another program listens on port ${address##*:}; stop it and run the tour again" >&2
    fi
    exit 1
  fi
  sleep 0.1
done
if ! grep -q '^listening on ' "$work/sandbox.out"; then
  echo "demo: the sandbox did not report its address in time" >&2
  exit 1
fi

# Prints the command line (with any password masked), then runs it.
run() {
  local shown=()
  for arg in "$@"; do
    case $arg in
      --password=* | -p=*) shown+=("${arg%%=*}=********") ;;
      *' '*) shown+=("'$arg'") ;;
      *) shown+=("$arg") ;;
    esac
  done
  printf '\n$ zorv-manager-cli %s\n' "${shown[*]}"
  "$cli" "$@"
}

echo "The sandbox manager listens on $address (its log: one line per call)."
run version
run auth login -u admin --password="$admin_password"
run manager-info
run config
run statistics
run user list
run user create -u demo-user --password=demo-user-pw-1
account=$("$cli" user list --name demo-user | awk '$1 == "demo-user" { print $2 }')
run user list --name demo
run user info --account-id "$account"
run user update mfa --account-id "$account" --enable
run user info --account-id "$account"
admin=$("$cli" user list --name admin | awk '$1 == "admin" { print $2 }')
run device list --account-id "$admin"

run space create --name "Demo space"
run space list

run network create --name demo-net --routed-cidr 10.42.0.0/16
run network list
network=$("$cli" network list | grep -Eo 'net-[0-9a-f]{12}' | tail -n 1)
run network info --id "$network"

echo "Hello from the zorv-manager-cli tour." >"$work/hello.txt"
printf '\n$ zorv-manager-cli file upload --path %s\n' "$work/hello.txt"
upload=$("$cli" file upload --path "$work/hello.txt")
echo "$upload"
file_id=$(grep -Eo 'file-[0-9a-f]{12}' <<<"$upload")
run file info "$file_id"
run file download --id "$file_id" --out "$work/hello-back.txt"
printf '\n$ cmp hello.txt hello-back.txt\n'
cmp "$work/hello.txt" "$work/hello-back.txt" && echo "identical"

run audit log --page-size 5

run user delete --account-id "$account"
run auth logout

printf '\nThe tour is over; stopping the sandbox.\n'
