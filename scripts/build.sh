#!/usr/bin/env bash
# Configures ./build and builds the program and the sandbox, all the tour needs.
# With --all it builds everything else too: the tests, the fuzz replays, the benchmarks and the
# packaging files (scripts/install-deps.sh --all installs what they need).
#
# Usage: scripts/build.sh [--all]
set -euo pipefail
cd "$(dirname "$0")/.."
configure=()
targets=(--target zorv-manager-cli zorv-manager-sandbox)
case ${1:-} in
  --all)
    configure=(-DZORV_TESTS=ON)
    targets=()
    ;;
  '') ;;
  *)
    echo "usage: scripts/build.sh [--all]" >&2
    exit 2
    ;;
esac
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${configure[@]}"
cmake --build build "${targets[@]}"
