"""Reliability tests: reference neutrality, leaks over time, fuzzed binding,
hostile inputs, threads and interpreters.

Two markers pick out the long runs; both also run, shortened, in the default
test run:
  fuzz  the Hypothesis runs; MODESIFT_FUZZ_EXAMPLES examples each (default 300,
        `make fuzz` uses 10000);
  soak  the leak loops; MODESIFT_SOAK_ITERATIONS calls per path (default 2000,
        `make soak` uses 100000).
"""
import os

import pytest

from standins import Rig


def pytest_configure(config):
    # The fuzz marker is registered in pyproject.toml.
    config.addinivalue_line(
        "markers", "soak: leak loops; MODESIFT_SOAK_ITERATIONS sets the calls per path")


def _count(name, default):
    text = os.environ.get(name, "").strip()
    return int(text) if text else default


@pytest.fixture(scope="session")
def fuzz_examples():
    return _count("MODESIFT_FUZZ_EXAMPLES", 300)


@pytest.fixture(scope="session")
def soak_iterations():
    return _count("MODESIFT_SOAK_ITERATIONS", 2000)


@pytest.fixture
def rig(ns):
    """Fresh stand-ins bound in the module namespace (put back afterwards)."""
    r = Rig()
    r.install(ns)
    return r
