#!/usr/bin/env bash
# Create or refresh the development environment of one CPython version:
#   tools/setup.sh [--venv DIR] [--deps-only] X.Y [INTERPRETER]
# in .venv/X.Y/ (see tools/common.sh for the layout), or DIR:
#   1. a virtual environment of CPython X.Y (INTERPRETER, else
#      tools/find-python.sh X.Y picks it);
#   2. every pinned dependency, from constraints/X.Y.txt only: the
#      requirements of pyproject.toml that tools/deps.py lists (skipped when
#      the constraints and that list are unchanged);
#   3. the module itself, `pip install --no-build-isolation .`, built
#      incrementally in build/<wheel tag>/ (skipped when src/, modesift_tools/, stubs/,
#      CMakeLists.txt, python-versions.txt and pyproject.toml are unchanged);
#      the build log is build/logs/X.Y/pip-install.log.
# `make setup` runs it for every version found (tools/each-version.sh);
# tools/refleak.sh makes the debug interpreter's environment with steps 1
# and 2 only (--deps-only), as it builds the module there itself.
#
# Environment:
#   PYTHON=/path/to/python      interpreter used to create the environment
#   MODESIFT_WERROR=1           build with -Werror
#   MODESIFT_PUBLIC_METHOD_LOOKUP=1  build the public method lookup (PyObject_GetAttr)
#                               even where the interpreter exports its own
#   MODESIFT_SETUP_FORCE=1      redo steps 2 and 3 regardless of the stamps
set -euo pipefail

# shellcheck source=tools/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$ROOT"

usage() { echo "usage: $0 [--venv DIR] [--deps-only] X.Y [INTERPRETER]" >&2; exit 2; }
VENV= deps_only=
while [[ $# -gt 0 ]]; do
  case "$1" in
    --venv) [[ $# -ge 2 ]] || usage; VENV=$2; shift 2 ;;
    --deps-only) deps_only=1; shift ;;
    -*) usage ;;
    *) break ;;
  esac
done
[[ $# -ge 1 ]] || usage
V=$1
[[ -n "$VENV" ]] || VENV=$(modesift_venv "$V")
VPY="$VENV/bin/python"
CONSTRAINTS="constraints/$V.txt"
DEPS_STAMP="$VENV/.modesift-deps.stamp"
MODULE_STAMP="$VENV/.modesift-module.stamp"
LOG_DIR="$ROOT/build/logs/$V"

say() { printf '[setup %s] %s\n' "$V" "$*"; }
die() { printf '[setup %s] error: %s\n' "$V" "$*" >&2; exit 1; }

# sha256 of stdin, hex only.
digest() { sha256sum | cut -d' ' -f1; }

# Content digest of the given files and directories (missing ones are skipped,
# but their absence is part of the digest).
tree_digest() {
  local p
  for p in "$@"; do
    if [[ -d "$p" ]]; then
      find "$p" -type f ! -path '*/__pycache__/*' ! -name '*.pyc' -print0 \
        | LC_ALL=C sort -z | xargs -0 -r sha256sum
    elif [[ -f "$p" ]]; then
      sha256sum "$p"
    else
      printf 'absent %s\n' "$p"
    fi
  done | digest
}

werror=$(modesift_on_off MODESIFT_WERROR)
public_lookup=$(modesift_on_off MODESIFT_PUBLIC_METHOD_LOOKUP)

[[ -f "$CONSTRAINTS" ]] || die "$CONSTRAINTS is missing (tools/update-constraints.sh $V makes it)"

# The single environment of earlier checkouts lived in .venv itself.
if [[ -f "$ROOT/.venv/pyvenv.cfg" ]]; then
  say "removing the old single environment in .venv (environments now live in .venv/X.Y/)"
  rm -rf "$ROOT/.venv"
fi

# --- 1. virtual environment -------------------------------------------------
if [[ "$(modesift_venv_version "$VENV" 2>/dev/null)" != "$V" ]]; then
  base_py=${2:-}
  [[ -n "$base_py" ]] || base_py=$("$ROOT/tools/find-python.sh" "$V") || exit 1
  [[ "$base_py" != sid-chroot:* ]] \
    || die "CPython $V is in the Debian unstable chroot only: make setup PYVERSION=$V (or tools/sid-chroot.sh run bash tools/setup.sh $V)"
  say "creating ${VENV#"$ROOT/"} with $base_py"
  rm -rf "$VENV"
  mkdir -p "$(dirname "$VENV")"
  "$base_py" -m venv "$VENV"
fi

# --- 2. pinned dependencies -------------------------------------------------
py_id=$("$VPY" -c 'import sys; print(sys.version)')
mapfile -t requirements < <("$VPY" tools/deps.py)
[[ ${#requirements[@]} -gt 0 ]] || die "tools/deps.py listed no requirements"
deps_key=$( { cat "$CONSTRAINTS"; printf '%s\n' "${requirements[@]}" "$py_id"; } | digest)

if [[ "${MODESIFT_SETUP_FORCE:-}" == 1 || "$(cat "$DEPS_STAMP" 2>/dev/null)" != "$deps_key" ]]; then
  rm -f "$DEPS_STAMP" "$MODULE_STAMP"
  say "installing pinned dependencies ($CONSTRAINTS)"
  # pip itself first, at its pinned version; nothing is upgraded beyond the pins.
  "$VPY" -m pip install --disable-pip-version-check -q -c "$CONSTRAINTS" pip
  "$VPY" -m pip install --disable-pip-version-check -q --only-binary=:all: \
    -c "$CONSTRAINTS" "${requirements[@]}"
  # Every installed distribution must carry an exact pin.
  unpinned=$("$VPY" -m pip freeze --disable-pip-version-check --all --exclude-editable \
    | sed -e 's/==.*//' -e '/ @ /d' | tr 'A-Z_.' 'a-z--' \
    | grep -vxF -f <(sed -e 's/#.*//' -e 's/[[:space:]]//g' -e '/^$/d' -e 's/==.*//' "$CONSTRAINTS" \
                      | tr 'A-Z_.' 'a-z--') \
    | grep -vx -e setuptools -e modesift || true)
  if [[ -n "$unpinned" ]]; then
    die "installed but not pinned in $CONSTRAINTS: ${unpinned//$'\n'/ }"
  fi
  printf '%s\n' "$deps_key" >"$DEPS_STAMP"
fi

# --- 3. the module ----------------------------------------------------------
[[ -z "$deps_only" ]] || exit 0
module_key=$( { printf '%s\n' "$deps_key" "werror=$werror" "public_lookup=$public_lookup"; \
                tree_digest src modesift_tools stubs CMakeLists.txt python-versions.txt pyproject.toml; } | digest)
ext_suffix=$(modesift_ext_suffix "$VPY")
purelib=$("$VPY" -c 'import sysconfig; print(sysconfig.get_paths()["platlib"])')
installed_so="$purelib/modesift$ext_suffix"

if [[ "${MODESIFT_SETUP_FORCE:-}" == 1 || ! -f "$installed_so" \
      || "$(cat "$MODULE_STAMP" 2>/dev/null)" != "$module_key" ]]; then
  rm -f "$MODULE_STAMP"
  mkdir -p "$LOG_DIR"
  log="$LOG_DIR/pip-install.log"
  rel_log="build/logs/$V/pip-install.log"
  say "building and installing modesift (log: $rel_log)"
  # The venv's cmake and ninja (pinned) come first on PATH.
  if ! PATH="$VENV/bin:$PATH" "$VPY" -m pip install --disable-pip-version-check -v \
        --no-build-isolation --no-deps \
        --config-settings=cmake.define.MODESIFT_WERROR="$werror" \
        --config-settings=cmake.define.MODESIFT_PUBLIC_METHOD_LOOKUP="$public_lookup" \
        --config-settings=build.verbose=true \
        . >"$log" 2>&1; then
    if grep -E ': (fatal )?error: ' "$log" >/dev/null; then
      grep -E -A6 ': (fatal )?error: ' "$log" | head -n 120 >&2
    elif grep -F 'CMake Error' "$log" >/dev/null; then
      grep -F -A4 'CMake Error' "$log" | head -n 40 >&2
    else
      tail -n 80 "$log" >&2
    fi
    die "pip install . failed (full log: $rel_log)"
  fi
  if grep -E ': warning: ' "$log" >/dev/null; then
    say "compiler warnings (the build must be warning-free):"
    grep -E -A3 ': warning: ' "$log" >&2
  fi
  # The dependencies declared in pyproject.toml must all be satisfied.
  "$VPY" -m pip check --disable-pip-version-check >/dev/null \
    || { "$VPY" -m pip check --disable-pip-version-check >&2; die "pip check failed"; }
  printf '%s\n' "$module_key" >"$MODULE_STAMP"
fi

# The tests import modesift_tools from this checkout (its Python sources as
# they are now); its compiled engine is this version's build, linked in
# beside them. Each version's file has its own suffix, so the seven coexist.
engine="_sift$ext_suffix"
ln -sfn "$(realpath -m --relative-to="$ROOT/modesift_tools" "$purelib/modesift_tools/$engine")" \
  "$ROOT/modesift_tools/$engine"
