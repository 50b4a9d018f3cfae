#!/usr/bin/env bash
# Builds the soak program (in build-soak/ unless WK_SOAK_BUILD names another folder)
# and runs it RUNS times in a row (default 1), each with a seed of its own; stops at
# the first run that fails. Extra arguments go to every run.
#   tools/run_soak.sh [RUNS] [soak_downloads options...]
#   (--downloads N --concurrent N --seed S --chaos PERCENT --max-size BYTES --warm-up ROUNDS --keep)
# Not part of tools/test.sh: a run takes minutes and moves gigabytes over loopback.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
RUNS=1
if [ $# -gt 0 ] && [[ "$1" =~ ^[0-9]+$ ]]; then
  RUNS="$1"
  shift
fi
BUILD="${WK_SOAK_BUILD:-$ROOT/build-soak}"
bash "$ROOT/tools/setup.sh" --no-build
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DWK_BENCH=OFF >/dev/null
ninja -C "$BUILD" -j6 soak_downloads | grep -vE '^\[[0-9]+/[0-9]+\] (Building|Linking)' || true
ninja -C "$BUILD" -j6 soak_downloads >/dev/null
for run in $(seq 1 "$RUNS"); do
  echo "=== soak run $run of $RUNS"
  "$BUILD/soak_downloads" "$@"
done
echo "=== $RUNS soak run(s) passed"
