#!/usr/bin/env bash
# Runs every test program of a build tree whole, once in its own order and then shuffled
# with a few seeds, each in the folder ctest runs it in. ctest starts each case in a
# process of its own; this shows that the cases also pass one after another in one process
# in any order (none leaves state the next trips on, none needs state an earlier one left).
#
#   bash tests/run_each_program.sh [build-dir] [seeds...]    # defaults: build, 1 2 3
#   ONLY=fs_ bash tests/run_each_program.sh build             # the programs whose name has fs_
#   PROGRAM_TIMEOUT=900 (seconds a program run may take before it counts as failed)
#
# In a sanitizer tree (BROMAK_SANITIZE) the programs labelled nosan are skipped, as ctest -LE
# nosan skips them. Prints one line per run that failed and a count; fails when one did.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
shift || true
seeds=("$@")
[ ${#seeds[@]} -gt 0 ] || seeds=(1 2 3)
logs=$(mktemp -d)
sanitize=$(grep -s '^BROMAK_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" || true)

# Programs labelled nosan: the names ctest lists under that label.
nosan=""
if [ -n "$sanitize" ]; then
  nosan=$(cd "$build" && ctest -N -L nosan 2>/dev/null | sed -n 's/^ *Test *#[0-9]*: \([A-Za-z0-9_]*\)\..*/\1/p' | sort -u)
fi

runs=0 failed=0 skipped=0
while IFS= read -r program; do
  name=$(basename "$program")
  case "$name" in *"${ONLY:-}"*) ;; *) continue ;; esac
  # a program whose first suite is labelled nosan is skipped whole in a sanitizer tree
  if [ -n "$nosan" ]; then
    suites=$("$program" --gtest_list_tests 2>/dev/null | sed -n 's/^\([A-Za-z0-9_/]*\)\..*/\1/p')
    if [ -n "$suites" ] && grep -qxF -f <(echo "$suites") <(echo "$nosan"); then
      skipped=$((skipped + 1)); continue
    fi
  fi
  for order in whole "${seeds[@]}"; do
    flags=()
    [ "$order" = whole ] || flags=(--gtest_shuffle "--gtest_random_seed=$order")
    log="$logs/$name.$order.log"
    runs=$((runs + 1))
    if ! (cd "$(dirname "$program")" && timeout "${PROGRAM_TIMEOUT:-900}" "$program" "${flags[@]}" < /dev/null > "$log" 2>&1); then
      failed=$((failed + 1))
      echo "FAILED $name ($order): $(grep -m3 '^\[  FAILED  \]' "$log" | tr '\n' ' ')$(tail -1 "$log")"
      echo "  log: $log"
    fi
  done
done < <(find "$build/tests" -type f -perm -u+x -name '*_test' | sort)
echo "$runs runs of test programs, $failed failed, $skipped programs skipped (nosan); logs in $logs"
[ "$failed" -eq 0 ]
