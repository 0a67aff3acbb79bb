#!/usr/bin/env bash
# Run one developer task on each selected CPython version, each in its own
# environment, and end with one summary line per version:
#   tools/each-version.sh [--newest] TASK
# TASK is one of tools/task.sh's tasks (test, fuzz, soak, asan, valgrind,
# bench, demo, docs-images, wheels) or `setup` (only the environment).
# Versions: every supported one found, or the newest with --newest;
# PYVERSION=3.12 (or "3.9 3.12") or PYTHON=/path/to/python restricts it
# (tools/find-python.sh). For each version, tools/setup.sh brings .venv/X.Y
# up to date, then the task runs with PYVERSION and MODESIFT_VENV set. A
# version whose set-up or build fails is reported as such and the others
# still run. Output goes to the terminal and to build/logs/X.Y/TASK.log.
# Exit status: 0 only when every version succeeded.
set -uo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
# shellcheck source=tools/versions.sh
source tools/versions.sh

mode=--select
if [[ "${1:-}" == --newest ]]; then mode=--newest; shift; fi
[[ $# -eq 1 ]] || { echo "usage: $0 [--newest] TASK" >&2; exit 2; }
task=$1

selected=$("$ROOT/tools/find-python.sh" "$mode") || exit 1

summary=()
failed=0
# The list is read on its own descriptor, so that no task can swallow it from stdin.
while read -r v interpreter <&3; do
  [[ -n "$v" ]] || continue
  logs="build/logs/$v"
  mkdir -p "$logs"
  printf '\n===== %s on CPython %s (%s) =====\n' "$task" "$v" "$interpreter"
  start=$SECONDS
  if ! bash tools/setup.sh "$v" "$interpreter" 2>&1 | tee "$logs/setup.log"; then
    if [[ -f "$logs/pip-install.log" ]] && grep -q 'pip install . failed' "$logs/setup.log"; then
      summary+=("$v: build failed (see $logs/pip-install.log)")
    else
      summary+=("$v: set-up failed (see $logs/setup.log)")
    fi
    failed=1
    continue
  fi
  [[ "$task" == setup ]] && { summary+=("$v: environment ready in .venv/$v"); continue; }

  log="$logs/$task.log"
  PYVERSION=$v MODESIFT_VENV=$(modesift_venv "$v") bash tools/task.sh "$task" 2>&1 | tee "$log"
  status=${PIPESTATUS[0]}
  took=$((SECONDS - start))
  # pytest's closing line, e.g. "==== 1116 passed, 4 skipped in 160.23s (0:02:40) ====".
  counts=$(grep -E '^=+ .*\b(passed|failed|error|errors|skipped|deselected|no tests ran)\b.* in [0-9.]+s' "$log" \
             | tail -n 1 | sed -E 's/^=+ //; s/ in ([0-9.]+)s.*$/ in \1/')
  if [[ -n "$counts" ]]; then
    secs=${counts##* in }
    line="$v: ${counts% in *} in $(printf '%.0f' "$secs") s"
    [[ $status -eq 0 ]] || line+=" (exit $status; see $log)"
  elif [[ $status -eq 0 ]]; then
    line="$v: $task ok in $took s"
  else
    line="$v: $task failed (exit $status; see $log)"
  fi
  [[ $status -eq 0 ]] || failed=1
  summary+=("$line")
done 3<<<"$selected"

printf '\n===== %s: summary =====\n' "$task"
printf '%s\n' "${summary[@]}"
exit "$failed"
