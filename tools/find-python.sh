#!/usr/bin/env bash
# Print the path of a working CPython 3.9 interpreter, or fail with a clear message.
#
# Search order:
#   1. $PYTHON, if set (it must run and be 3.9);
#   2. `python3.9` on PATH, if it actually runs and reports 3.9 (a pyenv shim
#      for a version that is installed but not selected exits with
#      "command not found", so merely existing on PATH is not enough);
#   3. pyenv: `pyenv prefix 3.9`, else the newest installed 3.9.x from
#      `pyenv versions --bare`, then <prefix>/bin/python3.9.
set -euo pipefail

# is_py39 CMD: succeed if CMD runs and is CPython 3.9.
is_py39() {
  local out
  out=$("$1" -c 'import sys, platform; print(platform.python_implementation(), "%d.%d" % sys.version_info[:2])' 2>/dev/null) || return 1
  [[ "$out" == "CPython 3.9" ]]
}

# resolve CMD: print an absolute path for CMD.
resolve() {
  if [[ "$1" == */* ]]; then
    printf '%s\n' "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
  else
    command -v "$1"
  fi
}

if [[ -n "${PYTHON:-}" ]]; then
  if is_py39 "$PYTHON"; then
    resolve "$PYTHON"
    exit 0
  fi
  echo "error: \$PYTHON is set to '$PYTHON', but it does not run as CPython 3.9" >&2
  exit 1
fi

if command -v python3.9 >/dev/null 2>&1 && is_py39 python3.9; then
  # A pyenv shim resolves to whichever version pyenv selects; prefer the real
  # interpreter path so the venv does not depend on pyenv's state later.
  real=$(python3.9 -c 'import sys; print(sys.executable)' 2>/dev/null || true)
  if [[ -n "$real" ]] && is_py39 "$real"; then
    printf '%s\n' "$real"
  else
    resolve python3.9
  fi
  exit 0
fi

pyenv_cmd=$(command -v pyenv 2>/dev/null || true)
if [[ -z "$pyenv_cmd" && -x "${PYENV_ROOT:-$HOME/.pyenv}/bin/pyenv" ]]; then
  pyenv_cmd="${PYENV_ROOT:-$HOME/.pyenv}/bin/pyenv"
fi
pyenv() { "$pyenv_cmd" "$@"; }

if [[ -n "$pyenv_cmd" ]]; then
  candidates=()
  if prefix=$(pyenv prefix 3.9 2>/dev/null) && [[ -n "$prefix" ]]; then
    candidates+=("$prefix")
  fi
  root=$(pyenv root 2>/dev/null || true)
  if [[ -n "$root" ]]; then
    # Newest 3.9.x first (plain CPython releases only, e.g. 3.9.18).
    while IFS= read -r v; do
      [[ -n "$v" ]] && candidates+=("$root/versions/$v")
    done < <(pyenv versions --bare 2>/dev/null | grep -E '^3\.9\.[0-9]+$' | sort -t. -k3,3nr || true)
  fi
  for prefix in "${candidates[@]+"${candidates[@]}"}"; do
    if [[ -x "$prefix/bin/python3.9" ]] && is_py39 "$prefix/bin/python3.9"; then
      printf '%s\n' "$prefix/bin/python3.9"
      exit 0
    fi
  done
fi

cat >&2 <<'MSG'
error: no CPython 3.9 interpreter found.
  Tried: $PYTHON (unset), `python3.9` on PATH, and pyenv (`pyenv prefix 3.9`,
  `pyenv versions --bare`). Install one (e.g. `pyenv install 3.9`) or point
  PYTHON at it:  PYTHON=/path/to/python3.9 make test
MSG
exit 1
