#!/usr/bin/env bash
# Sets up, builds and runs every test: the suite in the ordinary build, then once more with the
# sanitizers (scripts/test-sanitized.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
ctest --test-dir build --output-on-failure -j2
scripts/test-sanitized.sh
