"""Reliability tests: reference neutrality, leaks over time, fuzzed binding,
hostile inputs, threads and interpreters.

The long runs carry the markers `fuzz` and `soak` (pyproject.toml says what
sizes them); both also run, shortened, in the default test run.
"""
import os

import pytest

from standins import Rig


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
