# shellcheck shell=bash disable=SC2034
# Sourced by the tools/ scripts: the CPython versions the sources support and
# where each one's environment and build trees live.
#
#   .venv/<X.Y>/                  the development environment of CPython X.Y
#   constraints/<X.Y>.txt         its exact pins
#   build/<wheel tag>/            the pip build tree (scikit-build-core, per tag)
#   build/<X.Y>/variant-version/  the version-mismatch test variant
#   build/<X.Y>/asan/, build/<X.Y>/valgrind/  the sanitizer and valgrind builds
#   build/logs/<X.Y>/             set-up, build and test logs
#
# Keep MODESIFT_PY_VERSIONS in step with the version check in CMakeLists.txt.

MODESIFT_PY_VERSIONS=(3.9 3.10 3.11 3.12 3.13 3.14 3.15)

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
