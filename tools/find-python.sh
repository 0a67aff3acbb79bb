#!/usr/bin/env bash
# Find the CPython interpreters the development environments are made from.
#
#   tools/find-python.sh X.Y        print the path of a working CPython X.Y
#   tools/find-python.sh --select   print "X.Y PATH" for each version to work on
#   tools/find-python.sh --newest   print "X.Y PATH" for the newest one found
#
# Where a version is looked for, in this order:
#   1. `python3.Y` on PATH, if it actually runs and reports X.Y (a pyenv shim
#      for a version that is installed but not selected exits with
#      "command not found", so merely existing on PATH is not enough);
#   2. pyenv: `pyenv prefix X.Y`, else the newest installed X.Y.z from
#      `pyenv versions --bare`, then <prefix>/bin/python3.Y;
#   3. the Debian unstable chroot of tools/sid-chroot.sh, once it is made
#      (`tools/sid-chroot.sh provision`; .ci/run makes it): printed as
#      sid-chroot:/usr/bin/python3.Y, a path that runs only inside it, where
#      tools/each-version.sh runs that version's set-up and task.
#
# Which versions:
#   PYTHON=/path/to/python   that interpreter only (it must be a supported version);
#   PYVERSION="3.12"         only that version (several: "3.9 3.12" or "3.9,3.12");
#   neither                  every supported version found (--select), or the
#                            newest of them (--newest).
set -euo pipefail

# shellcheck source=tools/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# version_of CMD: print "X.Y" if CMD runs and is CPython, else fail.
version_of() {
  local out
  out=$("$1" -c 'import sys, platform; print(platform.python_implementation(), "%d.%d" % sys.version_info[:2])' 2>/dev/null) || return 1
  [[ "$out" == "CPython "* ]] || return 1
  printf '%s\n' "${out#CPython }"
}

is_version() { [[ "$(version_of "$1" 2>/dev/null)" == "$2" ]]; }

# resolve CMD: print an absolute path for CMD.
resolve() {
  if [[ "$1" == */* ]]; then
    printf '%s\n' "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
  else
    command -v "$1"
  fi
}

supported() {
  local v
  for v in "${MODESIFT_PY_VERSIONS[@]}"; do [[ "$v" == "$1" ]] && return 0; done
  return 1
}

pyenv_cmd=$(command -v pyenv 2>/dev/null || true)
if [[ -z "$pyenv_cmd" && -x "${PYENV_ROOT:-$HOME/.pyenv}/bin/pyenv" ]]; then
  pyenv_cmd="${PYENV_ROOT:-$HOME/.pyenv}/bin/pyenv"
fi

# find_version X.Y: print the interpreter for X.Y found on PATH or by pyenv.
find_version() {
  local v=$1 name="python$1" real prefix root
  if command -v "$name" >/dev/null 2>&1 && is_version "$name" "$v"; then
    # A pyenv shim resolves to whichever version pyenv selects; prefer the real
    # interpreter path so the venv does not depend on pyenv's state later.
    real=$("$name" -c 'import sys; print(sys.executable)' 2>/dev/null || true)
    if [[ -n "$real" ]] && is_version "$real" "$v"; then
      printf '%s\n' "$real"
    else
      resolve "$name"
    fi
    return 0
  fi
  local candidates=()
  if [[ -n "$pyenv_cmd" ]] && prefix=$("$pyenv_cmd" prefix "$v" 2>/dev/null) && [[ -n "$prefix" ]]; then
    candidates+=("$prefix")
  fi
  root=
  [[ -z "$pyenv_cmd" ]] || root=$("$pyenv_cmd" root 2>/dev/null || true)
  if [[ -n "$root" ]]; then
    # Newest X.Y.z first (plain CPython releases only, e.g. 3.12.1).
    while IFS= read -r release; do
      [[ -n "$release" ]] && candidates+=("$root/versions/$release")
    done < <("$pyenv_cmd" versions --bare 2>/dev/null \
               | grep -E "^${v//./\\.}\\.[0-9]+\$" | sort -t. -k3,3nr || true)
  fi
  for prefix in "${candidates[@]+"${candidates[@]}"}"; do
    if [[ -x "$prefix/bin/$name" ]] && is_version "$prefix/bin/$name" "$v"; then
      printf '%s\n' "$prefix/bin/$name"
      return 0
    fi
  done
  # Not from inside the chroot itself (there python3.Y is on PATH).
  local chroot
  if [[ -z "${MODESIFT_CHROOT:-}" ]] && chroot=$(bash "$ROOT/tools/sid-chroot.sh" dir 2>/dev/null) \
       && [[ -x "$chroot/usr/bin/$name" ]]; then
    printf 'sid-chroot:/usr/bin/%s\n' "$name"
    return 0
  fi
  return 1
}

# from_python: "X.Y PATH" for $PYTHON, which must be a supported CPython.
from_python() {
  local v
  v=$(version_of "$PYTHON") \
    || { echo "error: \$PYTHON is set to '$PYTHON', but it does not run as CPython" >&2; return 1; }
  supported "$v" || { echo "error: \$PYTHON ($PYTHON) is CPython $v; the supported versions are ${MODESIFT_PY_VERSIONS[*]}" >&2; return 1; }
  if [[ -n "${PYVERSION:-}" && "${PYVERSION//,/ }" != "$v" ]]; then
    echo "error: \$PYTHON ($PYTHON) is CPython $v, but PYVERSION asks for $PYVERSION" >&2
    return 1
  fi
  printf '%s %s\n' "$v" "$(resolve "$PYTHON")"
}

not_found() {
  cat >&2 <<MSG
error: no CPython $1 interpreter found.
  Tried \`python$1\` on PATH, pyenv (\`pyenv prefix $1\`, \`pyenv versions --bare\`)
  and the Debian unstable chroot (tools/sid-chroot.sh provision makes it: 3.14, 3.15).
  Install one (e.g. \`pyenv install $1\`) or point PYTHON at it:
  PYTHON=/path/to/python$1 make test
MSG
}

case "${1:-}" in
  --select|--newest)
    if [[ -n "${PYTHON:-}" ]]; then from_python; exit; fi
    if [[ -n "${PYVERSION:-}" ]]; then
      status=0
      for v in ${PYVERSION//,/ }; do
        supported "$v" || { echo "error: PYVERSION=$v is not a supported version (${MODESIFT_PY_VERSIONS[*]})" >&2; status=1; continue; }
        if path=$(find_version "$v"); then printf '%s %s\n' "$v" "$path"; else not_found "$v"; status=1; fi
      done
      exit "$status"
    fi
    found=()
    for v in "${MODESIFT_PY_VERSIONS[@]}"; do
      if path=$(find_version "$v"); then found+=("$v $path"); fi
    done
    if [[ ${#found[@]} -eq 0 ]]; then
      echo "error: none of CPython ${MODESIFT_PY_VERSIONS[*]} found (on PATH as python3.Y, or under pyenv); set PYTHON=/path/to/python" >&2
      exit 1
    fi
    if [[ "$1" == --newest ]]; then
      printf '%s\n' "${found[-1]}"
    else
      printf '%s\n' "${found[@]}"
    fi
    ;;
  3.*)
    v=$1
    if [[ -n "${PYTHON:-}" ]]; then
      is_version "$PYTHON" "$v" \
        || { echo "error: \$PYTHON is set to '$PYTHON', but it does not run as CPython $v" >&2; exit 1; }
      resolve "$PYTHON"
      exit 0
    fi
    find_version "$v" || { not_found "$v"; exit 1; }
    ;;
  *)
    echo "usage: $0 X.Y | --select | --newest" >&2
    exit 2
    ;;
esac
