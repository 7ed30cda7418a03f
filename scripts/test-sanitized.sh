#!/usr/bin/env bash
# The test suite's second run, with AddressSanitizer and UndefinedBehaviorSanitizer, leak
# detection on. ./build-sanitize holds the program, the sandbox, the unit tests and the fuzz
# replays, instrumented; the end-to-end tests and the stories of the ordinary build (./build)
# run those instrumented programs in place of their own. The programs the tests start inherit
# the same settings, so a memory error, a leak or undefined behaviour in any of them fails its
# test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh --all
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORV_SANITIZE=ON
cmake --build build-sanitize
export ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:strict_init_order=1
export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizer/leaks.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export ZORV_CLI_BINARY=$PWD/build-sanitize/zorv-manager-cli
export ZORV_SANDBOX_BINARY=$PWD/build-sanitize/sandbox/zorv-manager-sandbox
status=0
ctest --test-dir build-sanitize --output-on-failure -j4 || status=1
ctest --test-dir build --output-on-failure -j4 -L 'e2e|story' || status=1
exit $status
