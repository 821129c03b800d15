#!/usr/bin/env bash
# Installs what is needed, builds hushlink and starts it; arguments go to hushlink.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHUSHLINK_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)" --target hushlink >/dev/null
exec ./build/src/app/hushlink "$@"
