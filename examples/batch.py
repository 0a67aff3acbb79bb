"""Decompose a batch of signals across worker processes.

modesift holds Python's global interpreter lock for the whole of every call,
so threads do not make a batch faster; processes do. The module's functions
pickle by reference (by their qualified name, like functions of a .py module),
so they can be handed straight to a process pool or to Dask: each worker
imports modesift itself, and only the signals and the results travel.

    python examples/batch.py                      # concurrent.futures, one process per CPU
    python examples/batch.py --workers 4 --count 64
    python examples/batch.py --dask               # Dask: local cluster of 2 worker processes
    python examples/batch.py --dask --scheduler tcp://10.0.0.5:8786 --workers 3   # an existing cluster
    python examples/batch.py --dask --scheduler tls://10.0.0.5:8786 --workers 3 \
        --tls-ca-file ca.pem --tls-cert client.pem --tls-key client.key          # ... over TLS

Results come back complete and in order, or not at all: the signals a lost
worker took with it are computed again (docs/guides.md, "On a real
cluster"). Dask (`pip install "dask[distributed]"`, or the package's `dask`
extra) is only needed for --dask. Use kEMD and kFFT in workers; the drawing functions
open figures and wait for their windows, which a worker has no use for.
"""
import argparse
import asyncio
import concurrent.futures
import contextlib
import functools
import os
import sys
import time
import warnings

import numpy as np

import modesift

FS = 200  # Hz


def make_signals(count, n=400, fs=FS, seed=0):
    """`count` variants of the demo signal: random tone frequencies, chirp
    rate, trend and a little noise, each `n` samples at `fs`."""
    rng = np.random.default_rng(seed)
    t = np.arange(1, n + 1) / fs
    signals = []
    for _ in range(count):
        f1, f2 = rng.uniform(16, 24), rng.uniform(6, 9)
        rate = rng.uniform(0.5, 1.5)
        x = (0.5 * np.sin(2 * np.pi * f1 * t) + np.sin(2 * np.pi * f2 * t)
             + 1.2 * np.sin(2 * np.pi * (t + 0.5 * rate * t ** 2))
             + rng.uniform(-1, 1) * t + 0.05 * rng.standard_normal(n))
        signals.append(x)
    return signals


def decompose_serial(signals):
    return [modesift.kEMD(x) for x in signals]


_MISSING = object()


class _Quiet:
    def update(self, n=1):
        pass


@contextlib.contextmanager
def _progress(total, show=None):
    """A progress bar on stderr (done/total, rate, time left) while the
    block runs: with show=None only when stderr is a terminal, never with
    show=False. Without tqdm installed, none. An object with an update(n)
    method (a tqdm bar of the caller's) is told of every n results."""
    if hasattr(show, "update"):  # a bar of the caller's own
        yield show
        return
    if show is None:
        show = sys.stderr.isatty()
    tqdm = None
    if show:
        try:
            from tqdm import tqdm
        except ImportError:
            pass
    if tqdm is None:
        yield _Quiet()
        return
    with tqdm(total=total, unit="signal", file=sys.stderr, smoothing=0.1) as bar:
        yield bar


class BatchError(RuntimeError):
    """The batch cannot be finished: workers kept being lost, none are left,
    or the time limit passed. Nothing of the batch is returned."""


def _name_signal(exc, index):
    """Adds which signal a call failed on to that call's own exception: as a
    note where the interpreter has them (3.11 on, shown under the message);
    before that in the same `__notes__` list, which the interpreter does not
    print but code that reads notes finds as on 3.11."""
    note = "while computing signals[%d]" % index
    if hasattr(exc, "add_note"):
        exc.add_note(note)
    else:
        try:
            exc.__notes__ = list(getattr(exc, "__notes__", ())) + [note]
        except AttributeError:  # an exception type with __slots__
            pass
    return exc


def decompose_processes(signals, workers=None, mp_context=None, function=modesift.kEMD,
                        *, pools=3, progress=None):
    """kEMD of every signal in a pool of worker processes, results in order
    (or another function of one signal). On platforms that start workers by
    spawning (Windows, macOS) the calling script needs the usual
    `if __name__ == "__main__":` guard.

    A worker process that dies (killed, out of memory) breaks the whole
    pool. The results that were in stay; the signals without one are
    computed again in a fresh pool, at most `pools` pools in all, else
    BatchError: the list returned is always complete. A call that fails
    raises its own exception, naming the signal."""
    signals = list(signals)
    results = [_MISSING] * len(signals)
    todo = list(range(len(signals)))
    with _progress(len(signals), progress) as bar:
        for attempt in range(pools):
            broken = None
            with concurrent.futures.ProcessPoolExecutor(max_workers=workers,
                                                        mp_context=mp_context) as pool:
                futures = {pool.submit(function, signals[i]): i for i in todo}
                pending, watch = set(futures), _StallWatch(pool)
                try:
                    while pending:
                        done, pending = concurrent.futures.wait(
                            pending, timeout=watch.TICK, return_when=concurrent.futures.FIRST_COMPLETED)
                        for future in done:
                            i = futures[future]
                            exc = future.exception()
                            if exc is None:
                                results[i] = future.result()
                                bar.update(1)
                            elif isinstance(exc, concurrent.futures.process.BrokenProcessPool):
                                if broken is None:
                                    _unblock(pool)
                                broken = exc
                            else:
                                raise _name_signal(exc, i)
                        if not done and broken is None:
                            watch.check()
                finally:
                    for future in futures:
                        future.cancel()
                todo = [i for i in todo if results[i] is _MISSING]
            if broken is None:
                return results
        raise BatchError("a worker process died in each of %d pools; %d of %d signals unfinished"
                         % (pools, len(todo), len(signals))) from broken


class _StallWatch:
    """A worker killed while it writes its result leaves half a message in
    the pool's result pipe, and the pipe's lock taken: the pool's manager
    thread waits for the rest for ever, the other workers wait for the lock,
    and the pool never learns that it is broken (concurrent.futures on every
    supported CPython). When a worker has been dead for STALL_SECONDS and
    the pool still runs, check() kills the pool's other workers and closes
    this process's writing end of that pipe: the manager thread then reads
    the pipe's end, and the pool breaks as it does for any dead worker.
    Reads two private attributes of the pool, _processes and _result_queue."""

    TICK = 0.5
    STALL_SECONDS = 2.0  # a pool sees a worker's death within milliseconds

    def __init__(self, pool):
        self.pool, self.dead_since, self.done = pool, None, False

    def check(self):
        processes = list((getattr(self.pool, "_processes", None) or {}).values())
        if self.done or not any(p.exitcode is not None for p in processes):
            return
        now = time.monotonic()
        if self.dead_since is None:
            self.dead_since = now
        if now - self.dead_since < self.STALL_SECONDS:
            return
        self.done = True
        for p in processes:
            if p.exitcode is None:
                p.kill()
        queue = getattr(self.pool, "_result_queue", None)
        if queue is not None:
            queue._writer.close()


def _unblock(pool, seconds=2.0):
    """Before 3.11 a broken pool, shutting down, waits for the thread that
    feeds its call queue, which can be stuck writing a signal into the pipe
    that no worker reads any more: for ever. 3.11 closes the pipe's reading
    end there, so that the write fails and the thread ends; this does the
    same on the versions before, but only for a feeder that is stuck: one
    that is not closes that end itself once the pool's manager thread has
    closed the queue, and closing it here as well, at the same moment,
    would close the descriptor twice (EBADF, or another file's descriptor
    reused in between). The workers are gone by then, so a manager thread
    still running after `seconds` waits on a write that nobody reads.
    Reads the pool's _call_queue and _executor_manager_thread."""
    queue = getattr(pool, "_call_queue", None)
    manager = getattr(pool, "_executor_manager_thread", None)
    if sys.version_info >= (3, 11) or queue is None or manager is None:
        return
    manager.join(seconds)
    if manager.is_alive():
        queue._reader.close()


def spectra_processes(signals, fs, workers=None, mp_context=None):
    """kFFT of every signal, (amp, fre) pairs in order: the sampling rate
    bound as the second argument."""
    return decompose_processes(signals, workers, mp_context, functools.partial(modesift.kFFT, fs=fs))


def unreachable_workers(client, timeout=5):
    """The workers this client cannot reach itself, each with the reason:
    (address, text) pairs, within `timeout` seconds per worker."""
    async def probe(address):
        try:
            await asyncio.wait_for(client.rpc(address).identity(), timeout)
        except (TimeoutError, asyncio.TimeoutError):
            return address, "no answer within %g s" % timeout
        except Exception as exc:  # refused, unreachable, TLS handshake failed, ...
            return address, "%s: %s" % (type(exc).__name__, exc)

    addresses = list(client.nthreads())

    async def probe_all():
        return await asyncio.gather(*(probe(address) for address in addresses))

    return sorted(found for found in client.sync(probe_all) if found)


def decompose_dask(client, signals, function=modesift.kEMD, *, direct=None, retries=3,
                   timeout=None, no_workers_timeout=60, progress=None):
    """kEMD of every signal on a Dask cluster, results in order (or another
    function of one signal, e.g. functools.partial(modesift.kFFT, fs=FS)).
    It returns every result or raises: never a partial list.

    The signals go to the workers first (`client.scatter`), so the task
    graph holds only a reference per signal instead of the samples
    themselves: 200 signals of 20,000 samples would otherwise make a
    30 MiB graph that the scheduler has to receive, keep and forward.
    hash=False: every signal gets its own key, even when two are equal.

    Signals and results travel between this process and the workers
    directly when it can reach every worker (direct=None checks that
    first and warns when it cannot; direct=True insists, direct=False
    never tries). Otherwise they go through the scheduler, which then
    holds and forwards every byte of them.

    A scattered signal lives on one worker only, and Dask cannot make it
    again: when that worker dies, the scheduler cancels every call that
    needed it. This process keeps its own copy of every signal until its
    result is in, and sends the signals of cancelled calls again (at most
    `retries` times each, else BatchError). With no worker connected for
    `no_workers_timeout` seconds, or the batch not done after `timeout`
    seconds (None: no limit), it raises BatchError instead of waiting.

    Each result comes back as soon as its call ends, so the components
    (8 bytes x samples x components each, 320 MB for those 200 signals)
    travel while the other calls still run, instead of all at once after
    the last one. The first failed call raises its own exception here,
    naming the signal. `progress`: a progress bar on stderr (None: when
    it is a terminal), or an object with an update(n) method."""
    from concurrent.futures import CancelledError

    from dask.distributed import as_completed

    signals = list(signals)
    total = len(signals)
    if direct is None and total:
        away = unreachable_workers(client)
        direct = not away
        if away:
            warnings.warn("signals and results go through the scheduler: this client cannot reach "
                          "%d of %d workers (%s)" % (len(away), len(client.nthreads()),
                                                   "; ".join("%s %s" % item for item in away)),
                          RuntimeWarning, stacklevel=2)
    results = [None] * total
    sent = [0] * total
    place = {}  # future -> (index, the scattered signal it reads)
    done = 0
    deadline = None if timeout is None else time.monotonic() + timeout
    ac = as_completed(loop=client.loop)

    def unfinished():
        return "%d of %d signals unfinished" % (total - done, total)

    def submit(indices):
        for i in indices:
            if sent[i] > retries:
                raise BatchError("signals[%d] was lost with its worker %d times; %s"
                                 % (i, sent[i], unfinished()))
            sent[i] += 1
        try:
            data = client.scatter([signals[i] for i in indices], hash=False, direct=direct,
                                  timeout=no_workers_timeout)
        except (TimeoutError, asyncio.TimeoutError) as exc:
            # Scattered data goes to the workers there are.
            if client.nthreads():
                raise
            raise BatchError("no workers for %g s; %s" % (no_workers_timeout, unfinished())) from exc
        # pure=False: every call is computed, even for equal signals.
        futures = client.map(function, data, pure=False)
        for i, d, f in zip(indices, data, futures):
            place[f] = (i, d)
        ac.update(futures)

    last_seen = time.monotonic()
    try:
        with _progress(total, progress) as bar:
            if total:
                submit(range(total))
            while done < total:
                batch = ac.next_batch(block=False) if ac.has_ready() else []
                if not batch:
                    now = time.monotonic()
                    if deadline is not None and now > deadline:
                        raise BatchError("the batch did not finish within %g s; %s" % (timeout, unfinished()))
                    if now - last_seen > 1:
                        if client.nthreads():
                            last_seen = now
                        elif now - last_seen > no_workers_timeout:
                            raise BatchError("no workers for %g s; %s" % (no_workers_timeout, unfinished()))
                    time.sleep(0.02)
                    continue
                ready, lost = [], []
                for future in batch:
                    if future.status == "finished":
                        ready.append(future)
                    elif future.status == "error":
                        raise _name_signal(future.exception(), place[future][0]).with_traceback(
                            future.traceback())
                    else:  # cancelled, lost: gone with a worker
                        lost.append(future)
                try:
                    values = client.gather(ready, direct=direct)
                except CancelledError:
                    # One went with its worker since: fetch them one by one.
                    values = []
                    for future in list(ready):
                        try:
                            values.append(client.gather(future, direct=direct))
                        except CancelledError:
                            ready.remove(future)
                            lost.append(future)
                for future, value in zip(ready, values):
                    results[place.pop(future)[0]] = value
                    done += 1
                bar.update(len(ready))
                if lost:
                    submit([place.pop(future)[0] for future in lost])
        return results
    finally:
        if place:
            client.cancel(list(place))
        place.clear()  # releases the signals and results on the workers


CHECKED = ("modesift", "numpy", "scipy", "EMD-signal")


def check_cluster(client, workers=1, timeout=60):
    """Waits (at most `timeout` seconds) until the cluster has `workers`
    workers, then checks that the scheduler and every worker run the same
    CPython minor version and the same modesift, NumPy, SciPy and
    EMD-signal as this process. Dask's own check covers only Dask's
    dependencies; a worker without modesift fails on the first signal, and
    a scheduler without it on the first task graph. BatchError names every
    difference."""
    def versions():
        # Defined here so that it travels by value: the scheduler and the
        # workers need not have this file.
        import sys
        from importlib import metadata

        found = {"CPython": "%d.%d" % sys.version_info[:2]}
        for name in CHECKED:
            try:
                found[name] = metadata.version(name)
            except metadata.PackageNotFoundError:
                found[name] = None
        return found

    try:
        client.wait_for_workers(workers, timeout=timeout)
    except (TimeoutError, asyncio.TimeoutError) as exc:
        raise BatchError("%d of %d workers after %g s" % (len(client.nthreads()), workers, timeout)) from exc
    here = versions()
    there = {"scheduler " + client.scheduler.address: client.run_on_scheduler(versions)}
    there.update(("worker " + address, found) for address, found in sorted(client.run(versions).items()))
    differ = []
    for where, found in there.items():
        odd = ["%s %s" % (name, found[name]) if found[name] else name + " not installed"
               for name in here if found.get(name) != here[name]]
        if odd:
            differ.append("%s: %s" % (where, ", ".join(odd)))
    if differ:
        raise BatchError("the cluster runs other versions than this client (%s); %s"
                         % (", ".join("%s %s" % item for item in here.items()), "; ".join(differ)))


# Three of Dask's defaults that slow kEMD down, changed for the workers;
# docs/guides.md ("The worker settings") says why.
WORKER_SETTINGS = {"distributed.nanny.pre-spawn-environ.MALLOC_TRIM_THRESHOLD_": None,
                   "distributed.worker.profile.enabled": False,
                   "distributed.admin.tick.interval": "1s"}


def local_cluster(workers=2, host="127.0.0.1", security=None, starts=3):
    """A Dask cluster of `workers` single-threaded worker processes on this
    machine, listening on `host` only (by default loopback: nothing outside
    this machine can send it work), without the dashboard, its workers
    started with WORKER_SETTINGS; with `security` (tls_security) its
    scheduler and workers speak only TLS, to peers with certificates of
    the same authority.

    A worker that quits as it starts (Dask's nanny does not start it again)
    makes the cluster start afresh, `starts` times at most; then BatchError.
    Seen with TLS on CPython 3.14 and 3.15 with OpenSSL 3.6: now and then
    a worker's stream to the scheduler breaks just after it registers."""
    import logging

    import dask
    from dask.distributed import LocalCluster

    # Without the dashboard the scheduler and the workers still serve HTTP
    # (health checks), and older Dask (2024.8) does so on every interface:
    # bound to `host` as well, on ports of the system's choosing.
    http = host + ":0"
    for _ in range(starts):
        with dask.config.set(WORKER_SETTINGS):
            cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                   host=host, dashboard_address=None,
                                   scheduler_kwargs={"dashboard_address": http},
                                   worker_dashboard_address=http, silence_logs=logging.ERROR,
                                   security=security, protocol="tls://" if security else None)
        if _workers_stay(cluster, workers):
            return cluster
        try:
            cluster.close()
        except OSError:  # the same breaking streams may break its closing too
            pass
    raise BatchError("a worker of the local cluster quit as it started, in each of %d starts" % starts)


# A worker that quits as it starts does so within a few tens of milliseconds
# of registering; the cluster is returned once its workers outlast this.
STAY_SECONDS = 1.0


def _workers_stay(cluster, workers):
    """Whether all `workers` of a just-started local cluster are still
    running after STAY_SECONDS."""
    from distributed.core import Status

    deadline = time.monotonic() + STAY_SECONDS
    while True:
        nannies = list(cluster.workers.values())
        if len(nannies) < workers or any(n.status != Status.running for n in nannies):
            return False
        if time.monotonic() >= deadline:
            return True
        time.sleep(0.05)


def summary(imfs):
    counts = [imf.shape[0] for imf in imfs]
    return "%d signals, %d to %d components each" % (len(imfs), min(counts), max(counts))


def tls_security(ca_file, cert, key):
    """Dask's TLS with mutual certificates: this process (as client, and as
    scheduler and workers of a local cluster) shows `cert` and accepts only
    peers whose certificate `ca_file` signed; nothing unencrypted."""
    from distributed.security import Security

    roles = ("client", "scheduler", "worker")
    return Security(tls_ca_file=ca_file, require_encryption=True,
                    **{"tls_%s_%s" % (role, part): path for role in roles
                       for part, path in (("cert", cert), ("key", key))})


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--count", type=int, default=32, help="number of signals (default 32)")
    parser.add_argument("--length", type=int, default=2000,
                        help="samples per signal, at %d Hz (default 2000)" % FS)
    parser.add_argument("--workers", type=int, default=None,
                        help="worker processes (default: one per CPU; 2 for the local Dask cluster)")
    parser.add_argument("--quiet", action="store_true", help="no progress bar (there is none "
                        "either when stderr is not a terminal)")
    dask_options = parser.add_argument_group("Dask")
    dask_options.add_argument("--dask", action="store_true", help="use Dask's distributed scheduler")
    dask_options.add_argument("--scheduler", metavar="ADDRESS",
                              help="connect to this scheduler (tcp://host:8786, tls://host:8786) "
                                   "instead of starting a local cluster")
    dask_options.add_argument("--host", default="127.0.0.1",
                              help="the address the local cluster's scheduler and workers listen "
                                   "on (default 127.0.0.1: this machine only)")
    dask_options.add_argument("--wait", type=float, default=60, metavar="SECONDS",
                              help="wait at most this long for the workers (--workers of them with "
                                   "--scheduler, default 1) before checking their versions (default 60)")
    dask_options.add_argument("--timeout", type=float, default=None, metavar="SECONDS",
                              help="give up on a batch not done after this long (default: no limit)")
    for name, what in (("ca-file", "the certificate authority that signed the peers' certificates"),
                       ("cert", "this process's certificate"), ("key", "its private key")):
        dask_options.add_argument("--tls-" + name, metavar="FILE",
                                  help="TLS with mutual certificates: " + what)
    args = parser.parse_args(argv)
    tls = (args.tls_ca_file, args.tls_cert, args.tls_key)
    if any(tls) and not all(tls):
        parser.error("TLS needs all three of --tls-ca-file, --tls-cert and --tls-key")
    progress = False if args.quiet else None

    signals = make_signals(args.count, args.length)

    start = time.perf_counter()
    serial = decompose_serial(signals)
    print("serial: %s in %.2f s" % (summary(serial), time.perf_counter() - start))

    if not args.dask:
        start = time.perf_counter()
        parallel = decompose_processes(signals, args.workers, progress=progress)
        label = "process pool (%d workers)" % (args.workers or os.cpu_count() or 1)
    else:
        try:
            from dask.distributed import Client
        except ImportError:
            sys.exit("--dask needs Dask's distributed scheduler: pip install \"dask[distributed]\"")
        security = tls_security(*tls) if all(tls) else None
        if args.scheduler:
            cluster, client = None, Client(args.scheduler, security=security, timeout=args.wait)
        else:
            cluster = local_cluster(args.workers or 2, args.host, security)
            client = Client(cluster, security=security)
        try:
            check_cluster(client, args.workers or (1 if args.scheduler else 2), timeout=args.wait)
            label = "dask (%d workers)" % len(client.scheduler_info()["workers"])
            start = time.perf_counter()
            parallel = decompose_dask(client, signals, timeout=args.timeout, progress=progress)
        except BatchError as exc:
            sys.exit("error: %s" % exc)
        finally:
            client.close()
            if cluster is not None:
                cluster.close()
    elapsed = time.perf_counter() - start

    same = all(np.array_equal(a, b) for a, b in zip(serial, parallel))
    print("%s: %s in %.2f s; identical to serial: %s"
          % (label, summary(parallel), elapsed, "yes" if same else "NO"))
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
