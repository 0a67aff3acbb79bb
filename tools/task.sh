#!/usr/bin/env bash
# The developer tasks, listed once (TASKS below: the Makefile's targets and
# tools/each-version.sh read it), and one task on one version's environment:
#   tools/task.sh TASK      (tools/each-version.sh sets PYVERSION and
#                            MODESIFT_VENV and has run tools/setup.sh)
#   tools/task.sh --names   the task names, for the Makefile
#   tools/task.sh --scope TASK   "every" (each version found) or "newest"
#   tools/task.sh --help    what `make help` prints
# Build trees of the task land in build/$PYVERSION/.
set -euo pipefail

# shellcheck source=tools/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$ROOT"

# name|versions|what it does
TASKS=(
  "test|every|run the test suite (building first the version-mismatch variant, when the selected tests include tests/module/test_load_version.py); without PYTEST_ARGS, then the refleak task where the version has a debug interpreter, and on the newest version the calls of a build with the public method lookup (tests/analysis, callable, figures)"
  "demo|newest|run examples/demo.py"
  "bench|every|run bench/run.py (BENCH_ARGS=\"--quick\" is passed on)"
  "bench-batch|newest|the batch scaling table, bench/batch_scaling.py (slow; BENCH_ARGS is passed on)"
  "fuzz|every|the fuzz-marked tests of tests/reliability, 10,000 examples each"
  "soak|every|the leak loops of tests/reliability, 100,000 calls per path"
  "asan|every|build an ASan/UBSan variant in build/X.Y/asan and run the test suite on it"
  "valgrind|every|run tests/reliability/valgrind_workload.py under valgrind memcheck"
  "refleak|every|build the module for the debug interpreter (python3.Y-dbg, where present) and check every path of the four functions for growing reference totals and allocated blocks (tools/refleak.sh)"
  "wheels|every|one manylinux wheel per version into dist/"
  "docs-images|newest|redraw the figure pictures in docs/"
  "setup|every|only create or refresh the environments and install the module"
)

task_field() { # NAME FIELD(1-3)
  local row
  for row in "${TASKS[@]}"; do
    [[ "${row%%|*}" == "$1" ]] && { cut -d'|' -f"$2" <<<"$row"; return 0; }
  done
  return 1
}

usage() {
  local row name scope what
  echo "make TASK [VARIABLE=value ...]; each task runs on every supported CPython found"
  echo "(or the newest, where it says so) and ends with one summary line per version."
  echo
  for row in "${TASKS[@]}"; do
    IFS='|' read -r name scope what <<<"$row"
    [[ "$scope" == newest ]] && what="newest version found: $what"
    printf '  %-12s %s\n' "$name" "$what"
  done
  cat <<'TEXT'
  clean        remove the build trees (keeps .venv/)
  distclean    also remove .venv/, dist/ and the test caches

  PYVERSION=3.12 (or "3.9 3.12")  only those versions
  PYTHON=/path/to/python          only that interpreter
  MODESIFT_WERROR=1               build with -Werror
  MODESIFT_JOBS=N                 at most N versions side by side (default: the cores available)
  MODESIFT_TEST_TIMEOUT=S         stop a version's test task after S seconds (default 2700;
                                  each test has its own limit, pyproject.toml's timeout)
  PYTEST_ARGS='-x -m "not slow"'  passed to pytest (test, fuzz, soak, asan), split as a shell would, never run
  BENCH_ARGS="--quick"            passed to the benchmark (bench, bench-batch)
TEXT
}

case "${1:-}" in
  --names) for row in "${TASKS[@]}"; do printf '%s\n' "${row%%|*}"; done; exit 0 ;;
  --scope) task_field "${2:-}" 2 || { echo "error: no task '${2:-}'" >&2; exit 2; }; exit 0 ;;
  --help) usage; exit 0 ;;
  "") usage >&2; exit 2 ;;
esac
task=$1
task_field "$task" 1 >/dev/null || { echo "error: no task '$task'" >&2; usage >&2; exit 2; }
[[ "$task" == setup ]] && exit 0   # tools/each-version.sh has done it

: "${PYVERSION:?PYVERSION must name the version (run through tools/each-version.sh)}"
VENV=$(modesift_current_venv)
export MODESIFT_VENV=$VENV
VPY="$VENV/bin/python"
BUILD="$ROOT/build/$PYVERSION"
VARIANT_DIR="$BUILD/variant-version"

# split_words NAME: the words of $NAME, split with shell quoting rules by
# Python's shlex (nothing in them is expanded or run), one per line of NULs.
split_words() {
  "$VPY" -c 'import os, shlex, sys
sys.stdout.write("".join(w + "\0" for w in shlex.split(os.environ.get(sys.argv[1], ""))))' "$1"
}
mapfile -d '' -t pytest_args < <(split_words PYTEST_ARGS)
mapfile -d '' -t bench_args < <(split_words BENCH_ARGS)

# pytest runs tests/ unless PYTEST_ARGS names test paths of its own
# (e.g. PYTEST_ARGS="-x tests/users" or "tests/module/test_load_version.py::test_x").
test_paths=(tests)
given=()
for arg in "${pytest_args[@]+"${pytest_args[@]}"}"; do
  [[ "$arg" != -* && -e "${arg%%::*}" ]] && given+=("${arg%%::*}")
done
[[ ${#given[@]} -eq 0 ]] || test_paths=()

# The version-mismatch tests (tests/module/test_load_version.py, the only
# reader of MODESIFT_VARIANT_DIR) load a build whose compiled-in version text
# is 3.8, which no supported interpreter reports; it is built only when the
# tests to run include them.
variant_if_read() {
  local p reader="tests/module/test_load_version.py"
  for p in "${test_paths[@]+"${test_paths[@]}"}" "${given[@]+"${given[@]}"}"; do
    p=$(realpath -m --relative-to="$ROOT" "$p")
    if [[ "$p" == . || "$reader" == "$p" || "$reader" == "$p"/* ]]; then
      bash tools/build-variant.sh "$VARIANT_DIR" -DMODESIFT_VERSION_TEXT=3.8
      export MODESIFT_VARIANT_DIR="$VARIANT_DIR"
      return
    fi
  done
}

case "$task" in
  test)
    variant_if_read
    status=0
    (set -x; "$VPY" -m pytest -ra "${test_paths[@]+"${test_paths[@]}"}" "${pytest_args[@]+"${pytest_args[@]}"}") \
      || status=$?
    # The whole suite also holds every path to reference and block neutrality
    # on this version's debug interpreter, where one is installed; and, on the
    # newest version, the calls of a build that looks methods up with the
    # public attribute lookup, as it is built for an interpreter that stops
    # exporting its own.
    if [[ ${#pytest_args[@]} -eq 0 ]]; then
      bash tools/refleak.sh || status=1
      if [[ "$PYVERSION" == "${MODESIFT_PY_VERSIONS[-1]}" ]]; then
        bash tools/build-variant.sh "$BUILD/public-lookup" -DMODESIFT_PUBLIC_METHOD_LOOKUP=ON >/dev/null
        echo "[public-lookup $PYVERSION] the calls again, methods looked up with PyObject_GetAttr"
        # Prefixed, so that the version's summary keeps the whole suite's counts.
        (set -x; PYTHONPATH="$BUILD/public-lookup" "$VPY" -m pytest -q tests/analysis tests/callable tests/figures) 2>&1 \
          | sed "s/^/[public-lookup $PYVERSION] /" \
          || { echo "[public-lookup $PYVERSION] error: the build with the public method lookup fails"; status=1; }
      fi
    fi
    exit "$status"
    ;;
  fuzz)
    export MODESIFT_FUZZ_EXAMPLES=10000
    set -x
    # 33 times make test's examples: a longer per-test limit than pyproject.toml's.
    exec "$VPY" -m pytest -ra --timeout=3600 tests/reliability -m fuzz "${pytest_args[@]+"${pytest_args[@]}"}"
    ;;
  soak)
    export MODESIFT_SOAK_ITERATIONS=100000
    set -x
    # 50 times make test's calls (its slowest path takes 3 s there): the same.
    exec "$VPY" -m pytest -ra --timeout=3600 tests/reliability -m soak "${pytest_args[@]+"${pytest_args[@]}"}"
    ;;
  asan)
    variant_if_read
    bash tools/build-variant.sh "$BUILD/asan" -DMODESIFT_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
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
    echo "error: task '$task' is listed but has no steps here" >&2
    exit 2
    ;;
esac
