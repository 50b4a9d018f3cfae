#!/usr/bin/env bash
# Sets up, builds (warnings are errors) and runs the whole test suite; prints CTest's summary.
#   tools/test.sh [--sanitize address|thread] [ctest arguments...]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SANITIZE=""
if [ "${1:-}" = "--sanitize" ]; then SANITIZE="$2"; shift 2; fi
bash "$ROOT/tools/setup.sh" --werror ${SANITIZE:+--sanitize "$SANITIZE"}
BUILD_DIR="$ROOT/build${SANITIZE:+-$SANITIZE}"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$ROOT/tests/tsan.supp${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
JOBS="$(nproc)"
[ "$JOBS" -gt 8 ] && JOBS=8
cd "$BUILD_DIR"
ctest --output-on-failure -j "$JOBS" --timeout 600 "$@"
