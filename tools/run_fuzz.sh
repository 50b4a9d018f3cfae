#!/usr/bin/env bash
# Builds the fuzz targets with clang (in build-fuzz/) and runs each for SECONDS
# (default 600), at most six at once, on a copy of its seed corpus. Inputs that fail
# are saved under fuzz/<name>/crashes/; the summary gives per target the seconds
# run, the executions, the new units found and the failures.
#   tools/run_fuzz.sh [SECONDS] [TARGET...]     (targets: names of fuzz/<name>/)
# Environment: WK_FUZZ_JOBS (parallel runs, at most 6), WK_FUZZ_BUILD (build folder),
# WK_WERROR (ON: warnings are errors, as in CI).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SECONDS_EACH=600
if [ $# -gt 0 ] && [[ "$1" =~ ^[0-9]+$ ]]; then
  SECONDS_EACH="$1"
  shift
fi
BUILD="${WK_FUZZ_BUILD:-$ROOT/build-fuzz}"
JOBS="${WK_FUZZ_JOBS:-6}"
[ "$JOBS" -gt 6 ] && JOBS=6
[ "$JOBS" -lt 1 ] && JOBS=1

TARGETS=("$@")
if [ ${#TARGETS[@]} -eq 0 ]; then
  for d in "$ROOT"/fuzz/*/; do
    [ -f "$d/CMakeLists.txt" ] && TARGETS+=("$(basename "$d")")
  done
fi
for t in "${TARGETS[@]}"; do
  [ -f "$ROOT/fuzz/$t/CMakeLists.txt" ] || { echo "run_fuzz: no fuzz target $t" >&2; exit 2; }
done

command -v clang++ >/dev/null || { echo "run_fuzz: clang++ is missing (tools/setup.sh --no-build installs it)" >&2; exit 2; }
CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -G Ninja -DWK_FUZZ=ON -DWK_BENCH=OFF \
  -DWK_WERROR="${WK_WERROR:-OFF}" >/dev/null
# Each target on its own: one that does not build (a unit half-way through a change)
# is reported and the others still run.
BUILT=()
for t in "${TARGETS[@]}"; do
  if ninja -C "$BUILD" -j6 "fuzz_$t" >"$BUILD/fuzz_$t.build.log" 2>&1; then
    BUILT+=("$t")
  else
    echo "run_fuzz: fuzz_$t does not build (see $BUILD/fuzz_$t.build.log)" >&2
  fi
done
[ ${#BUILT[@]} -gt 0 ] || exit 1
UNBUILT=$((${#TARGETS[@]} - ${#BUILT[@]}))
TARGETS=("${BUILT[@]}")

# Only the folders of these targets are renewed, so that runs of other targets can
# go on at the same time.
RUN="$BUILD/fuzz-run"
for t in "${TARGETS[@]}"; do rm -rf "${RUN:?}/$t"; done
mkdir -p "$RUN"
# Scratch files of the targets (the state file target writes files) go to memory
# where the system has a RAM disk, in a folder removed at the end.
SCRATCH_BASE=/tmp
[ -w /dev/shm ] && SCRATCH_BASE=/dev/shm
SCRATCH="$(mktemp -d "$SCRATCH_BASE/wkfuzz.XXXXXX")"
trap 'rm -rf "$SCRATCH"' EXIT

run_one() {
  local t="$1" dir="$RUN/$1"
  mkdir -p "$dir/corpus" "$ROOT/fuzz/$t/crashes" "$SCRATCH/$t"
  cp "$ROOT/fuzz/$t/corpus/"* "$dir/corpus/" 2>/dev/null || true
  local args=(-max_total_time="$SECONDS_EACH" -timeout=30 -print_final_stats=1
              -artifact_prefix="$ROOT/fuzz/$t/crashes/")
  [ -f "$ROOT/fuzz/$t/$t.dict" ] && args+=(-dict="$ROOT/fuzz/$t/$t.dict")
  local start end rc=0
  start=$(date +%s)
  (cd "$dir" && WK_FUZZ_SCRATCH="$SCRATCH/$t" "$BUILD/fuzz/$t/fuzz_$t" "${args[@]}" corpus) >"$dir/log" 2>&1 || rc=$?
  end=$(date +%s)
  echo "$((end - start)) $rc" >"$dir/result"
}

running=0
for t in "${TARGETS[@]}"; do
  if [ "$running" -ge "$JOBS" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  echo "run_fuzz: $t for ${SECONDS_EACH}s"
  run_one "$t" &
  running=$((running + 1))
done
wait || true

# A failure is the artifact file named in the log (crash-, leak-, timeout-, oom-).
failed=0
printf '%-10s %8s %12s %10s %s\n' target seconds executions new_units failure
for t in "${TARGETS[@]}"; do
  dir="$RUN/$t"
  read -r secs rc <"$dir/result"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -1)
  units=$(sed -n 's/^stat::new_units_added: *//p' "$dir/log" | tail -1)
  artifact=$(sed -n "s/.*Test unit written to \([^ ]*\).*/\1/p" "$dir/log" | tail -1)
  what="-"
  if [ -n "$artifact" ] || [ "$rc" -ne 0 ]; then
    what="${artifact:-exit $rc} (log: $dir/log)"
    failed=1
  fi
  printf '%-10s %8s %12s %10s %s\n' "$t" "$secs" "${execs:-?}" "${units:-?}" "$what"
done
[ "$UNBUILT" -gt 0 ] && failed=1
exit $failed
