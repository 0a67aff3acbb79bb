"""Interleaved timing: every candidate of a group is measured once per round,
in an order that rotates from round to round, so that drift of the machine
(frequency, other load) falls on all candidates alike. Each sample is a
timeit-style loop compiled for the candidate, run with the collector off;
the statistics are the minimum (the run least disturbed) and the per-round
ratios between candidates (paired samples, taken moments apart).
"""
import gc
import resource
import statistics
import textwrap
import time
from dataclasses import dataclass, field

_TIMER = time.perf_counter

# `loop`: one clock read around n runs of the statement (fast statements).
_LOOP = """
def _sample(_n, _timer, _cleanup{params}):
    _t0 = _timer()
    for _i in range(_n):
{body}
    return _timer() - _t0
"""

# `each`: the clock around every single run, `_cleanup()` after it, outside
# the timed part (a drawing call, then plt.close('all')).
_EACH = """
def _sample(_n, _timer, _cleanup{params}):
    _total = 0.0
    for _i in range(_n):
        _t0 = _timer()
{body}
        _total += _timer() - _t0
        _cleanup()
    return _total
"""


@dataclass
class Candidate:
    """One way of doing the work: `stmt` runs with `args` as fast locals
    (as a function body sees its parameters) and `namespace` as globals."""

    name: str
    stmt: str
    namespace: dict
    args: dict = field(default_factory=dict)
    binding: object = None  # context manager factory held around each sample
    samples: list = field(default_factory=list)  # seconds per run
    faults: list = field(default_factory=list)   # minor page faults per run, per sample
    _fn: object = None
    n: int = 1

    def compile(self, mode):
        params = "".join(", " + a for a in self.args)
        body = textwrap.indent(textwrap.dedent(self.stmt).strip("\n"), " " * 8)
        src = (_LOOP if mode == "loop" else _EACH).format(params=params, body=body)
        code = compile(src, f"<bench {self.name}>", "exec")
        scope = dict(self.namespace)
        exec(code, scope)
        self._fn = scope["_sample"]

    def run(self, n, cleanup):
        if self.binding is None:
            return self._fn(n, _TIMER, cleanup, *self.args.values())
        with self.binding():
            return self._fn(n, _TIMER, cleanup, *self.args.values())


def _noop():
    pass


@dataclass
class Group:
    """Candidates measured against each other, interleaved."""

    title: str
    candidates: list
    mode: str = "loop"          # "loop" or "each"
    cleanup: object = _noop     # after every run in "each" mode
    per_round: object = None    # between rounds (e.g. gc.collect)
    binding: object = None      # context manager factory held for the whole group
    empty: bool = False         # add an empty-statement candidate and subtract it

    def by_name(self, name):
        return next(c for c in self.candidates if c.name == name)


def _calibrate(cand, mode, cleanup, target):
    """The smallest power-of-two-ish n whose sample lasts at least `target`."""
    if mode == "each":
        return 1
    n = 1
    while True:
        t = cand.run(n, cleanup)
        if t >= target or n >= 1 << 24:
            return n
        n = max(n * 2, int(n * target / max(t, 1e-9) * 1.1))


def measure(group, rounds, target, log=print):
    """Runs the group; fills every candidate's `samples` (seconds per run)."""
    cands = list(group.candidates)
    if group.empty:
        any_ns = cands[0].namespace
        cands.append(Candidate("(empty loop)", "pass", any_ns, {}))
    for c in cands:
        c.compile(group.mode)
        c.samples = []
        c.faults = []
    gc_was = gc.isenabled()
    started = time.perf_counter()
    with (group.binding() if group.binding else _nullcontext()):
        for c in cands:  # warm up: caches, free lists, first-failure entries
            c.run(1, group.cleanup)
        for c in cands:
            c.n = _calibrate(c, group.mode, group.cleanup, target)
        for r in range(rounds):
            k = r % len(cands)
            for c in cands[k:] + cands[:k]:
                gc.disable()
                try:
                    f0 = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
                    t = c.run(c.n, group.cleanup)
                    f1 = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
                finally:
                    if gc_was:
                        gc.enable()
                c.samples.append(t / c.n)
                c.faults.append((f1 - f0) / c.n)
            if group.per_round:
                group.per_round()
    if group.empty:
        empty = cands.pop()
        floor = min(empty.samples)
        group.loop_overhead = floor
        for c in cands:
            c.samples = [s - floor for s in c.samples]
    else:
        group.loop_overhead = 0.0
    group.elapsed = time.perf_counter() - started
    log(f"  [{group.title}: {rounds} rounds, {group.elapsed:.1f} s]")
    return group


class _nullcontext:
    def __enter__(self):
        return self

    def __exit__(self, *exc):
        return False


def compare(a, b):
    """Statistics of candidate `a` against `b`: ratio of minima; median,
    interquartile range and extremes of the per-round ratios."""
    ratio_min = min(a.samples) / min(b.samples)
    paired = sorted(x / y for x, y in zip(a.samples, b.samples))
    q = statistics.quantiles(paired, n=4) if len(paired) >= 2 else [paired[0]] * 3
    return {"min": ratio_min, "median": statistics.median(paired), "q1": q[0], "q3": q[2],
            "lo": paired[0], "hi": paired[-1], "rounds": len(paired)}


def faults(c):
    """Minor page faults per run of candidate `c`: median over its samples,
    and the smallest and largest sample."""
    return {"median": statistics.median(c.faults), "lo": min(c.faults), "hi": max(c.faults)}


def noise(a, a_again):
    """The A/A noise band of a group: how far apart two identical candidates
    come out (ratio of minima, and half the interquartile range of the
    per-round ratios), as a fraction."""
    s = compare(a_again, a)
    return max(abs(s["min"] - 1.0), (s["q3"] - s["q1"]) / 2)


def status_kib(field):
    """A field of this process's /proc status, in KiB (VmRSS, VmHWM)."""
    with open("/proc/self/status") as fh:
        for line in fh:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(field)


def reset_peak():
    """Resets this process's peak resident set (VmHWM) to its resident set,
    after a garbage collection; returns the resident set, in KiB."""
    import gc

    gc.collect()
    with open("/proc/self/clear_refs", "w") as fh:
        fh.write("5")
    return status_kib("VmRSS")
