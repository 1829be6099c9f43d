#!/usr/bin/env bash
# Builds when needed and starts bromak as a dedicated server on the shipped game directory,
# with its console in this terminal. Extra arguments are passed on ("+map x", "+set a b").
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -G Ninja > /dev/null
cmake --build "$root/build" -j "$(nproc)" --target bromak > /dev/null
cd "$root"
exec "$root/build/bromak" +set dedicated 1 "$@"
