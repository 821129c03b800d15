#!/usr/bin/env bash
# Builds the libFuzzer targets with clang 16 in build-fuzz (only the fuzzers
# and the libraries they link) and runs each one briefly over its corpus in
# fuzz/corpus, so that a fuzz build that no longer compiles, or an input that
# crashes, fails. New inputs go to a scratch directory, crashes to build-fuzz/.
# FUZZ_SECONDS sets each run's length (default 10).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-10}
fuzzers=(fuzz_frames fuzz_options fuzz_json fuzz_curves)

cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-16 \
  -DHUSHLINK_FUZZ=ON -DHUSHLINK_TESTS=OFF -DHUSHLINK_GUI=OFF >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target "${fuzzers[@]}"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for fuzzer in "${fuzzers[@]}"; do
  corpus=fuzz/corpus/${fuzzer#fuzz_}
  mkdir -p "$scratch/$fuzzer"
  echo "== $fuzzer: ${seconds} s over $corpus"
  status=0
  build-fuzz/fuzz/"$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 -print_final_stats=1 \
    -artifact_prefix=build-fuzz/"$fuzzer"- "$scratch/$fuzzer" "$corpus" >"$scratch/$fuzzer.log" 2>&1 || status=$?
  if ((status != 0)); then
    cat "$scratch/$fuzzer.log" >&2
    echo "$fuzzer failed (exit $status)" >&2
    exit "$status"
  fi
  grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$scratch/$fuzzer.log" || true
done
