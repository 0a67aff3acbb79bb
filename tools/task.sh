#!/usr/bin/env bash
# One developer task on one version's environment (tools/each-version.sh sets
# PYVERSION and MODESIFT_VENV and has run tools/setup.sh):
#   tools/task.sh test|fuzz|soak|asan|valgrind|refleak|bench|bench-batch|demo|docs-images|wheels
# Build trees of the task land in build/$PYVERSION/.
#   PYTEST_ARGS="-k foo -x"   extra pytest options (test, fuzz, soak, asan)
#   BENCH_ARGS="--quick"      extra bench/run.py options (bench)
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
# shellcheck source=tools/versions.sh
source tools/versions.sh

: "${PYVERSION:?PYVERSION must name the version (run through tools/each-version.sh)}"
VENV=$(modesift_current_venv)
export MODESIFT_VENV=$VENV
VPY="$VENV/bin/python"
BUILD="$ROOT/build/$PYVERSION"
VARIANT_DIR="$BUILD/variant-version"

eval "pytest_args=(${PYTEST_ARGS:-})"
eval "bench_args=(${BENCH_ARGS:-})"

# pytest runs tests/ unless PYTEST_ARGS names test paths of its own
# (e.g. PYTEST_ARGS="-x tests/users" or "tests/module/test_load_version.py::test_x").
test_paths=(tests)
for arg in "${pytest_args[@]+"${pytest_args[@]}"}"; do
  [[ "$arg" != -* && -e "${arg%%::*}" ]] && { test_paths=(); break; }
done

# The version-mismatch tests load a build whose compiled-in version text is
# 3.8, which no supported interpreter reports.
variant() { bash tools/build-variant.sh "$VARIANT_DIR" -DMODESIFT_VERSION_TEXT=3.8; }

case "${1:-}" in
  test)
    variant
    export MODESIFT_VARIANT_DIR="$VARIANT_DIR"
    set -x
    exec "$VPY" -m pytest -ra "${test_paths[@]+"${test_paths[@]}"}" "${pytest_args[@]+"${pytest_args[@]}"}"
    ;;
  fuzz)
    variant
    export MODESIFT_VARIANT_DIR="$VARIANT_DIR" MODESIFT_FUZZ_EXAMPLES=10000
    set -x
    exec "$VPY" -m pytest -ra tests/reliability -m fuzz "${pytest_args[@]+"${pytest_args[@]}"}"
    ;;
  soak)
    variant
    export MODESIFT_VARIANT_DIR="$VARIANT_DIR" MODESIFT_SOAK_ITERATIONS=100000
    set -x
    exec "$VPY" -m pytest -ra tests/reliability -m soak "${pytest_args[@]+"${pytest_args[@]}"}"
    ;;
  asan)
    variant
    bash tools/build-variant.sh "$BUILD/asan" -DMODESIFT_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
    export MODESIFT_VARIANT_DIR="$VARIANT_DIR"
    exec bash tools/run-asan.sh python -m pytest -ra "${test_paths[@]+"${test_paths[@]}"}" \
      "${pytest_args[@]+"${pytest_args[@]}"}"
    ;;
  valgrind)
    exec bash tools/valgrind.sh
    ;;
  refleak)
    exec bash tools/refleak.sh
    ;;
  bench)
    set -x
    exec "$VPY" bench/run.py "${bench_args[@]+"${bench_args[@]}"}"
    ;;
  bench-batch)
    set -x
    exec "$VPY" bench/batch_scaling.py "${bench_args[@]+"${bench_args[@]}"}"
    ;;
  demo)
    set -x
    exec "$VPY" examples/demo.py
    ;;
  docs-images)
    exec bash tools/make-docs-images.sh
    ;;
  wheels)
    exec bash tools/build-wheel.sh "$ROOT/dist"
    ;;
  *)
    echo "usage: $0 test|fuzz|soak|asan|valgrind|bench|bench-batch|demo|docs-images|wheels" >&2
    exit 2
    ;;
esac
