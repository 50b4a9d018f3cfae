#!/usr/bin/env bash
# The wkget benchmark: installs the tools it compares with (aria2c, axel, GNU time)
# if missing, builds wkget in the plain build, and runs bench_wkget.py (arguments go
# to it, see its --help), e.g.  bench/wkget/run.sh --size-mib 512 --reps 3
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="${WK_BUILD_DIR:-$ROOT/build}"
bash "$ROOT/tools/setup.sh" --bench-tools --no-build
if [ ! -x "$BUILD/wkget" ] || [ -n "$(find "$ROOT/src" -newer "$BUILD/wkget" -name '*.cpp' -print -quit)" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja >/dev/null
  cmake --build "$BUILD" --target wkget -- -j6 >/dev/null
fi
exec /usr/bin/python3 "$ROOT/bench/wkget/bench_wkget.py" --wkget "$BUILD/wkget" "$@"
