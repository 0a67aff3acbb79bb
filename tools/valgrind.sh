#!/usr/bin/env bash
# Run a representative script under valgrind memcheck (skipped if valgrind is absent):
#   tools/valgrind.sh [script.py [args...]]
# Default script: examples/demo.py if present, else a bare import of modesift.
# Exits non-zero (99) on any unsuppressed memcheck error; see tools/valgrind.supp.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
VPY="$ROOT/.venv/bin/python"

if ! command -v valgrind >/dev/null 2>&1; then
  echo "[valgrind] valgrind is not installed; skipping (apt-get install valgrind)"
  exit 0
fi

if [[ $# -gt 0 ]]; then
  cmd=("$VPY" "$@")
elif [[ -f examples/demo.py ]]; then
  cmd=("$VPY" examples/demo.py)
else
  cmd=("$VPY" -c 'import modesift; print(modesift)')
fi

export PYTHONMALLOC=malloc
export MPLBACKEND="${MPLBACKEND:-Agg}"
echo "[valgrind] ${cmd[*]}"
exec valgrind --tool=memcheck --error-exitcode=99 --errors-for-leak-kinds=none \
  --suppressions="$ROOT/tools/valgrind.supp" --track-origins=yes --num-callers=30 "${cmd[@]}"
