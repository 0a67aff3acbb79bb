"""No leaks over time: every path of the reference table, and the real
libraries' main paths, run MODESIFT_SOAK_ITERATIONS times (2,000 by default,
100,000 with `make soak`) leave the process's memory flat.

After a warm-up, memory is read before and after the loop, after a full
collection, three ways:
  * tracemalloc: memory traced during the loop and still held afterwards;
  * sys.getallocatedblocks(): blocks held by the interpreter's allocator
    (0 under PYTHONMALLOC=malloc, where only the other two apply);
  * the resident set size, from /proc/self/statm.
Bounds: a fixed slack (the libraries' code paths first taken during the
loop keep a frame each), plus a per-call allowance well below one object per
call, so that one object kept per call always exceeds the block bound, and
for N >= 10,000 the traced bound as well:
  traced growth <= 64 KiB + N/4 bytes, block growth <= 256 + N/100,
  RSS growth <= 4 MiB + 8*N bytes.
A traced growth over its bound is reported with the allocation sites that
hold it.
Under AddressSanitizer the RSS is not bounded: freed memory waits in its
quarantine, so the resident size grows by design until that fills.
"""
import ctypes
import ctypes.util
import gc
import os
import sys
import threading
import tracemalloc

import matplotlib.pyplot as pyplot
import numpy as np
import pytest

from reliability_paths import CASE_IDS, CASE_PARAMS, call_case
from standins import FUNCS

PAGE = os.sysconf("SC_PAGE_SIZE")
_libc = ctypes.CDLL(ctypes.util.find_library("c"))
_trim = getattr(_libc, "malloc_trim", None)


def rss():
    """Resident bytes, after handing the C allocator's free memory back to
    the system, which otherwise swings by megabytes between two reads."""
    if _trim is not None:
        _trim(0)
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * PAGE


def _sanitized():
    with open("/proc/self/maps") as f:
        return "libasan" in f.read()


SANITIZED = _sanitized()


def bounds(n):
    limit = {"traced": 64 * 1024 + n // 4, "blocks": 256 + n // 100, "rss": 4 * 1024 * 1024 + 8 * n}
    if SANITIZED:
        del limit["rss"]
    return limit


FRAMES = 10  # kept per traced allocation, so that a failure can say where the memory went


def growth(run, n, warmup=None):
    """Memory growth over n further calls of run(), after a warm-up, and
    where the traced growth was allocated when it is over its bound.

    Tracing starts before the warm-up: tracemalloc keeps every distinct
    allocation traceback it has seen, and that table must not be counted as
    growth of the process."""
    tracemalloc.start(FRAMES)
    try:
        for _ in range(max(50, n // 20) if warmup is None else warmup):
            run()
        gc.collect()
        before = tracemalloc.take_snapshot()
        traced0 = tracemalloc.get_traced_memory()[0]
        blocks0 = sys.getallocatedblocks()
        rss0 = rss()
        for _ in range(n):
            run()
        gc.collect()
        got = {"traced": tracemalloc.get_traced_memory()[0] - traced0,
               "blocks": sys.getallocatedblocks() - blocks0,
               "rss": rss() - rss0}
        if got["traced"] > bounds(n)["traced"]:
            got["where"] = where_it_grew(before, tracemalloc.take_snapshot())
        return got
    finally:
        tracemalloc.stop()


def where_it_grew(before, after, top=5):
    """The allocation sites that hold the most more memory than before,
    each with its traceback (innermost frame last) and the threads alive."""
    own = [tracemalloc.Filter(False, tracemalloc.__file__)]
    diffs = after.filter_traces(own).compare_to(before.filter_traces(own), "traceback")
    lines = ["threads: %s" % ", ".join(t.name for t in threading.enumerate())]
    for d in [d for d in diffs if d.size_diff > 0][:top]:
        lines.append("%+d B in %+d blocks, allocated at:" % (d.size_diff, d.count_diff))
        lines.extend(d.traceback.format(limit=6))
    return "\n".join(lines)


def assert_flat(run, n, warmup=None):
    got = growth(run, n, warmup)
    limit = bounds(n)
    over = {k: (got[k], limit[k]) for k in limit if got[k] > limit[k]}
    assert not over, "memory grew over %d calls (got, bound): %r\n%s" % (n, over, got.get("where", ""))


@pytest.mark.soak
@pytest.mark.parametrize("c", CASE_PARAMS, ids=CASE_IDS)
def test_path_does_not_leak(rig, c, soak_iterations):
    if c.setup:
        c.setup(rig)
    assert call_case(rig, c)[0] == ("returned" if c.entries is None else c.exc)

    def run():
        call_case(rig, c)

    assert_flat(run, soak_iterations)


WAVE = np.sin(np.linspace(0.0, 12.0, 32)) + np.linspace(0.0, 1.0, 32)


def _swallow(call):
    def run():
        try:
            call()
        except (ValueError, TypeError, AttributeError, IndexError):
            pass
    return run


REAL_PATHS = {
    # name: (one call, share of the iterations, warm-up calls or None: default)
    "kFFT-ok": (lambda: FUNCS["kFFT"](WAVE, 1000.0), 1, None),
    "kFFT-empty": (_swallow(lambda: FUNCS["kFFT"](WAVE[:0], 1000.0)), 1, None),
    "kFFT-bad-fs": (_swallow(lambda: FUNCS["kFFT"](WAVE, "x")), 1, None),
    # A decomposition costs milliseconds and a figure far more, so these run
    # a share of the iterations (the module's own code on these paths runs
    # the full count in the stand-in table above); the figures after enough
    # calls for Matplotlib's first-use caches (fonts, renderers).
    "kEMD-ok": (lambda: FUNCS["kEMD"](WAVE), 4, None),
    "kEMD-list": (_swallow(lambda: FUNCS["kEMD"](list(WAVE))), 1, None),
    "pEMD-ok": (lambda: (FUNCS["pEMD"](WAVE, 100.0), pyplot.close("all")), 500, "figures"),
    "pEMDandFFT-ok": (lambda: (FUNCS["pEMDandFFT"](WAVE, 100.0), pyplot.close("all")), 500, "figures"),
}


@pytest.mark.soak
@pytest.mark.parametrize("name", list(REAL_PATHS))
def test_real_library_path_does_not_leak(name, soak_iterations):
    run, share, warmup = REAL_PATHS[name]
    n = max(10, soak_iterations // share)
    if warmup == "figures":
        # Matplotlib fills caches of its own over the first hundred figures or so
        warmup = max(15, n // 2)
    assert_flat(run, n, warmup)
