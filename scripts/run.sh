#!/usr/bin/env bash
# Installs what is needed, builds hushlink and starts it; arguments go to hushlink.
# Installing needs root (sudo is used when the script is not run as root); the
# build and the program run as the calling user, also under sudo, so that the
# build folder, the configuration, the preferences and the autostart entry
# belong to that user and not to root.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/as-caller.sh
bash scripts/deps.sh

user=$(caller_user)
if [[ $user == root ]]; then
  echo "hushlink запускается от имени root: его настройки окажутся в ${HOME:-/root}." >&2
  echo "Чтобы они были вашими, запустите скрипт от своего пользователя или через sudo." >&2
elif [[ $(id -u) -eq 0 && -d build ]]; then
  # A build folder an earlier run made as root is given back to its user.
  find build \! -user "$user" -exec chown -h "$user:$(id -gn "$user")" {} + 2>/dev/null || true
fi
as_caller cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHUSHLINK_TESTS=OFF >/dev/null
as_caller cmake --build build -j"$(nproc)" --target hushlink >/dev/null
as_caller ./build/src/app/hushlink "$@"
