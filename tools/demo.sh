#!/usr/bin/env bash
# Sets up, builds and runs the range-plan program: it plans a resource of SIZE bytes
# in THREADS ranges, stores the plan in a state file, loads it back and prints it.
# (The main job is tools/wkget_demo.sh.)
#   tools/demo.sh [SIZE] [THREADS]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$ROOT/tools/setup.sh"
SCRATCH="$(mktemp -d)"
trap 'rm -rf "$SCRATCH"' EXIT
"$ROOT/build/src/app/wkplan" "${1:-5368709120}" "${2:-5}" "$SCRATCH/settings.ini"
echo "--- the state file as stored ---"
cat "$SCRATCH/settings.ini"
