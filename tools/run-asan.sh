#!/usr/bin/env bash
# Run a command against the ASan/UBSan build of the module in build/X.Y/asan
# (X.Y: $PYVERSION, the environment: $MODESIFT_VENV, else .venv/X.Y):
#   PYVERSION=3.9 tools/run-asan.sh python -m pytest -ra tests
# The interpreter is not instrumented, so the ASan runtime is preloaded; the
# sanitized module shadows the installed one through PYTHONPATH.
set -euo pipefail

# shellcheck source=tools/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$ROOT"
VENV=$(modesift_current_venv)
ASAN_DIR="$ROOT/build/$(modesift_venv_version "$VENV")/asan"

cache="$ASAN_DIR/CMakeCache.txt"
[[ -f "$cache" ]] || { echo "error: no sanitizer build in $ASAN_DIR (run: make asan PYVERSION=$(modesift_venv_version "$VENV"))" >&2; exit 1; }
cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$cache")
libasan=$("${cxx:-c++}" -print-file-name=libasan.so)
[[ "$libasan" == /* && -e "$libasan" ]] \
  || { echo "error: cannot locate libasan.so for ${cxx:-c++}" >&2; exit 1; }

# libstdc++ is preloaded with it: the interpreter binary is plain C, so when
# ASan starts it finds no real __cxa_throw to wrap, and the first C++
# exception thrown by a library (Matplotlib's pybind11 extensions, e.g. on
# importing its Tk backend) then stops the process in an ASan CHECK.
libstdcxx=$("${cxx:-c++}" -print-file-name=libstdc++.so)
[[ "$libstdcxx" == /* && -e "$libstdcxx" ]] \
  || { echo "error: cannot locate libstdc++.so for ${cxx:-c++}" >&2; exit 1; }

export LD_PRELOAD="$libasan:$libstdcxx${LD_PRELOAD:+:$LD_PRELOAD}"
# With leak detection asked for, allocation stacks are unwound in full (see
# tools/lsan.supp); later options in ASAN_OPTIONS still win.
unwind=
if [[ "${ASAN_OPTIONS:-}" == *detect_leaks=1* ]]; then unwind=fast_unwind_on_malloc=0; fi
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=0:halt_on_error=1:detect_stack_use_after_return=0${unwind:+:$unwind}${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$ROOT/tools/ubsan.supp${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$ROOT/tools/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
# Route Python object allocations through malloc so ASan sees them.
export PYTHONMALLOC=malloc
export PYTHONPATH="$ASAN_DIR${PYTHONPATH:+:$PYTHONPATH}"
# The engine is a submodule of modesift_tools: tests/conftest.py puts this
# folder first on the package's path.
export MODESIFT_ENGINE_DIR="$ASAN_DIR"

# Make sure the sanitized module and engine are the ones that get imported.
"$VENV/bin/python" - "$ASAN_DIR" <<'PY'
import os, sys
import modesift
import modesift_tools
modesift_tools.__path__.insert(0, sys.argv[1])
from modesift_tools import _sift
for loaded in (modesift, _sift):
    where = os.path.dirname(os.path.realpath(loaded.__file__))
    if where != os.path.realpath(sys.argv[1]):
        sys.exit("error: imported %s, not the sanitizer build in %s" % (loaded.__file__, sys.argv[1]))
    print("[asan] using", loaded.__file__)
PY

cmd=("$@")
[[ "${cmd[0]:-}" == python ]] && cmd[0]="$VENV/bin/python"
# From 3.12 the interpreter bounds C recursion by a count (10,000 calls on
# 3.13) sized for ordinary frames; the sanitizer's red zones make the module's
# frames several times larger, so the recursion tests would overflow an 8 MiB
# stack before the count runs out. Threads take the same limit as their size.
ulimit -s $((256 * 1024)) 2>/dev/null || echo "[asan] could not raise the stack limit; deep recursion may overflow" >&2
exec "${cmd[@]}"
