"""Fixtures of the call-interface tests (the stand-ins live in tests/standins)."""
import builtins
import types

import pytest

import modesift
from standins import FUNCTIONS, TIMES, BindingProbe


@pytest.fixture
def bind_probe(ns):
    """install(name) puts stand-ins in place so that a bound call of `name`
    raises Reached(data, second) with the very objects the body received.
    Returns (a value to pass as the second parameter, the stand-ins' log,
    empty as long as no body ran)."""

    def install(name):
        probe = BindingProbe()
        probe.install(ns)
        return (1000 if name == "kFFT" else list(TIMES)), probe.log

    return install


@pytest.fixture
def builtin_names():
    """set(name, value) / delete(name) on `builtins`, undone afterwards."""
    missing = object()
    saved = {}

    def remember(name):
        if name not in saved:
            saved[name] = builtins.__dict__.get(name, missing)

    def set_(name, value):
        remember(name)
        setattr(builtins, name, value)

    def delete(name):
        remember(name)
        builtins.__dict__.pop(name, None)

    yield types.SimpleNamespace(set=set_, delete=delete)
    for name, value in saved.items():
        if value is missing:
            builtins.__dict__.pop(name, None)
        else:
            setattr(builtins, name, value)


_ATTRS = ("__name__", "__qualname__", "__module__", "__doc__",
          "__defaults__", "__kwdefaults__")


@pytest.fixture
def restore_attrs():
    """Puts the attributes of the four callables back after the test."""
    saved = []
    for name in FUNCTIONS:
        f = getattr(modesift, name)
        saved.append((f, {a: getattr(f, a) for a in _ATTRS}, dict(f.__dict__)))
    yield
    for f, attrs, dct in saved:
        for a, v in attrs.items():
            setattr(f, a, v)
        f.__dict__ = dct
