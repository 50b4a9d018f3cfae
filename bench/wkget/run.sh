#!/usr/bin/env bash
# The wkget benchmark: installs the tools it compares with (aria2c, axel, GNU time)
# if missing, brings wkget in the plain build up to date, and runs bench_wkget.py
# (arguments go to it; --list names the scenarios, --help explains the rest), e.g.
#   bench/wkget/run.sh                                  # every scenario, 3 rounds
#   bench/wkget/run.sh --quick                          # small sizes, 1 round: minutes
#   bench/wkget/run.sh --scenario https-64m,uneven --reps 5 --wkget-args='-b 256k'
# WK_BUILD_DIR picks another build folder (default build/).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="${WK_BUILD_DIR:-$ROOT/build}"
bash "$ROOT/tools/setup.sh" --bench-tools --no-build
if [ -f "$BUILD/CMakeCache.txt" ] && grep -qE '^WK_SANITIZE:[A-Z]+=.+' "$BUILD/CMakeCache.txt"; then
  echo "run.sh: $BUILD is a sanitizer build; measure the plain build (WK_BUILD_DIR)" >&2
  exit 2
fi
[ -f "$BUILD/CMakeCache.txt" ] || cmake -S "$ROOT" -B "$BUILD" -G Ninja >/dev/null
# Ninja knows every header wkget depends on; up to date, this costs nothing.
cmake --build "$BUILD" --target wkget -j 6 >/dev/null
exec /usr/bin/python3 "$ROOT/bench/wkget/bench_wkget.py" --wkget "$BUILD/wkget" "$@"
