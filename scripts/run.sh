#!/usr/bin/env bash
# Builds what it needs and starts bromak as a dedicated server, console in this terminal, on
# a generated level with two bots. The game directory (build/run/basevz) is written afresh:
# the level from tools/levelgen, the project's test main server game module (the build
# that keeps its records where the companion reads them), the companion psvgamex86 beside
# it, and the test client game and user-interface modules for a client that joins:
#
#   build/bromak +set fs_basepath build/run +set fs_homepath build/client \
#                +set vm_cgame 0 +set vm_ui 0 +set com_blindlyLoadDLLs 1 +set r_fullscreen 0 \
#                +connect 127.0.0.1
#
# Extra arguments are passed on to the server ("+set net_port 27961",
# "+fixture_addbot Cid bots/runner_c.c 2").
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BROMAK_RUN_BUILD:-$root/build}
run=$build/run
jobs=$(nproc)
[ "$jobs" -gt 6 ] && jobs=6
bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja > /dev/null
cmake --build "$build" -j "$jobs" --target bromak psvgamex86 svgame_companion_module cgame_fixture \
  ui_test_module levelgen_tool > /dev/null
rm -rf "$run/basevz/maps" "$run/basevz/sound"
"$build/tools/levelgen/levelgen" "$run/basevz" \
  "$build/tests/fixtures/svgame_companion/svgamex86.so" "$build/psvgamex86.so" \
  "$build/tests/client/fixtures/cgamex86.so" "$build/tests/client/fixtures/uix86.so"
cd "$run"
exec "$build/bromak" +set dedicated 1 +set vm_game 0 +set fs_basepath "$run" +set fs_homepath "$run" \
  +exec server.cfg "$@"
