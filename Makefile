# Developer entry points. Each runs on every supported CPython found (3.9 to
# 3.13: python3.Y on PATH, else pyenv), each version in its own environment
# .venv/X.Y/ brought up to date first (tools/setup.sh: a fast no-op when
# nothing changed), and ends with one summary line per version
# (tools/each-version.sh); the exit status is non-zero if any version failed.
#
#   make test      build the version-mismatch variant, then run the test suite
#   make demo      run examples/demo.py (newest version found)
#   make bench     run bench/run.py (BENCH_ARGS="--quick" is passed on)
#   make bench-batch  the batch scaling table (bench/batch_scaling.py; slow, newest version found)
#   make fuzz      run the fuzz-marked tests in tests/reliability, many examples
#   make asan      build an ASan/UBSan variant in build/X.Y/asan and run all tests on it
#   make valgrind  run a representative script under valgrind memcheck
#   make refleak   the module built for the debug interpreter (python3.Y-dbg, where
#                  present), every path of the four functions checked for growing
#                  reference totals and allocated blocks (tools/refleak.sh)
#   make soak      run the leak loops of tests/reliability 100,000 times each
#   make wheels    one manylinux wheel per version into dist/
#   make docs-images  redraw the figure pictures in docs/ (newest version found)
#   make setup     only create/refresh the environments and install the module
#   make clean     remove build trees (keeps .venv)
#
# PYVERSION=3.12 (or "3.9 3.12") restricts a target to those versions;
# PYTHON=/path/to/python uses that interpreter only; MODESIFT_WERROR=1 turns
# warnings into errors; PYTEST_ARGS="-k foo -x" is passed to pytest.

SHELL := /bin/bash
.DEFAULT_GOAL := test

ROOT := $(abspath $(dir $(lastword $(MAKEFILE_LIST))))
EACH := bash "$(ROOT)/tools/each-version.sh"

.PHONY: setup test demo bench bench-batch fuzz soak asan valgrind refleak wheels docs-images clean distclean

setup test bench fuzz soak asan valgrind refleak wheels:
	@$(EACH) $@

demo docs-images bench-batch:
	@$(EACH) --newest $@

clean:
	rm -rf "$(ROOT)/build"

distclean: clean
	rm -rf "$(ROOT)/.venv" "$(ROOT)/dist" "$(ROOT)/.pytest_cache" "$(ROOT)/.hypothesis" "$(ROOT)/.mypy_cache"
