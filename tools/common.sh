# shellcheck shell=bash disable=SC2034
# The opening every tools/ script shares, sourced first thing:
#   source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
# It sets ROOT (the checkout; the scripts that work there `cd "$ROOT"`) and
# gives the CPython versions the sources support, where each one's environment and build trees
# live, and the helpers below.
#
#   .venv/<X.Y>/                  the development environment of CPython X.Y
#   constraints/<X.Y>.txt         its exact pins
#   build/<wheel tag>/            the pip build tree (scikit-build-core, per tag)
#   build/<X.Y>/variant-version/  the version-mismatch test variant
#   build/<X.Y>/asan/, build/<X.Y>/valgrind/  the sanitizer and valgrind builds
#   build/<X.Y>/public-lookup/    the build with the public method lookup (make test, newest version)
#   build/logs/<X.Y>/             set-up, build and test logs
#
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# The supported versions, oldest first, from python-versions.txt (which
# CMakeLists.txt and the tests read too).
mapfile -t MODESIFT_PY_VERSIONS < <(grep -E '^3\.[0-9]+$' "$ROOT/python-versions.txt")

# modesift_venv X.Y: the environment directory of that version.
modesift_venv() { printf '%s\n' "$ROOT/.venv/$1"; }

# modesift_current_venv: the environment a per-version tool works in:
# $MODESIFT_VENV, else .venv/$PYVERSION; fails with a message otherwise.
modesift_current_venv() {
  if [[ -n "${MODESIFT_VENV:-}" ]]; then
    printf '%s\n' "$MODESIFT_VENV"
  elif [[ -n "${PYVERSION:-}" && "$PYVERSION" != *[[:space:],]* ]]; then
    modesift_venv "$PYVERSION"
  else
    echo "error: say which environment to use: PYVERSION=3.X (one of ${MODESIFT_PY_VERSIONS[*]}) or MODESIFT_VENV=dir" >&2
    return 1
  fi
}

# modesift_venv_version VENV: the X.Y of the environment's interpreter.
modesift_venv_version() {
  "$1/bin/python" -c 'import sys; print("%d.%d" % sys.version_info[:2])'
}

# modesift_on_off NAME: ON when the variable NAME says yes (1, ON, on, yes,
# true), else OFF: the value of a CMake option such as MODESIFT_WERROR.
modesift_on_off() {
  case "${!1:-}" in 1|ON|on|yes|true) echo ON ;; *) echo OFF ;; esac
}

# modesift_ext_suffix PYTHON: the file name ending of that interpreter's
# extension modules (e.g. .cpython-313-x86_64-linux-gnu.so).
modesift_ext_suffix() {
  "$1" -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))'
}
