"""Importing the module in a sub-interpreter of the running process.

A legacy sub-interpreter (shared GIL, as every one was before 3.12) reaches
the module's create step, which refuses a second interpreter. From 3.12 a
sub-interpreter may be isolated (a GIL of its own), and the host itself
refuses the module there before any of its code runs, since the module does
not declare that it supports one.

Standard library only: a fresh interpreter loads it with `CHILD_IMPORT`.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
CHILD_IMPORT = ("import sys; sys.path.insert(0, %r); from subinterpreters import *; del sys.path[0]\n"
                % HERE)

__all__ = ["KINDS", "refusal_in", "import_in_subinterpreter"]

KINDS = ("legacy", "isolated") if sys.version_info >= (3, 12) else ("legacy",)

MODULE_REFUSAL = ("ImportError: Interpreter change detected - this module can only be loaded "
                  "into one interpreter per process.")
HOST_REFUSAL = "ImportError: module modesift does not support loading in subinterpreters"


def refusal_in(kind):
    """What importing the module in a sub-interpreter of `kind` raises."""
    return HOST_REFUSAL if kind == "isolated" else MODULE_REFUSAL


_ATTEMPT = '''
import os, sys
try:
    import modesift
except BaseException as exc:
    os.write(fd, ("%s: %s" % (type(exc).__name__, exc)).encode())
else:
    os.write(fd, b"loaded")
os.close(fd)
'''

_REGISTERED = '''
import os, sys
os.write(fd, b"yes" if "modesift" in sys.modules else b"no")
os.close(fd)
'''


def _create(kind):
    if sys.version_info >= (3, 13):
        import _interpreters as subs
        return subs, subs.create(kind)
    import _xxsubinterpreters as subs
    if sys.version_info >= (3, 12):
        return subs, subs.create(isolated=(kind == "isolated"))
    return subs, subs.create()


def _run(subs, interp, code):
    r, w = os.pipe()
    try:
        subs.run_string(interp, code, shared={"fd": w})
        return os.read(r, 4096).decode()
    finally:
        os.close(r)


def import_in_subinterpreter(kind="legacy", attempts=1):
    """Imports the module `attempts` times in one new sub-interpreter of
    `kind`; returns what each attempt reported ("loaded" or "Type: message")
    and whether the module is in that interpreter's sys.modules afterwards."""
    subs, interp = _create(kind)
    try:
        outcomes = [_run(subs, interp, _ATTEMPT) for _ in range(attempts)]
        registered = _run(subs, interp, _REGISTERED) == "yes"
    finally:
        subs.destroy(interp)
    return outcomes, registered
