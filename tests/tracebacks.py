"""What every test folder reads from a traceback: the module's entries carry
the file name "modesift.py", the qualified name "modesift.<function>" and the
statement line; a refused binding reports the function's def line.

Imports nothing but the standard library, so that a fresh interpreter can use
it before (or instead of) loading the module: `CHILD_IMPORT`, put at the head of
the child's code, imports these names there.
"""
import os
import re

MODULE_FILE = "modesift.py"

DEF_LINES = {"kEMD": 19, "kFFT": 39, "pEMD": 59, "pEMDandFFT": 103}

HERE = os.path.dirname(os.path.abspath(__file__))
CHILD_IMPORT = ("import sys; sys.path.insert(0, %r); from tracebacks import *; del sys.path[0]\n"
                % HERE)

__all__ = ["MODULE_FILE", "DEF_LINES", "traceback_list", "frames", "module_entries", "message_form"]


def traceback_list(exc):
    """The traceback objects of `exc`, outermost first."""
    out = []
    tb = exc.__traceback__
    while tb is not None:
        out.append(tb)
        tb = tb.tb_next
    return out


def frames(exc):
    """(function name, file, line) of every traceback entry, outermost first."""
    return [(tb.tb_frame.f_code.co_name, tb.tb_frame.f_code.co_filename, tb.tb_lineno)
            for tb in traceback_list(exc)]


def module_entries(exc):
    """(function name, line) of each entry the module added, outermost first.

    An entry is the module's when its file is "modesift.py"; an entry named
    "modesift.<something>" from any other file is a fault of its own."""
    out = []
    for name, file, line in frames(exc):
        if file == MODULE_FILE:
            out.append((name, line))
        else:
            assert not name.startswith("modesift."), ("entry %s:%d from file %r"
                                                      % (name, line, file))
    return out


def message_form(message):
    """A message with its numbers left out: a recursion through C calls ends
    in "maximum recursion depth exceeded while calling a Python object" up to
    3.13, and from 3.14 in "Stack overflow (used 8156 kB) while calling a
    Python object", whose figure varies from one overflow to the next."""
    return re.sub(r"[0-9]+", "N", message)
