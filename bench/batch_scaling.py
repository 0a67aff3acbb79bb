"""Scaling of a batch of kEMD calls across worker processes
(modesift_tools.batch.decompose): against the dynamic floor of K plain
processes (bench/batch_floor.py), on a process pool and on a Dask
LocalCluster (worker processes of one thread each, on 127.0.0.1), at
several worker counts.

    .venv/X.Y/bin/python bench/batch_scaling.py                 # 200 x 20,000, 2/4/8/all workers (slow)
    .venv/X.Y/bin/python bench/batch_scaling.py --quick         # 45 x 4,000, 2/4 workers, 3 + 2 rounds
    .venv/X.Y/bin/python bench/batch_scaling.py --workers 4 8 --rounds 9
    .venv/X.Y/bin/python bench/batch_scaling.py --variants      # also spawn, the old graph and Dask's defaults
    .venv/X.Y/bin/python bench/batch_scaling.py --json out.json

What is timed is the batch itself, from the list of signals in this process
to the list of results in this process: for the pool, as a user's call
makes it, a fresh pool per batch with its start-up (after a first batch,
which starts the forkserver that outlives it), and on a batch.Pool whose
workers an earlier batch started (pool-kept); for Dask, pickling and
sending the signals, the calls, sending the results back, on a cluster
started and warmed (every worker has imported modesift and made one call)
before the clock starts. Every result is compared with the serial one. The
floor's clock runs from the moment its K processes are warm until the last
one ends (docs/performance.md says why it is the floor).

Paired rounds: at each worker count the floor, the pools and the cluster
take turns, and every round runs the whole batch on each of them, in an
order that turns round every round. On a shared machine the speed of the
same work drifts by tens of per cent within minutes; the ratio of two runs
a few seconds apart drifts far less, so each comparison is the median of
the per-round ratios, with their spread.

Probe rounds after the timed ones, paired the same way, run the same batch
on the floor (which counts its calls' CPU time itself), the pool and the
cluster, the latter two with each call wrapped (probed_kEMD) to say
where the time goes: the calls' CPU time, how busy the workers were, how
much of a call's time its thread was off the CPU (in a Dask worker, mostly
waiting for the interpreter lock while the worker's other threads held it),
page faults per call. Batch time per CPU-second of calls takes the minute's
machine speed out and leaves what the runner itself costs: dispatch, data
on the way, waits and the end of the batch.

Across hosts (--hosts auto, the default, where this process may make
network namespaces: root and iproute2; --hosts only for nothing else): a
scheduler host and 1, 2, 3 worker hosts, network namespaces on a private
bridge (tests/cluster_hosts.py, which the multi-host test uses too), one
single-threaded worker per host started with the project's interpreter,
decompose from this process against a process pool of as many workers,
paired rounds and probe rounds as above. Then the cost of a lost worker:
one batch each with a worker SIGKILLed when a third of the results are in,
against the same runner undisturbed.

The variants (--variants):
  pool-spawn     decompose on a pool started by spawn;
  graph          client.map(kEMD, signals) on the same cluster: every signal
                 embedded in the task graph (Dask warns about the graph size);
  dask-defaults  decompose on a LocalCluster with Dask's defaults
                 (MALLOC_TRIM_THRESHOLD_=65536 in the workers, profiler on,
                 20 ms tick, 1 s work stealing), which local_cluster changes.
"""
import argparse
import json
import datetime
import logging
import multiprocessing
import os
import platform
import re
import resource
import statistics
import subprocess
import sys
import tempfile
import time
import warnings

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "examples"))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests"))

import numpy as np  # noqa: E402

import modesift  # noqa: E402

import batch as example  # noqa: E402  (examples/batch.py: the benchmark's signals)
from modesift_tools import batch  # noqa: E402
import report  # noqa: E402  (bench/report.py: the stamp of a results page)
import cluster_hosts  # noqa: E402  (tests/cluster_hosts.py: hosts as network namespaces)

HOST_WORKERS = ("w1", "w2", "w3")


def say(*a):
    print(*a, flush=True)


# What table() printed, by the results page's section it goes to.
LOCAL, HOSTS = "On one machine", "Across hosts"
TABLES = {LOCAL: [], HOSTS: []}


def table(section, *a):
    say(*a)
    TABLES[section].append(" ".join(map(str, a)))


def spread(values):
    """Median, quartiles and extremes of a list (quartiles need 2 values)."""
    q = statistics.quantiles(values, n=4, method="inclusive") if len(values) > 1 else [values[0]] * 3
    return {"median": statistics.median(values), "q1": q[0], "q3": q[2], "min": min(values), "max": max(values)}


def probed_kEMD(x):
    """kEMD of one signal, and a record of the call: the worker's process id,
    start and end on the system-wide monotonic clock, its thread's CPU time
    and its thread's minor page faults."""
    faults = resource.getrusage(resource.RUSAGE_THREAD).ru_minflt
    cpu, start = time.thread_time(), time.monotonic()
    result = modesift.kEMD(x)
    end, cpu = time.monotonic(), time.thread_time() - cpu
    faults = resource.getrusage(resource.RUSAGE_THREAD).ru_minflt - faults
    return result, (os.getpid(), start, end, cpu, faults)


def probe_round(runner, signals, workers):
    """One whole batch through probed_kEMD, and what its records say.

    makespan   from the list of signals here to the list of results here;
    calls_cpu  the CPU time of all calls: the work, at this minute's speed;
    per_cpu    makespan per CPU-second of calls, so a runner's own costs
               (dispatch, data on the way, waits, the end of the batch)
               with the machine's speed of the minute taken out;
    busy       the share of workers x makespan that calls were running;
    off_cpu    the share of the calls' wall time their threads were off
               the CPU (waiting for the interpreter lock, or preempted);
    first      when the last worker to start began its first call;
    gap        a worker's mean time from the end of one call to the start
               of its next: dispatch per call, where the runner's own
               costs land while the workers still have work;
    tail       from the end of the first worker's last call to the end of
               the last call: the imbalance at the end of the batch;
    drain      from the end of the last call to the last result here."""
    t0 = time.monotonic()
    records = [record for _, record in runner.run(signals, probed_kEMD)]
    makespan = time.monotonic() - t0
    wall = sum(r[2] - r[1] for r in records)
    cpu = sum(r[3] for r in records)
    firsts, calls = {}, {}
    for pid, start, end, *_ in records:
        firsts[pid] = min(start, firsts.get(pid, start))
        calls.setdefault(pid, []).append((start, end))
    gaps = [b[0] - a[1] for c in calls.values() for a, b in zip(sorted(c), sorted(c)[1:])]
    last = max(r[2] for r in records)
    return {"makespan": makespan, "calls_cpu": cpu, "per_cpu": makespan / cpu,
            "busy": wall / (workers * makespan), "off_cpu": max(0.0, 1 - cpu / wall),  # clock steps can make it -0.0
            "faults": statistics.mean(r[4] for r in records), "first": max(firsts.values()) - t0,
            "gap": statistics.mean(gaps) if gaps else 0.0,
            "tail": last - min(max(e for _, e in c) for c in calls.values()), "drain": t0 + makespan - last}


def summarise_probes(probes):
    """Per runner: its probe rounds and the median of each measure; for the
    Dask runners also their ratios to the pool, and for the pools their
    ratios to the floor, paired per round like the timed rounds."""
    def ratios(p, q):
        return {key: spread([a[key] / b[key] for a, b in zip(p, q)]) for key in ("makespan", "calls_cpu", "per_cpu")}

    summary = {}
    for label, p in probes.items():
        if not p:
            continue
        summary[label] = {"rounds": p, **{key: statistics.median(q[key] for q in p) for key in p[0]}}
        if label.startswith("pool"):
            if probes.get("floor"):
                summary[label]["vs_floor"] = ratios(p, probes["floor"])
        elif label != "floor":
            summary[label]["vs_pool"] = ratios(p, probes["pool"])
    return summary


class Pool:
    """batch.decompose on a process pool: a fresh pool per batch, as a
    user's call makes it, its start-up inside the batch's time; with
    `kept`, on one batch.Pool whose workers the first batch starts."""
    owner = True  # has workers of its own (start-up, probe)
    warnings = ()

    def __init__(self, workers, method=None, kept=False):
        self.workers = workers
        self.label = "pool-kept" if kept else "pool" if method is None else "pool-" + method
        self.context = None if method is None else multiprocessing.get_context(method)
        self.kept = batch.Pool(workers, mp_context=self.context) if kept else None
        t0 = time.perf_counter()
        # A first batch starts what lives on between batches (the forkserver).
        self.run([np.sin(np.arange(200) / 7.0)] * (workers * 4))
        self.startup = time.perf_counter() - t0

    def run(self, signals, function=modesift.kEMD):
        if self.kept is not None:
            return batch.decompose(signals, pool=self.kept, function=function, progress=False)
        return batch.decompose(signals, workers=self.workers, mp_context=self.context, function=function,
                               progress=False)

    def close(self):
        if self.kept is not None:
            self.kept.close()


class Floor:
    """bench/batch_floor.py in a fresh process: what K cores give here."""
    label = "floor"

    def __init__(self, workers, count, length):
        self.command = [sys.executable, os.path.join(HERE, "batch_floor.py"), "--workers", str(workers),
                        "--count", str(count), "--length", str(length)]

    def run(self):
        out = subprocess.run(self.command, capture_output=True, text=True, check=True, timeout=3600).stdout
        return json.loads(out.strip().splitlines()[-1])

    def time(self):
        return self.run()["s"]

    def probe(self):
        """A probe round's measures that the floor has: its time, its
        calls' CPU time and their ratio."""
        r = self.run()
        return {"makespan": r["s"], "calls_cpu": r["cpu"], "per_cpu": r["s"] / r["cpu"]}


def _graph(client, signals, function):
    futures = client.map(function, signals, pure=False)
    try:
        return client.gather(futures)
    finally:
        del futures


def _dask_defaults_cluster(workers):
    """A LocalCluster as Dask makes it, apart from what keeps it on loopback
    and quiet. The nannies write MALLOC_TRIM_THRESHOLD_ into this process's
    environment as well; it is taken out again at once, so that later
    clusters do not inherit it."""
    from distributed import LocalCluster

    before = os.environ.get("MALLOC_TRIM_THRESHOLD_")
    try:
        return LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                            dashboard_address=None, silence_logs=logging.ERROR)
    finally:
        if before is None:
            os.environ.pop("MALLOC_TRIM_THRESHOLD_", None)
        else:
            os.environ["MALLOC_TRIM_THRESHOLD_"] = before


class Dask:
    def __init__(self, label, workers, make_cluster, decompose, shared=None):
        from distributed import Client

        # A variant on another's cluster shares its start-up and its probe.
        self.label, self.decompose, self.owner = label, decompose, shared is None
        t0 = time.perf_counter()
        if shared is None:
            with warnings.catch_warnings():
                # A second cluster's scheduler finds port 8787 taken by the first's.
                warnings.filterwarnings("ignore", "Port 8787 is already in use")
                self.cluster = make_cluster(workers)
            self.client = Client(self.cluster)
            self.client.wait_for_workers(workers, timeout=300)
            self.client.run(modesift.kEMD, np.sin(np.arange(200) / 7.0))  # import and one call, everywhere
        else:
            self.cluster, self.client = shared.cluster, shared.client
        self.startup = time.perf_counter() - t0
        self.warnings = set()

    def run(self, signals, function=modesift.kEMD):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            results = self.decompose(self.client, signals, function)
        self.warnings.update(str(w.message).split("\n")[0][:160] for w in caught)
        return results

    def close(self):
        if self.owner:
            # Closing logs each worker's departure, and now and then a
            # traceback of a stream closed under a heartbeat: not results.
            logging.disable(logging.CRITICAL)
            try:
                self.client.close()
                self.cluster.close()
            finally:
                logging.disable(logging.NOTSET)


def same(a, b):
    return len(a) == len(b) and all(x.dtype == y.dtype and x.shape == y.shape and np.array_equal(x, y)
                                    for x, y in zip(a, b))


def _decompose(client, signals, function):
    return batch.decompose(signals, client=client, function=function, progress=False)


def measure(signals, serial, serial_s, workers, rounds, probe_rounds, variants):
    floor = Floor(workers, len(signals), len(signals[0]))
    runners = [Pool(workers), Dask("dask", workers, batch.local_cluster, _decompose), Pool(workers, "fork"),
               Pool(workers, kept=True)]
    if variants:
        runners.append(Pool(workers, "spawn"))
        runners.append(Dask("graph", workers, None, _graph, shared=runners[1]))
        runners.append(Dask("dask-defaults", workers, _dask_defaults_cluster, _decompose))
    times = {r.label: [] for r in [floor] + runners}
    identical = True
    try:
        for k in range(rounds):
            order = [floor] + runners
            for runner in (order if k % 2 == 0 else order[::-1]):
                if runner is floor:
                    times["floor"].append(floor.time())
                    continue
                t0 = time.perf_counter()
                results = runner.run(signals)
                times[runner.label].append(time.perf_counter() - t0)
                identical &= same(results, serial)
            say(f"    round {k + 1}: " + ", ".join(f"{label} {t[-1]:.2f} s" for label, t in times.items()))
        probed = [floor] + [r for r in runners if r.owner and r.label in ("pool", "dask", "pool-kept")]
        probes = {r.label: [] for r in probed}
        for k in range(probe_rounds):
            for runner in (probed if k % 2 == 0 else probed[::-1]):
                probes[runner.label].append(floor.probe() if runner is floor
                                            else probe_round(runner, signals, workers))
            say(f"    probe {k + 1}: " + ", ".join(
                f"{r.label} {probes[r.label][-1]['makespan']:.2f} s, calls' CPU {probes[r.label][-1]['calls_cpu']:.1f} s"
                for r in probed))
    finally:
        for runner in runners:
            runner.close()
    pool = times["pool"]
    row = {"workers": workers, "rounds": rounds, "identical": identical,
           "startup_s": {r.label: r.startup for r in runners if r.owner},
           "probe": summarise_probes(probes),
           "warnings": sorted(w for r in runners for w in r.warnings)}
    for label, t in times.items():
        row[label] = {"runs_s": t, "s": spread(t), "speedup": serial_s / statistics.median(t),
                      "efficiency": serial_s / statistics.median(t) / workers}
        if label != "floor":
            row[label]["vs_floor"] = spread([a / b for a, b in zip(t, times["floor"])])
        if label not in ("floor", "pool"):
            row[label]["vs_pool"] = spread([a / b for a, b in zip(t, pool)])
    return row


class _OnHosts:
    def __init__(self, client):
        self.client = client

    def run(self, signals, function=modesift.kEMD):
        return _decompose(self.client, signals, function)


def probe_line(label, q):
    return (f"  probe {label}: calls' CPU {q['calls_cpu']:.1f} s, busy {q['busy'] * 100:.1f} %, "
            f"off the CPU {q['off_cpu'] * 100:.1f} %, {q['faults']:.0f} page faults per call, "
            f"first call of the last worker at {q['first']:.3f} s, {q['gap'] * 1000:.1f} ms between a "
            f"worker's calls, end imbalance {q['tail']:.2f} s, last result {q['drain'] * 1000:.0f} ms "
            "after the last call" + "".join(f"; / {to}: " + ", ".join(
                f"{key} {v['median']:.3f} ({v['min']:.3f}-{v['max']:.3f})" for key, v in q[against].items())
                for against, to in (("vs_floor", "floor"), ("vs_pool", "pool")) if against in q))


def measure_hosts(hosts, signals, serial, serial_s, workers, rounds, probe_rounds, directory):
    """The batch on a Dask cluster across hosts (a scheduler host and
    `workers` worker hosts, one single-threaded worker each) against a
    process pool of as many workers, paired rounds as in measure(), and
    probe rounds; then once each with a worker SIGKILLed when a third of
    the results are in, against the same runner undisturbed."""
    from distributed import Client

    t0 = time.perf_counter()
    cluster = cluster_hosts.DaskCluster(hosts, "scheduler", HOST_WORKERS[:workers], directory,
                                        port=8800 + workers,
                                        settings={**batch.WORKER_SETTINGS, **batch.SCHEDULER_SETTINGS})
    pool = None
    try:
        with Client(cluster.address, timeout="60s") as client:
            cluster.wait_for_workers(client)
            batch.check_cluster(client, workers, timeout=120)
            # A first batch opens this process's connections to the workers.
            _decompose(client, [np.sin(np.arange(200) / 7.0)] * (workers * 4), modesift.kEMD)
            startup = time.perf_counter() - t0
            pool = Pool(workers)
            times = {"pool": [], "hosts": []}
            identical = True
            runs = {"pool": pool.run, "hosts": lambda x: _decompose(client, x, modesift.kEMD)}
            for k in range(rounds):
                for label in (("pool", "hosts") if k % 2 == 0 else ("hosts", "pool")):
                    t = time.perf_counter()
                    identical &= same(runs[label](signals), serial)
                    times[label].append(time.perf_counter() - t)
                say(f"    round {k + 1}: pool {times['pool'][-1]:.2f} s, hosts {times['hosts'][-1]:.2f} s")
            probers = {"pool": pool, "hosts": _OnHosts(client)}
            probes = {"pool": [], "hosts": []}
            for k in range(probe_rounds):
                for label in (("pool", "hosts") if k % 2 == 0 else ("hosts", "pool")):
                    probes[label].append(probe_round(probers[label], signals, workers))
                say(f"    probe {k + 1}: " + ", ".join(f"{label} {p[-1]['makespan']:.2f} s" for label, p in probes.items()))

            # A worker lost: the pool's breaks the pool (decompose starts a
            # fresh one); the cluster's takes its scattered signals with it.
            # The pool's workers are spawned here, so that they are this
            # process's children, to be found and killed.
            lost = {}
            spawn = multiprocessing.get_context("spawn")
            t = time.perf_counter()
            identical &= same(batch.decompose(signals, workers=workers, mp_context=spawn, progress=False), serial)
            fresh = time.perf_counter() - t
            before = {p.pid for p in multiprocessing.active_children()}
            victim = cluster_hosts.At(len(signals), 1 / 3, lambda: os.kill(next(
                p.pid for p in multiprocessing.active_children() if p.pid not in before), 9))
            t = time.perf_counter()
            identical &= same(batch.decompose(signals, workers=workers, mp_context=spawn, progress=victim), serial)
            lost["pool"] = {"s": time.perf_counter() - t, "undisturbed_s": fresh}
            if workers > 1:  # with one worker, nothing would be left to finish
                victim = cluster_hosts.At(len(signals), 1 / 3, lambda: cluster.kill("w1"))
                t = time.perf_counter()
                identical &= same(batch.decompose(signals, client=client, progress=victim), serial)
                lost["hosts"] = {"s": time.perf_counter() - t,
                                 "undisturbed_s": statistics.median(times["hosts"])}
            for v in lost.values():
                v["ratio"] = v["s"] / v["undisturbed_s"]
    finally:
        if pool is not None:
            pool.close()
        cluster.close()
    row = {"workers": workers, "identical": identical, "startup_s": startup, "lost_worker": lost,
           "probe": summarise_probes(probes)}
    for label, t in times.items():
        row[label] = {"runs_s": t, "s": spread(t), "speedup": serial_s / statistics.median(t)}
    row["hosts"]["vs_pool"] = spread([a / b for a, b in zip(times["hosts"], times["pool"])])
    return row


def hosts_table(rows):
    table(HOSTS, "\nAcross hosts (network namespaces on this machine; one single-threaded worker per host):\n")
    table(HOSTS, "| worker hosts | process pool s | Dask across hosts s | Dask / pool, per-round median (min-max) "
        "| a worker killed: pool s (x undisturbed) | Dask s (x undisturbed) |")
    table(HOSTS, "|---:|---:|---:|---:|---:|---:|")
    for r in rows:
        v, lost = r["hosts"]["vs_pool"], r["lost_worker"]
        cell = {k: f"{q['s']:.1f} (x{q['ratio']:.2f})" for k, q in lost.items()}
        table(HOSTS, f"| {r['workers']} | {r['pool']['s']['median']:.1f} | {r['hosts']['s']['median']:.1f} "
            f"| {v['median']:.3f} ({v['min']:.3f}-{v['max']:.3f}) | {cell['pool']} "
            f"| {cell.get('hosts', 'none left')} |" + ("" if r["identical"] else " RESULTS DIFFER"))
    if any(r["probe"] for r in rows):
        table(HOSTS, "\nProbe rounds across hosts (per-round medians, pool / Dask; Dask / pool paired per round):\n")
        table(HOSTS, "| worker hosts | Dask / pool: batch time | per CPU-second of calls | workers busy "
            "| between a worker's calls, ms | end imbalance, s | last result after the last call, ms |")
        table(HOSTS, "|---:|---:|---:|---:|---:|---:|---:|")
        for r in rows:
            if not r["probe"]:
                continue
            pool, dask = r["probe"]["pool"], r["probe"]["hosts"]
            v = dask["vs_pool"]
            table(HOSTS, f"| {r['workers']} | {v['makespan']['median']:.3f} | {v['per_cpu']['median']:.3f} "
                f"| {pool['busy'] * 100:.1f} % / {dask['busy'] * 100:.1f} % "
                f"| {pool['gap'] * 1000:.1f} / {dask['gap'] * 1000:.1f} | {pool['tail']:.2f} / {dask['tail']:.2f} "
                f"| {pool['drain'] * 1000:.0f} / {dask['drain'] * 1000:.0f} |")


PAGE_HEAD = """# Many signals: results

Written by `make bench-batch` (bench/batch_scaling.py): a run replaces the
sections it measured, each stamped with its commit, date, machine and load.
What is measured and the target: [performance.md](performance.md#many-signals).
Do not edit by hand.
"""


def write_page(page, stamp, count, length, serial_s, rows, host_rows):
    """Replaces the page's sections this run measured; keeps the others."""
    old = open(page, encoding="utf-8").read() if os.path.exists(page) else ""
    sections = {m.group(1): m.group(0).rstrip("\n") + "\n"
                for m in re.finditer(r"^## ([^\n]+)\n.*?(?=^## |\Z)", old, re.M | re.S)}
    load_end = report._load_now()
    head = [
        "| | |", "|---|---|",
        "| commit | %s |" % stamp["commit"],
        "| date | %s |" % datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
        "| machine | %s CPUs; %s |" % (os.cpu_count(), platform.platform()),
        "| load average (1, 5, 15 min) | at the start %s; at the end %s |"
        % (" ".join(stamp["load"] or ["?"]), " ".join(load_end or ["?"])),
        "| run | `%s`, %.0f s |" % (" ".join(["bench/batch_scaling.py", *stamp["argv"]]),
                                   time.monotonic() - stamp["started"]),
        "| batch | %d signals x %s samples through kEMD; serial %.1f s; Python %s |"
        % (count, format(length, ","), serial_s, platform.python_version()),
        "",
    ]
    for title, measured in ((LOCAL, rows), (HOSTS, host_rows)):
        if measured:
            text = "\n".join(TABLES[title]).strip("\n")
            sections[title] = "## %s\n\n%s\n%s\n" % (title, "\n".join(head), text)
    with open(page, "w", encoding="utf-8") as fh:
        fh.write(PAGE_HEAD + "".join("\n" + sections[t] for t in (LOCAL, HOSTS) if t in sections))
    return page


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--count", type=int, help="signals (default 200; --quick 45)")
    p.add_argument("--length", type=int, help="samples per signal (default 20,000; --quick 4,000)")
    p.add_argument("--workers", type=int, nargs="+", help="worker counts (default 2 4 8 and all CPUs)")
    p.add_argument("--rounds", type=int, help="paired rounds per worker count (default 5; --quick 3)")
    p.add_argument("--probe-rounds", type=int,
                   help="paired probe rounds per worker count, after the timed ones (default 3; --quick 2)")
    p.add_argument("--serial-runs", type=int, default=1, help="serial runs, median taken (default 1)")
    p.add_argument("--quick", action="store_true")
    p.add_argument("--variants", action="store_true",
                   help="also the graph variant and a cluster with Dask's defaults")
    p.add_argument("--hosts", choices=("auto", "no", "only"), default="auto",
                   help="the cluster across hosts (1, 2, 3 worker hosts as network namespaces; needs root "
                        "and iproute2): auto runs it where it can, only runs nothing else (default auto)")
    p.add_argument("--json", metavar="FILE")
    p.add_argument("--results-page", metavar="FILE",
                   help="the page whose sections this run replaces (default docs/performance-batch.md; "
                        "none with --quick)")
    a = p.parse_args()
    if a.results_page is None and not a.quick:
        a.results_page = os.path.join(os.path.dirname(HERE), "docs", "performance-batch.md")
    stamp = {"commit": report.commit(), "load": report._load_now(), "argv": sys.argv[1:],
             "started": time.monotonic()}
    count = a.count or (45 if a.quick else 200)
    length = a.length or (4000 if a.quick else 20000)
    rounds = a.rounds or (3 if a.quick else 5)
    probe_rounds = a.probe_rounds if a.probe_rounds is not None else (2 if a.quick else 3)
    cpus = os.cpu_count() or 1
    workers = a.workers or ([2, 4] if a.quick else sorted({2, 4, 8, cpus}))
    logging.getLogger("distributed").setLevel(logging.ERROR)

    signals = example.make_signals(count, length)
    say(f"{count} signals x {length:,} samples ({count * length * 8 / 2**20:.1f} MiB), kEMD; "
        f"{cpus} CPUs, load {' '.join(open('/proc/loadavg').read().split()[:3])}; {rounds} paired rounds, "
        f"{probe_rounds} probe rounds")
    serial_t = []
    for _ in range(a.serial_runs):
        t0 = time.perf_counter()
        serial = [modesift.kEMD(x) for x in signals]
        serial_t.append(time.perf_counter() - t0)
    ts = statistics.median(serial_t)
    say(f"serial: {ts:.2f} s (runs {', '.join(f'{t:.2f}' for t in serial_t)})")

    rows = []
    for w in (workers if a.hosts != "only" else []):
        say(f"{w} workers:")
        row = measure(signals, serial, ts, w, rounds, probe_rounds, a.variants)
        rows.append(row)
        dask = row["dask"]["vs_pool"]
        say(f"  floor {row['floor']['s']['median']:.2f} s; " + ", ".join(
            f"{label} / floor {v['vs_floor']['median']:.3f} ({v['vs_floor']['min']:.3f}-{v['vs_floor']['max']:.3f})"
            for label, v in row.items() if isinstance(v, dict) and "vs_floor" in v))
        say(f"  pool {row['pool']['s']['median']:.2f} s (x{row['pool']['speedup']:.2f}), "
            f"dask {row['dask']['s']['median']:.2f} s (x{row['dask']['speedup']:.2f}); dask / pool per round "
            f"{dask['median']:.3f} (IQR {dask['q1']:.3f}-{dask['q3']:.3f}, {dask['min']:.3f}-{dask['max']:.3f}); "
            "start-up " + ", ".join(f"{k} {v:.2f} s" for k, v in row["startup_s"].items())
            + ("" if row["identical"] else "  RESULTS DIFFER"))
        for n in row["warnings"]:
            say(f"      warning: {n}")
        for label, q in row["probe"].items():
            if label != "floor":
                say(probe_line(label, q))

    host_rows = []
    if a.hosts != "no":
        reason = cluster_hosts.why_no_namespaces()
        if reason:
            say(f"across hosts: not measured ({reason})")
        else:
            logging.disable(logging.ERROR)  # workers lost on purpose
            hosts = cluster_hosts.Hosts()
            try:
                for name in ("scheduler",) + HOST_WORKERS:
                    hosts.add(name)
                with tempfile.TemporaryDirectory() as directory:
                    for w in range(1, len(HOST_WORKERS) + 1):
                        say(f"{w} worker hosts:")
                        row = measure_hosts(hosts, signals, serial, ts, w, rounds, probe_rounds, directory)
                        host_rows.append(row)
                        v = row["hosts"]["vs_pool"]
                        say(f"  pool {row['pool']['s']['median']:.2f} s, hosts {row['hosts']['s']['median']:.2f} s;"
                            f" hosts / pool per round {v['median']:.3f} ({v['min']:.3f}-{v['max']:.3f}); a worker "
                            "killed: " + ", ".join(f"{k} {q['s']:.2f} s (x{q['ratio']:.2f})"
                                                   for k, q in row["lost_worker"].items())
                            + f"; start-up {row['startup_s']:.2f} s" + ("" if row["identical"] else "  RESULTS DIFFER"))
                        for label, q in row["probe"].items():
                            say(probe_line(label, q))
            finally:
                hosts.close()
                logging.disable(logging.NOTSET)

    if rows:
        table(LOCAL, "\nEach ratio is the median of the per-round ratios (min-max in brackets); the floor is "
              "K plain processes taking the signals one at a time (bench/batch_floor.py); pool: `decompose` "
              "with its default start method (forkserver), pool-fork: the same forked from this process, "
              "pool-kept: `decompose(signals, pool=...)` on the workers of a `batch.Pool` kept from an "
              "earlier batch.\n")
        table(LOCAL, "| workers | floor s | efficiency | pool s | pool / floor | pool-fork / floor "
              "| pool-kept / floor | Dask s | Dask / floor | Dask / pool |")
        table(LOCAL, "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
        table(LOCAL, f"| 1 (serial) | {ts:.1f} | 100 % | | | | | | | |")

        def cell(v):
            return f"{v['median']:.3f} ({v['min']:.3f}-{v['max']:.3f})"

        for r in rows:
            floor, pool, dask = r["floor"], r["pool"], r["dask"]
            table(LOCAL, f"| {r['workers']} | {floor['s']['median']:.1f} | {floor['efficiency'] * 100:.0f} % "
                  f"| {pool['s']['median']:.1f} | {cell(pool['vs_floor'])} | {cell(r['pool-fork']['vs_floor'])} "
                  f"| {cell(r['pool-kept']['vs_floor'])} "
                  f"| {dask['s']['median']:.1f} | {cell(dask['vs_floor'])} | {cell(dask['vs_pool'])} |"
                  + ("" if r["identical"] else " RESULTS DIFFER"))
        if probe_rounds:
            table(LOCAL, "\nProbe rounds (per-round medians; the floor, the pools and Dask paired per round, "
                  "min-max in brackets). Batch time per CPU-second of calls takes the machine's speed of the "
                  "minute out:\n")
            table(LOCAL, "| workers | pool / floor: batch time | per CPU-second of calls "
                "| pool-kept / floor per CPU-second "
                "| Dask / pool: batch time | calls' CPU time | per CPU-second of calls "
                "| workers busy, pool / Dask | off the CPU, pool / Dask | page faults per call, pool / Dask |")
            table(LOCAL, "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
            for r in rows:
                pool, dask = r["probe"]["pool"], r["probe"]["dask"]
                v, f, k = dask["vs_pool"], pool["vs_floor"], r["probe"]["pool-kept"]["vs_floor"]
                table(LOCAL, f"| {r['workers']} | " + " | ".join(
                    f"{q[key]['median']:.3f} ({q[key]['min']:.3f}-{q[key]['max']:.3f})"
                    for q, key in ((f, "makespan"), (f, "per_cpu"), (k, "per_cpu"), (v, "makespan"),
                                   (v, "calls_cpu"), (v, "per_cpu")))
                    + f" | {pool['busy'] * 100:.1f} % / {dask['busy'] * 100:.1f} % "
                    f"| {pool['off_cpu'] * 100:.1f} % / {dask['off_cpu'] * 100:.1f} % "
                    f"| {pool['faults']:.0f} / {dask['faults']:.0f} |")
        if a.variants:
            table(LOCAL, "\n| workers | graph / pool | Dask's defaults / pool | Dask's defaults / pool per CPU-second of calls "
                "| off the CPU, Dask's defaults |")
            table(LOCAL, "|---:|---:|---:|---:|---:|")
            for r in rows:
                g, d = r["graph"]["vs_pool"], r["dask-defaults"]["vs_pool"]
                q = r["probe"].get("dask-defaults")
                table(LOCAL, f"| {r['workers']} | {g['median']:.3f} ({g['min']:.3f}-{g['max']:.3f}) "
                    f"| {d['median']:.3f} ({d['min']:.3f}-{d['max']:.3f}) "
                    + (f"| {q['vs_pool']['per_cpu']['median']:.3f} | {q['off_cpu'] * 100:.1f} % |" if q else "| | |"))
    if host_rows:
        hosts_table(host_rows)
    if a.results_page and (rows or host_rows):
        say(f"results page: {write_page(a.results_page, stamp, count, length, ts, rows, host_rows)}")
    if a.json:
        with open(a.json, "w") as fh:
            json.dump({"count": count, "length": length, "rounds": rounds, "probe_rounds": probe_rounds, "serial_s": ts,
                       "serial_runs": serial_t, "rows": rows, "hosts": host_rows}, fh, indent=1)
    return 0 if all(r["identical"] for r in rows + host_rows) else 1


if __name__ == "__main__":
    sys.exit(main())
