"""What survives a call: for each path, 10,000 calls under tracemalloc, with
the collector run before and after, and the difference in traced memory and
in the interpreter's count of allocated blocks. A module that makes nothing
per call that outlives the call (no constants made at call time, no growing
cache, no leaked reference) leaves both unchanged.

tracemalloc cannot tell the extension's allocations from the interpreter's
(its traces carry Python frames only), so the check is on the totals; the
same loop over the Python baseline is the control.
"""
import gc
import sys
import tracemalloc

import numpy as np

import modesift

import bodies
import glue
import standins
from callgrind_driver import loop_function

CALLS = 10_000
WARM = 200


def cases():
    for path in glue.PATHS:
        for side, f in (("module", getattr(modesift, path.function)), ("python", getattr(bodies, path.baseline))):
            yield path.name, side, loop_function(path.stmt, {}, {"f": f, **path.args}), path.binding
    x8 = np.random.default_rng(8).standard_normal(8)
    args = {"data": x8, "fs": 1000}
    for side, f in (("module", modesift.kFFT), ("python", bodies.kFFT)):
        yield "kFFT(x, 1000) at N = 8", side, loop_function("r = f(data, fs)", {}, {"f": f, **args}), {}


def measure(calls=CALLS, log=print):
    """[{path, side, calls, bytes, blocks, passes}]: what is left after `calls`
    calls, the smaller of two passes, and both passes."""
    results = []
    todo = list(cases())
    tracemalloc.start()
    try:
        # A first pass over every case takes the one-time work (the first
        # failure at each statement makes its cached code object, caches and
        # free lists fill) out of the measured pass.
        for _, _, run, binding in todo:
            with standins.bound(**binding):
                run(WARM)
        for name, side, run, binding in todo:
            # Two measured passes; a one-off allocation (a dict of the
            # interpreter growing once) shows in one, anything made per call
            # in both, ten thousand times over.
            deltas = []
            for _ in range(2):
                with standins.bound(**binding):
                    gc.collect()
                    mem0 = tracemalloc.get_traced_memory()[0]
                    blocks0 = sys.getallocatedblocks()
                    run(calls)
                    gc.collect()
                    mem1 = tracemalloc.get_traced_memory()[0]
                    blocks1 = sys.getallocatedblocks()
                deltas.append((mem1 - mem0, blocks1 - blocks0))
            (mem, blocks) = min(deltas, key=lambda d: (d[1], d[0]))
            results.append({"path": name, "side": side, "calls": calls, "bytes": mem, "blocks": blocks,
                            "passes": deltas})
    finally:
        tracemalloc.stop()
    return results
