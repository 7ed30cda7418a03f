#!/usr/bin/env bash
# Installs the Debian packages that building the program and the sandbox needs; with --all also
# those of the tests, the benchmarks and the packaging test.
# Safe to run again: apt-get only installs what is missing.
#
# Usage: scripts/install-deps.sh [--all]
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libgrpc++-dev libgrpc-dev protobuf-compiler protobuf-compiler-grpc libprotobuf-dev
  libicu-dev libqrencode-dev libssl-dev nlohmann-json3-dev
  openssl bash
)
case ${1:-} in
  --all)
    packages+=(
      libgtest-dev libgmock-dev googletest libbenchmark-dev
      zbar-tools hyperfine python3
      dpkg-dev lintian man-db bash-completion
    )
    ;;
  '') ;;
  *)
    echo "usage: scripts/install-deps.sh [--all]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
fi
