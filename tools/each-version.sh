#!/usr/bin/env bash
# Run one developer task on each selected CPython version, each in its own
# environment, and end with one summary line per version:
#   tools/each-version.sh TASK
# TASK is one of tools/task.sh's tasks (`tools/task.sh --help`). Versions:
# every supported one found, or the newest for the tasks that say so;
# PYVERSION=3.12 (or "3.9 3.12") or PYTHON=/path/to/python restricts it
# (tools/find-python.sh). For each version, tools/setup.sh brings .venv/X.Y
# up to date, then the task runs with PYVERSION and MODESIFT_VENV set; a
# version that only the Debian unstable chroot provides (tools/sid-chroot.sh)
# does both inside it, in this checkout at the same path. A version whose
# set-up or build fails is reported as such and the others still run.
#
# Several versions run side by side, at most MODESIFT_JOBS at a time
# (default: the cores available, as `nproc` counts them); then each one's
# output goes only to its log, build/logs/X.Y/TASK.log, and a line marks its
# end. One at a time, the output goes to the terminal as well. A test that
# hangs fails by name (pytest-timeout, pyproject.toml); the test task of a
# version is stopped after MODESIFT_TEST_TIMEOUT seconds (2700), for a hang
# the per-test timer cannot break (in C code).
# Exit status: 0 only when every version succeeded.
set -uo pipefail

# shellcheck source=tools/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$ROOT"

[[ $# -eq 1 ]] || { echo "usage: $0 TASK" >&2; exit 2; }
task=$1
scope=$(bash tools/task.sh --scope "$task") || exit 2

mode=--select
[[ "$scope" == newest ]] && mode=--newest
selected=$("$ROOT/tools/find-python.sh" "$mode") || exit 1
mapfile -t rows < <(grep -v '^$' <<<"$selected")

jobs=${MODESIFT_JOBS:-$(nproc)}
test_limit=${MODESIFT_TEST_TIMEOUT:-2700}
[[ "$test_limit" =~ ^[1-9][0-9]*$ ]] || { echo "error: MODESIFT_TEST_TIMEOUT=$test_limit is not a positive number of seconds" >&2; exit 2; }
[[ "$jobs" =~ ^[1-9][0-9]*$ ]] || { echo "error: MODESIFT_JOBS=$jobs is not a positive number" >&2; exit 2; }
[[ $jobs -le ${#rows[@]} ]] || jobs=${#rows[@]}

# one_version X.Y INTERPRETER: set up, run the task, and leave the version's
# summary line in build/logs/X.Y/TASK.summary.
one_version() {
  local v=$1 interpreter=$2 logs="build/logs/$1" wrap=() start=$SECONDS
  local log="build/logs/$1/$task.log" result="build/logs/$1/$task.summary"
  mkdir -p "$logs"
  rm -f "$result"
  # "sid-chroot:/usr/bin/python3.Y" (tools/find-python.sh): both steps run in the chroot.
  if [[ "$interpreter" == sid-chroot:* ]]; then
    wrap=(bash tools/sid-chroot.sh run)
    interpreter=${interpreter#sid-chroot:}
  fi
  printf '\n===== %s on CPython %s (%s%s) =====\n' "$task" "$v" "$interpreter" \
    "${wrap[*]:+, in the Debian unstable chroot}"
  if ! "${wrap[@]}" bash tools/setup.sh "$v" "$interpreter" 2>&1 | tee "$logs/setup.log"; then
    if [[ -f "$logs/pip-install.log" ]] && grep -q 'pip install . failed' "$logs/setup.log"; then
      echo "$v: build failed (see $logs/pip-install.log)" >"$result"
    else
      echo "$v: set-up failed (see $logs/setup.log)" >"$result"
    fi
    return 1
  fi
  [[ "$task" == setup ]] && { echo "$v: environment ready in .venv/$v" >"$result"; return 0; }

  # A test run that hangs where pytest-timeout cannot stop it ends, and says
  # so, instead of using up CI's time.
  local limit=()
  [[ "$task" == test ]] && limit=(timeout -k 30 "$test_limit")
  PYVERSION=$v MODESIFT_VENV=$(modesift_venv "$v") "${limit[@]}" "${wrap[@]}" bash tools/task.sh "$task" 2>&1 | tee "$log"
  local status=${PIPESTATUS[0]} took=$((SECONDS - start)) counts line
  if [[ ${#limit[@]} -gt 0 && ( $status -eq 124 || $status -eq 137 ) ]]; then
    echo "$v: $task timed out after $test_limit s (MODESIFT_TEST_TIMEOUT; see $log)" >"$result"
    # pytest's progress line there names the file it hung in.
    grep -v '^[[:space:]]*$' "$log" 2>/dev/null | tail -n 1 | sed 's/^/    last output: /' >>"$result"
    return "$status"
  fi
  # pytest's closing line, e.g. "==== 1116 passed, 4 skipped in 160.23s (0:02:40) ====".
  counts=$(grep -E '^(=+ )?[0-9a-z ,]*\b(passed|failed|error|errors|skipped|deselected|no tests ran)\b.* in [0-9.]+s' "$log" \
             | tail -n 1 | sed -E 's/^=+ //; s/ in ([0-9.]+)s.*$/ in \1/')
  if [[ -n "$counts" ]]; then
    line="$v: ${counts% in *} in $(printf '%.0f' "${counts##* in }") s"
    [[ $status -eq 0 ]] || line+=" (exit $status; see $log)"
  elif [[ $status -eq 0 ]]; then
    line="$v: $task ok in $took s"
  else
    line="$v: $task failed (exit $status; see $log)"
  fi
  echo "$line" >"$result"
  # What failed, under the line: pytest's short summary (-ra) and the refleak
  # driver's verdicts, so that a log-less console (CI) still names the cause.
  if [[ $status -ne 0 ]]; then
    grep -E '^(FAILED|ERROR) |^FAIL |^refleak: |^\[refleak [0-9.]+\] error' "$log" 2>/dev/null \
      | head -n 20 | sed 's/^/    /' >>"$result"
  fi
  return "$status"
}

failed=0
if [[ $jobs -le 1 ]]; then
  for row in "${rows[@]}"; do
    read -r v interpreter <<<"$row"
    one_version "$v" "$interpreter" || failed=1
  done
else
  echo "[each-version] $task on ${#rows[@]} versions, up to $jobs side by side; logs in build/logs/X.Y/"
  running=0
  for row in "${rows[@]}"; do
    if [[ $running -ge $jobs ]]; then
      wait -n || failed=1
      running=$((running - 1))
    fi
    read -r v interpreter <<<"$row"
    mkdir -p "build/logs/$v"
    # stdin from /dev/null: a task run in the background must not wait on the terminal.
    ( one_version "$v" "$interpreter" >"build/logs/$v/$task.out" 2>&1 </dev/null; status=$?
      echo "[each-version] $(cat "build/logs/$v/$task.summary" 2>/dev/null || echo "$v: no summary (see build/logs/$v/$task.out)")"
      exit "$status" ) &
    running=$((running + 1))
  done
  while [[ $running -gt 0 ]]; do
    wait -n || failed=1
    running=$((running - 1))
  done
fi

printf '\n===== %s: summary =====\n' "$task"
for row in "${rows[@]}"; do
  read -r v _ <<<"$row"
  cat "build/logs/$v/$task.summary" 2>/dev/null || { echo "$v: no summary (see build/logs/$v/)"; failed=1; }
done
exit "$failed"
