#!/usr/bin/env bash
# Keeps every core busy for a bounded time, then stops by itself: for running the tests the
# way a loaded machine runs them (timing faults show up here first).
#
#   bash scripts/load.sh [seconds] [workers]     # defaults: 1200 s, one worker per core
#   bash scripts/load.sh 900 & (cd build && ctest -j8 --output-on-failure)
#
# Each worker is a shell busy loop under `timeout`, so nothing outlives the time even when
# this script is killed; stop it early with: kill -- -PGID (it runs in its own group when
# started with setsid) or by the pids it prints.
set -euo pipefail
seconds=${1:-1200}
workers=${2:-$(nproc)}
pids=()
for ((i = 0; i < workers; i++)); do
  timeout "$seconds" bash -c 'while :; do :; done' &
  pids+=($!)
done
echo "load: $workers workers for ${seconds}s: ${pids[*]}"
trap 'kill "${pids[@]}" 2>/dev/null || true' INT TERM
wait || true
