#!/usr/bin/env bash
# Regenerate the pinned constraint sets, constraints/<X.Y>.txt:
#   tools/update-constraints.sh [--keep] [X.Y ...]   (default: every supported version)
# For each version: resolve the newest releases of every requirement of
# pyproject.toml (tools/deps.py lists them) that install on that CPython from
# wheels (subject to pin_caps below), in a throw-away venv, check that the set is consistent
# (`pip check`) and that Matplotlib imports without a warning, and write
# `pip freeze` of it. --keep holds every package already pinned at its pin and
# resolves only the ones that are new (e.g. after adding one to pyproject.toml).
# Review the diff by hand before committing.
set -euo pipefail

# shellcheck source=tools/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$ROOT"

# pin_caps X.Y: upper bounds applied only when regenerating that version's
# constraints; everything else resolves to the newest release that installs
# on CPython X.Y from wheels.
pin_caps() {
  case "$1" in
    3.9)
      # numpy: stay on the 1.26 series (numpy 2.0.2 also supports 3.9; lift
      #        this cap deliberately, as 2.x changes scalar reprs and promotion).
      # pyparsing: 3.3 deprecates the camelCase API that matplotlib 3.9 (the
      #        last matplotlib for 3.9) still uses, so every matplotlib import warns.
      printf '%s\n' "numpy<2" "pyparsing<3.3" ;;
  esac
}

keep=0 held_flag=()
if [[ "${1:-}" == --keep ]]; then keep=1; held_flag=(--keep); shift; fi
versions=("$@")
[[ ${#versions[@]} -gt 0 ]] || versions=("${MODESIFT_PY_VERSIONS[@]}")

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p constraints

for v in "${versions[@]}"; do
  echo "[constraints] $v"
  base_py=$("$ROOT/tools/find-python.sh" "$v")
  if [[ "$base_py" == sid-chroot:* ]]; then
    # Resolved where that interpreter runs.
    bash tools/sid-chroot.sh run bash tools/update-constraints.sh "${held_flag[@]+"${held_flag[@]}"}" "$v"
    continue
  fi
  venv="$tmp/$v"
  "$base_py" -m venv "$venv"
  py="$venv/bin/python"
  out="constraints/$v.txt"
  pin_caps "$v" >"$tmp/caps-$v.txt"
  mapfile -t requirements < <("$py" tools/deps.py)
  held=()
  if [[ $keep == 1 && -f "$out" ]]; then
    held=(-c "$out")
    "$py" -m pip install --disable-pip-version-check -q -c "$out" pip
  else
    "$py" -m pip install --disable-pip-version-check -q --upgrade pip
  fi
  "$py" -m pip install --disable-pip-version-check -q --only-binary=:all: \
    -c "$tmp/caps-$v.txt" "${held[@]+"${held[@]}"}" "${requirements[@]}"
  "$py" -m pip check --disable-pip-version-check
  # A deprecation between two pinned releases (e.g. pyparsing and Matplotlib)
  # would make every import of the module warn: refuse such a set.
  MPLBACKEND=Agg "$py" -W error -c 'import matplotlib.pyplot, numpy, scipy.signal, PyEMD' \
    || { echo "[constraints] $v: importing the libraries warns or fails; add a cap in pin_caps" >&2; exit 1; }

  {
    echo "# Exact pins for the development environment (CPython $v, Linux x86_64, wheels only)."
    echo "# Used as \`pip install -c constraints/$v.txt ...\` by tools/setup.sh."
    echo "# Regenerate with tools/update-constraints.sh $v, then review the diff by hand."
    "$py" -m pip freeze --disable-pip-version-check --all --exclude-editable \
      | grep -v -i '^setuptools==' | LC_ALL=C sort -f
  } >"$out.new"
  mv "$out.new" "$out"
  echo "[constraints] wrote $out ($(grep -c '==' "$out") pins)"
done
