#!/usr/bin/env bash
# Installs what building and testing need, builds everything and runs the whole test suite:
# once in an optimised build and once under AddressSanitizer + UndefinedBehaviorSanitizer.
# The optimised run also builds the Debian package with cpack and checks it with
# lintian and the desktop-entry and AppStream validators (tests/packaging).
# Then the fuzzers are built with clang and each runs briefly (scripts/fuzz.sh).
# Tests are turned on explicitly (scripts/run.sh configures build/ without
# them), and a run that finds no tests fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --tests
jobs=$(nproc)
# Many tests wait on the device's fixed time-outs rather than on a CPU: one
# more test than there are CPUs keeps both busy.
test_jobs=$((jobs + 1))

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DHUSHLINK_TESTS=ON
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure --no-tests=error -j"$test_jobs"

# Line tables are enough for the sanitizers' reports and much cheaper to build.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DHUSHLINK_SANITIZE=ON \
  -DHUSHLINK_TESTS=ON
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp" \
  ctest --test-dir build-asan --output-on-failure --no-tests=error -j"$test_jobs"

bash scripts/fuzz.sh
