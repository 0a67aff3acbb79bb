#!/usr/bin/env bash
# `make refleak`: the module and the engine built for CPython's debug
# interpreter, every path of the four functions and the engine's functions
# driven in repeated rounds (tools/refleak.py), failing
# when the interpreter's reference total or allocated blocks keep growing.
#   PYVERSION=3.14 tools/refleak.sh
# Needs python3.Y-dbg (or python3.Yd), e.g. Debian's python3.14-dbg. Its
# environment is .venv/X.Yd/ (tools/setup.sh: everything constraints/X.Y.txt pins);
# the build is build/X.Y/debug/. Without a debug interpreter it says so and
# does nothing.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
# shellcheck source=tools/common.sh
source tools/common.sh

: "${PYVERSION:?PYVERSION must name the version}"
V=$PYVERSION
say() { printf '[refleak %s] %s\n' "$V" "$*"; }

dbg=
for candidate in "python$V-dbg" "python${V}d"; do
  if command -v "$candidate" >/dev/null \
     && "$candidate" -c 'import sys; sys.exit(not hasattr(sys, "gettotalrefcount"))' 2>/dev/null; then
    dbg=$(command -v "$candidate"); break
  fi
done
if [[ -z "$dbg" ]]; then
  say "no debug interpreter (python$V-dbg) on this machine: nothing measured"
  exit 0
fi

VENV="$ROOT/.venv/${V}d"
# Made and kept up to date as every environment is; the module is built below.
bash tools/setup.sh --venv "$VENV" --deps-only "$V" "$dbg"

# Debian's debug include folder holds the debug pyconfig.h and, for every
# other header, a symlink into the release folder; GCC would resolve a
# system header's own includes from the symlink's target and so take the
# release pyconfig.h (no Py_DEBUG). -fno-canonical-system-headers keeps the
# path as it was found.
build="$ROOT/build/$V/debug"
MODESIFT_VENV=$VENV PYVERSION=$V bash tools/build-variant.sh "$build" \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-fno-canonical-system-headers >/dev/null
so=$(ls "$build"/modesift*.so)
# grep reads all of nm's output: with -q it would stop at the first match,
# and nm, cut off, would fail the pipeline (pipefail).
if ! nm "$so" | grep _Py_INCREF_IncRefTotal >/dev/null; then
  say "error: $so was not compiled with Py_DEBUG (no _Py_INCREF_IncRefTotal)"
  exit 1
fi
say "debug build: $so"
# The control module, built the same way.
ext=$("$VENV/bin/python" -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))')
include=$("$VENV/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["include"])')
cc -shared -fPIC -g -O0 -Wall -Wextra -Werror -fno-canonical-system-headers -I"$include" \
  -o "$build/refleak_control$ext" tools/refleak_control.c

run() { MPLBACKEND=Agg PYTHONPATH="$build" MODESIFT_ENGINE_DIR="$build" "$VENV/bin/python" -u tools/refleak.py "$@"; }

# The driver must see a leak: a control that keeps one object per call fails.
if run --control-leak >"$build/control.log" 2>&1; then
  cat "$build/control.log"
  say "error: the deliberately leaking control passed: the driver measures nothing"
  exit 1
fi
say "the leaking control fails, as it must:"
grep -E '^FAIL' "$build/control.log" | sed 's/^/  control: /'
run
