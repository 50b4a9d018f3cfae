#!/usr/bin/env bash
# Runs clang-tidy with the repository's .clang-tidy over every source file of src/
# (or the files named) and fails on any finding. It reads the compile commands of a
# configured build folder (default: build; another with --build DIR) and runs
# --jobs N at once (default: the number of processors). About ten minutes of
# processor time for the whole of src/.
#   tools/run_clang_tidy.sh [--build DIR] [--jobs N] [file.cpp ...]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$(pwd)
build=build
jobs=$(nproc)
files=()
while (($#)); do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    *) files+=("$(realpath "$1")"); shift ;;
  esac
done
tidy=$(command -v clang-tidy-14 || command -v clang-tidy || true)
if [[ -z "$tidy" ]]; then
  echo "run_clang_tidy: clang-tidy is not installed" >&2
  exit 2
fi
db="$build/compile_commands.json"
if [[ ! -f "$db" ]]; then
  echo "run_clang_tidy: no $db; configure with -DCMAKE_EXPORT_COMPILE_COMMANDS=ON" >&2
  exit 2
fi
if ((${#files[@]} == 0)); then
  # Every translation unit of src/ the build compiles (the Qt parts only when it
  # builds them); headers are checked through them.
  mapfile -t files < <(python3 -c '
import json, sys
root = sys.argv[2] + "/src/"
for entry in json.load(open(sys.argv[1])):
    if entry["file"].startswith(root):
        print(entry["file"])' "$db" "$root" | sort -u)
fi
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
status=0
printf '%s\n' "${files[@]}" | xargs -P "$jobs" -n 1 "$tidy" -p "$build" --quiet >"$out" 2>"$err" || status=$?
# A header's finding is reported once for every file that includes it.
findings=$(grep -E '^/.*: (warning|error): ' "$out" | sort -u || true)
if [[ -n "$findings" ]]; then
  echo "$findings"
  echo "run_clang_tidy: $(wc -l <<<"$findings") finding(s) in ${#files[@]} files" >&2
  exit 1
fi
if ((status != 0)); then
  # No finding, yet clang-tidy failed (a file it could not compile, a crash).
  grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated|^Suppressed [0-9]+ warnings|^Use -header-filter' "$err" >&2 || true
  echo "run_clang_tidy: clang-tidy failed (status $status)" >&2
  exit 1
fi
echo "run_clang_tidy: no findings in ${#files[@]} files"
