#!/usr/bin/env bash
# Installs what building and running need, builds hushlink and starts it;
# arguments go to hushlink. With --demo first, it builds and starts
# hushlink-demo instead (the same program with an emulated device, no
# earbuds needed), and the other arguments go to it.
# Installing needs root (sudo is used when the script is not run as root); the
# build and the program run as the calling user, also under sudo, so that the
# build folder, the configuration, the preferences and the autostart entry
# belong to that user and not to root.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/as-caller.sh
program=hushlink
if [[ ${1:-} == --demo ]]; then
  program=hushlink-demo
  shift
fi
bash scripts/deps.sh

user=$(caller_user)
if [[ $user == root ]]; then
  echo "hushlink запускается от имени root: его настройки окажутся в ${HOME:-/root}." >&2
  echo "Чтобы они были вашими, запустите скрипт от своего пользователя или через sudo." >&2
elif [[ $(id -u) -eq 0 && -d build ]]; then
  # A build folder an earlier run made as root is given back to its user.
  find build \! -user "$user" -exec chown -h "$user:$(id -gn "$user")" {} + 2>/dev/null || true
fi
[[ -e build/CMakeCache.txt ]] || echo "Первая сборка $program займёт несколько минут…" >&2
as_caller cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHUSHLINK_TESTS=OFF >/dev/null
as_caller cmake --build build -j"$(nproc)" --target "$program" >/dev/null
as_caller "./build/src/app/$program" "$@"
