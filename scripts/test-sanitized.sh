#!/usr/bin/env bash
# Builds the program, the sandbox and every test with AddressSanitizer and
# UndefinedBehaviorSanitizer in ./build-sanitize and runs the whole test suite there, leak
# detection on. The programs the tests start inherit the same settings, so a memory error, a
# leak or undefined behaviour in any of them fails its test.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORV_SANITIZE=ON
cmake --build build-sanitize
export ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:strict_init_order=1
export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizer/leaks.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build-sanitize --output-on-failure -j2
