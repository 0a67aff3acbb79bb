#!/usr/bin/env bash
# Regenerate the pinned constraint sets, constraints/<X.Y>.txt:
#   tools/update-constraints.sh [--keep] [X.Y ...]   (default: every supported version)
# For each version: resolve the newest releases of every package in
# tools/deps.sh that install on that CPython from wheels (subject to
# modesift_pin_caps), in a throw-away venv, check that the set is consistent
# (`pip check`) and that Matplotlib imports without a warning, and write
# `pip freeze` of it. --keep holds every package already pinned at its pin and
# resolves only the ones that are new (e.g. after adding one to tools/deps.sh).
# Review the diff by hand before committing.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
source tools/versions.sh
source tools/deps.sh

keep=0
if [[ "${1:-}" == --keep ]]; then keep=1; shift; fi
versions=("$@")
[[ ${#versions[@]} -gt 0 ]] || versions=("${MODESIFT_PY_VERSIONS[@]}")

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p constraints

for v in "${versions[@]}"; do
  echo "[constraints] $v"
  base_py=$("$ROOT/tools/find-python.sh" "$v")
  venv="$tmp/$v"
  "$base_py" -m venv "$venv"
  py="$venv/bin/python"
  out="constraints/$v.txt"
  modesift_pin_caps "$v" >"$tmp/caps-$v.txt"
  held=()
  if [[ $keep == 1 && -f "$out" ]]; then
    held=(-c "$out")
    "$py" -m pip install --disable-pip-version-check -q -c "$out" pip
  else
    "$py" -m pip install --disable-pip-version-check -q --upgrade pip
  fi
  "$py" -m pip install --disable-pip-version-check -q --only-binary=:all: \
    -c "$tmp/caps-$v.txt" "${held[@]+"${held[@]}"}" "${MODESIFT_ALL_DEPS[@]}"
  "$py" -m pip check --disable-pip-version-check
  # A deprecation between two pinned releases (e.g. pyparsing and Matplotlib)
  # would make every import of the module warn: refuse such a set.
  MPLBACKEND=Agg "$py" -W error -c 'import matplotlib.pyplot, numpy, scipy.signal, PyEMD' \
    || { echo "[constraints] $v: importing the libraries warns or fails; add a cap in tools/deps.sh" >&2; exit 1; }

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
