#!/usr/bin/env bash
# Builds the engine twice (plain, and with address and undefined-behaviour sanitizers)
# and runs every test in both builds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
jobs=$(nproc)

configure_and_build() {
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja "$@" > /dev/null
  cmake --build "$dir" -j "$jobs"
}

configure_and_build "$root/build"
configure_and_build "$root/build-san" -DBROMAK_SANITIZE=ON

(cd "$root/build" && ctest -j "$jobs" --output-on-failure)
# A test whose fixture maps memory at fixed addresses inside the sanitizer's shadow is added
# with LABELS nosan (bromak_add_test in cmake/subsystem.cmake), and is skipped here and only here.
(cd "$root/build-san" && ASAN_OPTIONS=detect_leaks=0:handle_segv=0 UBSAN_OPTIONS=print_stacktrace=1 \
   ctest -j "$jobs" --output-on-failure -LE nosan)
# Fuzz targets of the parsers of outside input, each for a bounded time over its corpus.
bash "$root/scripts/fuzz.sh"
