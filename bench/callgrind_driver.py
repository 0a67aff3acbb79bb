"""Runs under valgrind's callgrind (bench/run.py --callgrind starts it): for
every glue path, and for kFFT at N = 8 with the real NumPy, the module's call
and the Python baseline's, each as a loop of K runs bracketed by client
requests (zero the counters, run, dump under a label). Instrumentation starts
only after the imports, so the run stays short.

    valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file=DIR/cg.out \\
        python bench/callgrind_driver.py CGMARK.so [K] [NAME-FILTER]

Each dump is DIR/cg.out.<n>, described as "Client Request: <label>"; the
label is "<path>|<side>|<K>". The per-call count is the difference between
the loop of K runs and the same loop around an empty statement, over K.
"""
import ctypes
import os
import sys

os.environ.setdefault("MPLBACKEND", "Agg")
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import gc  # noqa: E402
import textwrap  # noqa: E402

import numpy as np  # noqa: E402

import modesift  # noqa: E402

import bodies  # noqa: E402
import floors  # noqa: E402
import glue  # noqa: E402
import standins  # noqa: E402

_LOOP = """
def _loop(_n{params}):
    for _i in range(_n):
{body}
"""


def loop_function(stmt, namespace, args):
    params = "".join(", " + a for a in args)
    body = textwrap.indent(textwrap.dedent(stmt).strip("\n"), " " * 8)
    scope = dict(namespace)
    exec(compile(_LOOP.format(params=params, body=body), "<callgrind>", "exec"), scope)
    fn = scope["_loop"]
    return lambda n: fn(n, *args.values())


def cases():
    """(path name, side, runnable, binding) for every measured loop."""
    for path in glue.PATHS:
        binding = lambda p=path: standins.bound(**p.binding)  # noqa: E731
        for side, f in (("module", getattr(modesift, path.function)), ("python", getattr(bodies, path.baseline))):
            yield path.name, side, loop_function(path.stmt, {}, {"f": f, **path.args}), binding
        yield path.name, "empty", loop_function(glue.refused("pass") if "try" in path.stmt else "pass", {},
                                                path.args), binding
    x8 = np.random.default_rng(8).standard_normal(8)
    args = {"data": x8, "fs": 1000}
    yield "kFFT(x, 1000) at N = 8", "floor", loop_function(floors.KFFT, {"np": np}, args), None
    yield "kFFT(x, 1000) at N = 8", "module", loop_function("r = f(data, fs)", {}, {"f": modesift.kFFT, **args}), None
    yield "kFFT(x, 1000) at N = 8", "python", loop_function("r = f(data, fs)", {}, {"f": bodies.kFFT, **args}), None
    yield "kFFT(x, 1000) at N = 8", "empty", loop_function("pass", {}, args), None


class _null:
    def __enter__(self):
        return self

    def __exit__(self, *exc):
        return False


def main():
    cg = ctypes.CDLL(sys.argv[1])
    cg.cg_dump.argtypes = [ctypes.c_char_p]
    k = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    only = sys.argv[3] if len(sys.argv) > 3 else ""
    if not cg.cg_running():
        sys.exit("callgrind_driver.py must run under valgrind --tool=callgrind")
    gc.disable()  # no collection may land inside one loop and not the other
    cg.cg_start()
    for name, side, run, binding in cases():
        if only and only not in name:
            continue
        with (binding() if binding else _null()):
            run(50)  # warm: lookup caches, free lists, cached traceback code objects
            cg.cg_zero()
            run(k)
            cg.cg_dump(f"{name}|{side}|{k}".encode())
    sys.stdout.flush()
    os._exit(0)  # skip finalization: nothing after the last dump is wanted


if __name__ == "__main__":
    main()
