#!/usr/bin/env bash
# Regenerate constraints.txt: resolve the newest versions of every package in
# tools/deps.sh that install on this CPython 3.9 from wheels (subject to
# MODESIFT_PIN_CAPS), in a throw-away venv, and write `pip freeze` of it.
# Review the diff by hand before committing.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
source tools/deps.sh

base_py=$("$ROOT/tools/find-python.sh")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

"$base_py" -m venv "$tmp/venv"
py="$tmp/venv/bin/python"
printf '%s\n' "${MODESIFT_PIN_CAPS[@]}" >"$tmp/caps.txt"
"$py" -m pip install --disable-pip-version-check -q --upgrade pip
"$py" -m pip install --disable-pip-version-check -q --only-binary=:all: \
  -c "$tmp/caps.txt" "${MODESIFT_ALL_DEPS[@]}"
"$py" -m pip check --disable-pip-version-check

{
  echo "# Exact pins for the development environment (CPython 3.9, Linux x86_64, wheels only)."
  echo "# Used as \`pip install -c constraints.txt ...\` by tools/setup.sh."
  echo "# Regenerate with tools/update-constraints.sh, then review the diff by hand."
  "$py" -m pip freeze --disable-pip-version-check --all --exclude-editable \
    | grep -v -i '^setuptools==' | LC_ALL=C sort -f
} >"$ROOT/constraints.txt.new"
mv "$ROOT/constraints.txt.new" "$ROOT/constraints.txt"
echo "wrote constraints.txt ($(grep -c '==' constraints.txt) pins)"
