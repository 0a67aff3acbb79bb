#!/usr/bin/env bash
# Build the wheel of one version and repair it to a manylinux tag:
#   PYVERSION=3.12 tools/build-wheel.sh OUT_DIR        (make wheels: every version, into dist/)
# The environment is $MODESIFT_VENV, else .venv/$PYVERSION: its pinned build
# backend, cmake and ninja build the wheel (`pip wheel --no-deps
# --no-build-isolation .`) in build/X.Y/wheel (MODESIFT_WHEEL_BUILD_DIR
# overrides), and its auditwheel retags it. The module needs nothing but libc
# and the engine (modesift_tools._sift) libc, libm and the C++ runtime, all
# at old symbol versions, so nothing is vendored: a wheel that needs another
# library, or a tag newer than manylinux_2_28, or carries libraries of its
# own, is refused. For 3.14 and 3.15 this runs in the Debian
# unstable chroot (tools/each-version.sh), whose newer glibc does not change
# that. The repaired wheel's path is printed last.
set -euo pipefail

# shellcheck source=tools/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$ROOT"

[[ $# -eq 1 ]] || { echo "usage: $0 OUT_DIR" >&2; exit 2; }
out=$1
[[ "$out" == /* ]] || out="$ROOT/$out"
VENV=$(modesift_current_venv)
VPY="$VENV/bin/python"
v=$(modesift_venv_version "$VENV")
build_dir=${MODESIFT_WHEEL_BUILD_DIR:-$ROOT/build/$v/wheel}
raw="$build_dir/raw"

rm -rf "$raw"
mkdir -p "$raw" "$out"
PATH="$VENV/bin:$PATH" "$VPY" -m pip wheel --disable-pip-version-check -q \
  --no-deps --no-build-isolation --config-settings=build-dir="$build_dir/tree" -w "$raw" .
wheels=("$raw"/modesift-*.whl)
[[ ${#wheels[@]} -eq 1 && -f "${wheels[0]}" ]] || { echo "error: expected one wheel in $raw" >&2; exit 1; }

"$VENV/bin/auditwheel" show "${wheels[0]}" | tee "$build_dir/auditwheel-show.txt"
# "... system-provided shared libraries: libc.so.6 with versions {...}"
"$VPY" - "$build_dir/auditwheel-show.txt" <<'PY'
import re, sys
text = " ".join(open(sys.argv[1]).read().split())
libs = set(re.findall(r"(\S+\.so[.0-9]*) with versions", text))
allowed = {"libc.so.6", "libm.so.6", "libstdc++.so.6", "libgcc_s.so.1"}
if "libc.so.6" not in libs or not libs <= allowed:
    sys.exit("error: the wheel should need libc, libm and the C++ runtime only; auditwheel names %s"
             % (sorted(libs) or "none"))
PY
# An earlier wheel of the same version would be ambiguous beside the new one.
tag=$(basename "${wheels[0]}" | cut -d- -f3-4)
rm -f "$out"/modesift-*-"$tag"-*.whl
PATH="$VENV/bin:$PATH" "$VENV/bin/auditwheel" repair -w "$out" "${wheels[0]}"
repaired=("$out"/modesift-*-"$tag"-manylinux*.whl)
[[ ${#repaired[@]} -eq 1 && -f "${repaired[0]}" ]] \
  || { echo "error: auditwheel left no manylinux wheel for $tag in $out" >&2; exit 1; }
for tag in $(basename "${repaired[0]}" .whl | cut -d- -f5 | tr . ' '); do
  case "$tag" in
    manylinux1_*|manylinux2010_*|manylinux2014_*) ;;   # the aliases of 2_5, 2_12 and 2_17
    manylinux_2_*)
      glibc_minor=${tag#manylinux_2_}; glibc_minor=${glibc_minor%%_*}
      [[ $glibc_minor -le 28 ]] || { echo "error: $tag is newer than manylinux_2_28" >&2; exit 1; } ;;
    *) echo "error: $tag is not a manylinux tag" >&2; exit 1 ;;
  esac
done
if "$VPY" -m zipfile -l "${repaired[0]}" | grep '\.libs/' >/dev/null; then  # all read: no SIGPIPE under pipefail
  echo "error: ${repaired[0]} vendors shared libraries; it should link only the system's" >&2
  exit 1
fi
echo "[wheel] ${repaired[0]}"
