# Developer entry points: `make help` lists them (the list lives in
# tools/task.sh) with the variables they take. Each runs on every supported
# CPython found (python-versions.txt: python3.Y on PATH, else pyenv, else the
# Debian unstable chroot of tools/sid-chroot.sh once it is made), each in its
# own environment .venv/X.Y/ brought up to date first (tools/setup.sh), and
# ends with one summary line per version (tools/each-version.sh); the exit
# status is non-zero if any version failed. More: docs/development.md.

SHELL := /bin/bash
.DEFAULT_GOAL := test

ROOT := $(abspath $(dir $(lastword $(MAKEFILE_LIST))))
TASKS := $(shell bash "$(ROOT)/tools/task.sh" --names)

.PHONY: help clean distclean $(TASKS)

$(TASKS):
	@bash "$(ROOT)/tools/each-version.sh" $@

help:
	@bash "$(ROOT)/tools/task.sh" --help

clean:
	rm -rf "$(ROOT)/build"

distclean: clean
	rm -rf "$(ROOT)/.venv" "$(ROOT)/dist" "$(ROOT)/.pytest_cache" "$(ROOT)/.hypothesis" "$(ROOT)/.mypy_cache"
