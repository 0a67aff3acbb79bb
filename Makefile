# Developer entry points. Every target first brings .venv up to date
# (tools/setup.sh: fast no-op when nothing changed).
#
#   make test      build the version-mismatch variant, then run the test suite
#   make demo      run examples/demo.py (or a bare import while it does not exist)
#   make bench     run bench/run.py
#   make bench-batch  the batch scaling table (bench/batch_scaling.py; slow)
#   make fuzz      run the fuzz-marked tests in tests/reliability, many examples
#   make asan      build an ASan/UBSan variant in build/asan and run all tests on it
#   make valgrind  run a representative script under valgrind memcheck
#   make soak      run the leak loops of tests/reliability 100,000 times each
#   make docs-images  redraw the figure pictures in docs/
#   make setup     only create/refresh .venv and install the module
#   make clean     remove build trees (keeps .venv)
#
# PYTHON=/path/to/python3.9 picks the interpreter for .venv; MODESIFT_WERROR=1
# turns warnings into errors; PYTEST_ARGS="-k foo -x" is passed to pytest.

SHELL := /bin/bash
.DEFAULT_GOAL := test

ROOT        := $(abspath $(dir $(lastword $(MAKEFILE_LIST))))
VENV_PY     := $(ROOT)/.venv/bin/python
VARIANT_DIR := $(ROOT)/build/variant-version
ASAN_DIR    := $(ROOT)/build/asan
PYTEST_ARGS ?=

.PHONY: setup test demo bench bench-batch fuzz soak asan valgrind docs-images variant-version clean distclean

setup:
	@bash "$(ROOT)/tools/setup.sh"

variant-version: setup
	@bash "$(ROOT)/tools/build-variant.sh" "$(VARIANT_DIR)" -DMODESIFT_VERSION_TEXT=3.8

test: variant-version
	cd "$(ROOT)" && MODESIFT_VARIANT_DIR="$(VARIANT_DIR)" "$(VENV_PY)" -m pytest -ra tests $(PYTEST_ARGS)

demo: setup
	@cd "$(ROOT)" && if [[ -f examples/demo.py ]]; then \
	  set -x; "$(VENV_PY)" examples/demo.py; \
	else \
	  echo "[demo] examples/demo.py does not exist yet; importing the module instead"; \
	  set -x; "$(VENV_PY)" -c "import modesift; print(modesift)"; \
	fi

bench: setup
	@cd "$(ROOT)" && if [[ -f bench/run.py ]]; then \
	  set -x; "$(VENV_PY)" bench/run.py; \
	else \
	  echo "[bench] bench/run.py does not exist yet; nothing to run"; \
	fi

bench-batch: setup
	@cd "$(ROOT)" && set -x && "$(VENV_PY)" bench/batch_scaling.py

fuzz: variant-version
	@cd "$(ROOT)" && if [[ -d tests/reliability ]]; then \
	  set -x; MODESIFT_FUZZ_EXAMPLES=10000 MODESIFT_VARIANT_DIR="$(VARIANT_DIR)" \
	    "$(VENV_PY)" -m pytest -ra tests/reliability -m fuzz $(PYTEST_ARGS); \
	else \
	  echo "[fuzz] tests/reliability does not exist yet; nothing to run"; \
	fi

asan: variant-version
	@bash "$(ROOT)/tools/build-variant.sh" "$(ASAN_DIR)" -DMODESIFT_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cd "$(ROOT)" && MODESIFT_VARIANT_DIR="$(VARIANT_DIR)" \
	  bash tools/run-asan.sh python -m pytest -ra tests $(PYTEST_ARGS)

soak: variant-version
	cd "$(ROOT)" && MODESIFT_SOAK_ITERATIONS=100000 MODESIFT_VARIANT_DIR="$(VARIANT_DIR)" \
	  "$(VENV_PY)" -m pytest -ra tests/reliability -m soak $(PYTEST_ARGS)

docs-images: setup
	@bash "$(ROOT)/tools/make-docs-images.sh"

valgrind: setup
	@bash "$(ROOT)/tools/valgrind.sh"

clean:
	rm -rf "$(ROOT)/build"

distclean: clean
	rm -rf "$(ROOT)/.venv" "$(ROOT)/.pytest_cache" "$(ROOT)/.hypothesis" "$(ROOT)/.mypy_cache"
