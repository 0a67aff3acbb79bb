#!/usr/bin/env bash
# Run a representative script under valgrind memcheck and report what it
# finds in the module's own code (skipped if valgrind is absent):
#   tools/valgrind.sh [script.py [args...]]
# Default script: tests/reliability/valgrind_workload.py (every path of the
# reliability table, the real libraries' main paths and failures, generated
# calls, threads).
#
# The environment is $MODESIFT_VENV, else .venv/$PYVERSION (make valgrind
# sets them per version).
# The module under test is a RelWithDebInfo build in build/X.Y/valgrind, put
# ahead of the installed (stripped) one, so that its frames show function and
# line; MODESIFT_VALGRIND_INSTALLED=1 checks the installed module instead.
# Memory errors and definite leaks are reported (tools/valgrind.supp hides
# the known ones of the interpreter and the libraries); the full log is
# build/X.Y/valgrind/memcheck.log.
# Exit status: 99 if any report has a frame of the module's own code,
# otherwise the script's own status.
set -euo pipefail

# shellcheck source=tools/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$ROOT"
VENV=$(modesift_current_venv)
VPY="$VENV/bin/python"
OUT="$ROOT/build/$(modesift_venv_version "$VENV")/valgrind"

if ! command -v valgrind >/dev/null 2>&1; then
  echo "[valgrind] valgrind is not installed; skipping (apt-get install valgrind)"
  exit 0
fi

if [[ $# -gt 0 ]]; then
  cmd=("$VPY" "$@")
else
  cmd=("$VPY" tests/reliability/valgrind_workload.py)
fi

mkdir -p "$OUT"
if [[ "${MODESIFT_VALGRIND_INSTALLED:-}" != 1 ]]; then
  bash "$ROOT/tools/build-variant.sh" "$OUT" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  export PYTHONPATH="$OUT${PYTHONPATH:+:$PYTHONPATH}"
fi
"$VPY" -c 'import modesift; print("[valgrind] module:", modesift.__file__)'

export PYTHONMALLOC=malloc
export MPLBACKEND="${MPLBACKEND:-Agg}"
log="$OUT/memcheck.log"
echo "[valgrind] ${cmd[*]}"
status=0
valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite \
  --errors-for-leak-kinds=definite --suppressions="$ROOT/tools/valgrind.supp" \
  --track-origins=yes --num-callers=40 --log-file="$log" "${cmd[@]}" || status=$?

# One record per report: its heading and every frame under it (the stacks of
# the access, of the block's allocation and of its release). A record is the
# module's when one of those frames is in the module's code or binary.
"$VPY" - "$log" "$status" <<'PY'
import re
import sys

log, status = sys.argv[1], int(sys.argv[2])
records, current = [], None
for line in open(log, errors="replace"):
    body = re.sub(r"^==\d+== ?", "", line.rstrip("\n"))
    if not body:
        current = None
    elif re.match(r"\s+(at|by) 0x", body):
        if current is not None:
            current["frames"].append(body.strip())
    elif re.match(r"(Invalid|Mismatched|Conditional|Use of uninit|Syscall param|Source and dest|"
                  r"Argument|Jump to|Process terminating)", body) or "definitely lost in loss record" in body:
        current = {"head": body, "frames": []}
        records.append(current)
    elif current is not None and re.match(r" ?(Address|Block was|Uninitialised value)", body):
        current["frames"].append(body.strip())
summary = re.findall(r"ERROR SUMMARY: (\d+) errors from (\d+) contexts", open(log, errors="replace").read())


def kind(head):
    return "definite leak" if "definitely lost" in head else head.split(" of size")[0].split(" at ")[0]


mine = [r for r in records if any("modesift" in f for f in r["frames"])]
print("[valgrind] reports: %d (%s)" % (len(records), ", ".join(
    "%s: %d" % (k, sum(kind(r["head"]) == k for r in records))
    for k in sorted({kind(r["head"]) for r in records})) or "none"))
print("[valgrind] reports with a frame of the module's own code: %d" % len(mine))
for r in mine:
    print("  " + r["head"])
    for f in r["frames"][:12]:
        print("      " + f)
if summary:
    print("[valgrind] valgrind's error summary: %s errors from %s contexts" % summary[-1])
print("[valgrind] script exit status: %d; log: %s" % (status, log))
sys.exit(99 if mine else status)
PY
