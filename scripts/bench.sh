#!/usr/bin/env bash
# Builds the benchmarks (plain RelWithDebInfo build) and runs them one after the other,
# printing one line per figure with its goal and whether it is met. Each benchmark's own
# report (every side's best and median time) is kept in <build>/bench-logs/<name>.log.
# Fails when a benchmark fails (its sides' results differ, or it crashes).
#
#   BROMAK_BENCH_BUILD   build tree (default: build, the tests' plain tree)
#   BENCH_CPU            run every benchmark pinned to this processor (taskset)
#
# Timings move with the machine's load: run it on a quiet machine, and more than once.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BROMAK_BENCH_BUILD:-$root/build}
jobs=$(nproc)
[ "$jobs" -gt 6 ] && jobs=6

bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBROMAK_SANITIZE=OFF > /dev/null
cmake --build "$build" -j "$jobs" --target bench/all > "$build/bench-build.log" 2>&1 ||
  { tail -40 "$build/bench-build.log"; exit 1; }

pin=()
if [ -n "${BENCH_CPU:-}" ]; then
  pin=(taskset -c "$BENCH_CPU")
fi

logs=$build/bench-logs
mkdir -p "$logs"
failed=0 goals=0 met=0 ran=0
# The list is read whole first, and each benchmark's input is /dev/null: the engine's
# benchmarks read standard input (its console), which must not eat the list.
mapfile -t programs < <(find "$build/bench" -type f -perm -u+x ! -name '*.so' | sort)
[ "${#programs[@]}" -gt 0 ] || { echo "no benchmark was built in $build/bench"; exit 1; }
for program in "${programs[@]}"; do
  name=$(basename "$program")
  if ! (cd "$build" && "${pin[@]}" "$program") < /dev/null > "$logs/$name.log" 2>&1; then
    echo "$name: FAILED (report in $logs/$name.log)"
    grep -m 5 'MISMATCH' "$logs/$name.log" || tail -5 "$logs/$name.log"
    failed=1
    continue
  fi
  if ! grep -q '^figure: ' "$logs/$name.log"; then
    echo "$name: FAILED, printed no figure (report in $logs/$name.log)"
    tail -5 "$logs/$name.log"
    failed=1
    continue
  fi
  ran=$((ran + 1))
  while IFS= read -r line; do
    echo "$name: ${line#figure: }"
    case $line in
      *") met") goals=$((goals + 1)); met=$((met + 1)) ;;
      *") NOT met") goals=$((goals + 1)) ;;
    esac
  done < <(grep '^figure: ' "$logs/$name.log")
done
echo "benchmarks run: $ran of ${#programs[@]}"
echo "goals met: $met of $goals"
exit $failed
