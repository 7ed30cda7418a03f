#!/usr/bin/env bash
# Sets up, builds and runs every test: the suite in the ordinary build, then once more with the
# sanitizers (scripts/test-sanitized.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --all
scripts/build.sh --all
ctest --test-dir build --output-on-failure -j4
scripts/test-sanitized.sh
