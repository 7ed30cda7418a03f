#!/usr/bin/env bash
# Builds the two Debian packages into build/packages/: zorv-manager-cli (the program, a manual
# page per command, bash, zsh and fish completion, the README) and zorv-manager-sandbox (the
# in-memory manager and its page). The same commit gives byte-identical packages: every date in
# them is SOURCE_DATE_EPOCH, by default the time of the last commit.
#
#   scripts/package.sh && sudo apt install ./build/packages/zorv-manager-cli_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}
export SOURCE_DATE_EPOCH
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target zorv-manager-cli zorv-manager-sandbox zorv_packaging_files
rm -rf build/packages
cpack --config build/CPackConfig.cmake -B build/packages
rm -rf build/packages/_CPack_Packages
ls -l build/packages/*.deb
