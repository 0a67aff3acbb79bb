#!/usr/bin/env bash
# Build a variant of the module with plain CMake (outside pip), incrementally.
#   tools/build-variant.sh BUILD_DIR [-DOPTION=VALUE ...]
# e.g. PYVERSION=3.12 tools/build-variant.sh build/3.12/variant-version -DMODESIFT_VERSION_TEXT=3.8
# The .so lands directly in BUILD_DIR; its absolute path is printed last.
# Builds for the environment $MODESIFT_VENV, else .venv/$PYVERSION, and
# expects tools/setup.sh to have made it (uses its python, cmake and ninja).
set -euo pipefail

# shellcheck source=tools/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$ROOT"

[[ $# -ge 1 ]] || { echo "usage: $0 BUILD_DIR [-DOPTION=VALUE ...]" >&2; exit 2; }
dir=$1; shift
[[ "$dir" == /* ]] || dir="$ROOT/$dir"

VENV=$(modesift_current_venv)
[[ -x "$VENV/bin/cmake" && -x "$VENV/bin/ninja" ]] \
  || { echo "error: $VENV has no cmake/ninja; run tools/setup.sh first" >&2; exit 1; }

werror=$(modesift_on_off MODESIFT_WERROR)

args=(-G Ninja
      "-DCMAKE_MAKE_PROGRAM=$VENV/bin/ninja"
      "-DPython_EXECUTABLE=$VENV/bin/python"
      "-DMODESIFT_WERROR=$werror"
      "$@")
args_file="$dir/.modesift-configure-args"
wanted=$(printf '%s\n' "${args[@]}")

# Configure only when the tree is new or the options changed; otherwise the
# build step re-runs CMake by itself when CMakeLists.txt or the source glob changes.
if [[ ! -f "$dir/CMakeCache.txt" || "$(cat "$args_file" 2>/dev/null)" != "$wanted" ]]; then
  rm -f "$args_file"
  if ! "$VENV/bin/cmake" -S "$ROOT" -B "$dir" "${args[@]}" >/dev/null; then
    echo "[variant] configure failed in $dir; retrying from an empty build tree" >&2
    rm -rf "$dir"
    "$VENV/bin/cmake" -S "$ROOT" -B "$dir" "${args[@]}" >/dev/null
  fi
  printf '%s\n' "$wanted" >"$args_file"
fi

"$VENV/bin/cmake" --build "$dir"

so="$dir/modesift$(modesift_ext_suffix "$VENV/bin/python")"
[[ -f "$so" ]] || { echo "error: the build left no $so" >&2; exit 1; }
echo "[variant] $so"
