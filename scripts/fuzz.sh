#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, -m32, -fsanitize=fuzzer,address) in build-fuzz and
# runs each for a bounded time over a seed corpus made fresh by the project's writers.
# Committed reproducers of earlier findings (fuzz/crashes/<target>-<n>) are replayed first.
# Fails when a target crashes, hangs, exits or reports a sanitizer error.
#
#   FUZZ_SECONDS   time per target (default 30; the targets run side by side)
#   FUZZ_SEED      random seed of every target (default 1, so that a run repeats the
#                  same walk as far as its time allows; 0 lets each run pick its own)
#   FUZZ_TARGETS   targets to run (default: every fuzz/<target>_fuzz.cpp)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BROMAK_FUZZ_BUILD:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-30}
# Every fuzz/<target>_fuzz.cpp is a target.
all_targets=$(cd "$root/fuzz" && ls *_fuzz.cpp | sed 's/_fuzz\.cpp$//' | tr '\n' ' ')
targets=${FUZZ_TARGETS:-$all_targets}
jobs=$(nproc)
[ "$jobs" -gt 6 ] && jobs=6

flags="-fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer"
export CC=clang CXX=clang++
cmake -S "$root" -B "$build/engine" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DBROMAK_TESTS=OFF -DBROMAK_BENCH=OFF > /dev/null
cmake --build "$build/engine" -j "$jobs" > "$build/engine-build.log" 2>&1 ||
  { tail -40 "$build/engine-build.log"; exit 1; }
cmake -S "$root/fuzz" -B "$build/targets" -G Ninja -DBROMAK_ENGINE_BUILD="$build/engine" > /dev/null
cmake --build "$build/targets" -j "$jobs" > "$build/targets-build.log" 2>&1 ||
  { tail -40 "$build/targets-build.log"; exit 1; }

export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0
symbolizer=$(command -v llvm-symbolizer || command -v llvm-symbolizer-14 || true)
[ -n "$symbolizer" ] && export ASAN_SYMBOLIZER_PATH=$symbolizer

corpus=$build/corpus
rm -rf "$corpus" "$build/artifacts"
mkdir -p "$build/artifacts"
"$build/targets/fuzz_seeds" "$corpus" > /dev/null

# Engine prints go to stdout: closed (-close_fd_mask=1) so that the reports stay readable.
common=(-rss_limit_mb=2048 -timeout=10 -close_fd_mask=1 -seed="${FUZZ_SEED:-1}")

failed=0
for t in $targets; do
  for r in "$root"/fuzz/crashes/"$t"-*; do
    [ -e "$r" ] || continue
    if ! "$build/targets/fuzz_$t" "${common[@]}" "$r" > "$build/artifacts/replay-$t.log" 2>&1; then
      echo "fuzz: $t: reproducer $(basename "$r") still fails"
      tail -40 "$build/artifacts/replay-$t.log"
      failed=1
    fi
  done
done

pids=()
for t in $targets; do
  mkdir -p "$corpus/$t"
  "$build/targets/fuzz_$t" "${common[@]}" -max_total_time="$seconds" \
      -artifact_prefix="$build/artifacts/$t-" "$corpus/$t" > "$build/artifacts/$t.log" 2>&1 &
  pids+=("$!")
done
i=0
for t in $targets; do
  if wait "${pids[$i]}"; then
    echo "fuzz: $t ok ($(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$build/artifacts/$t.log" || echo 'no run count'))"
  else
    echo "fuzz: $t FAILED; input kept in $build/artifacts/$t-*"
    grep -v '^INFO:\|^#[0-9]' "$build/artifacts/$t.log" | tail -60
    failed=1
  fi
  i=$((i + 1))
done
exit $failed
