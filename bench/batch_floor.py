"""The floor of a batch on K cores: K plain processes, forked from this
small process, each taking the next signal as it finishes one (as a pool
hands them out) and computing kEMD on it, with no pool, nothing pickled and
nothing sent back. Prints the seconds from the moment every process has
made one call and waits at the start until the last one ends, and the CPU
time of the timed calls (their threads' own, as the probe rounds of
batch_scaling.py count a pool's).

    python bench/batch_floor.py --workers K --count 200 --length 20000
"""
import argparse
import json
import multiprocessing
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "examples"))

import numpy as np  # noqa: E402

import modesift  # noqa: E402
from batch import make_signals  # noqa: E402  (examples/batch.py: the benchmark's signals)


def work(signals, counter, cpu, barrier):
    modesift.kEMD(np.sin(np.arange(200) / 7.0))  # imported and warm, as a pool's workers are
    barrier.wait()
    while True:
        with counter.get_lock():
            i = counter.value
            counter.value += 1
        if i >= len(signals):
            return
        t = time.thread_time()
        modesift.kEMD(signals[i])
        t = time.thread_time() - t
        with cpu.get_lock():
            cpu.value += t


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--workers", type=int, required=True)
    p.add_argument("--count", type=int, required=True)
    p.add_argument("--length", type=int, required=True)
    a = p.parse_args()
    signals = make_signals(a.count, a.length)
    context = multiprocessing.get_context("fork")
    counter, cpu, barrier = context.Value("l", 0), context.Value("d", 0.0), context.Barrier(a.workers + 1)
    workers = [context.Process(target=work, args=(signals, counter, cpu, barrier)) for _ in range(a.workers)]
    for w in workers:
        w.start()
    barrier.wait()
    t0 = time.perf_counter()
    for w in workers:
        w.join()
    elapsed = time.perf_counter() - t0
    if any(w.exitcode for w in workers):
        sys.exit("a floor process failed")
    print(json.dumps({"s": elapsed, "cpu": cpu.value}))


if __name__ == "__main__":
    main()
