"""Many signals at once: a pool of worker processes on this machine, or a
Dask cluster.

modesift holds Python's global interpreter lock for the whole of every call,
so threads do not make a batch faster; processes do. The module's functions
pickle by reference (by their qualified name), so they can be handed
straight to a process pool or to Dask: each worker imports modesift itself,
and only the signals and the results travel.

`decompose` returns every result, in the order of the signals and each
identical to the serial call, or raises: a list is never short. What a lost
or stalled worker held runs again elsewhere.
"""
import asyncio
import concurrent.futures
import contextlib
import json
import multiprocessing
import numbers
import os
import signal as _signal
import sys
import threading
import time
import warnings

__all__ = [
    "BatchError",
    "Pool",
    "SCHEDULER_SETTINGS",
    "STALL_SECONDS",
    "WORKER_SETTINGS",
    "check_cluster",
    "decompose",
    "local_cluster",
    "tls_security",
    "unreachable_workers",
]

# A worker that holds a signal and shows no sign of work for this long (no
# CPU time used, in the pool; no heartbeat, on Dask) is given up, and its
# signal runs elsewhere. kEMD never waits on anything, so a call that uses
# no CPU for a minute is a stopped or hung process.
STALL_SECONDS = 60.0


class BatchError(RuntimeError):
    """The batch did not give every result.

    Raised when signals failed under errors="collect", or when the workers
    themselves failed: kept being lost, could not start, none were left,
    the scheduler went away, the time limit passed. `results` holds what
    came in (None where nothing did) and `errors` the exception of each
    failed signal by index; `unfinished` counts the signals without a
    result."""

    def __init__(self, message, results=(), errors=None, unfinished=0):
        super().__init__(message)
        self.results = list(results)
        self.errors = dict(errors or {})
        self.unfinished = unfinished


def decompose(signals, *, workers=None, client=None, function=None, retries=3, timeout=None,
              errors="raise", progress=None, stall=STALL_SECONDS, mp_context=None, pool=None):
    """`function` (default modesift.kEMD) of every signal, on a pool of
    `workers` processes (default: the CPUs this process may use) started
    for this batch, on the kept workers of `pool` (a `Pool`), or on the
    Dask cluster of `client`, results in the order of the signals.

    function: any picklable callable of one signal, e.g.
        functools.partial(modesift.kFFT, fs=1000) or a function of a module
        of yours (a function defined in a notebook or at the prompt cannot
        reach a worker process; define it in a file).
    retries: how many times a signal may be lost with its worker (killed,
        out of memory, stalled) and run again; once more, BatchError.
    timeout: seconds the whole batch may take (None: no limit); then
        BatchError, and the pool's workers are stopped.
    errors: "raise" ends the batch at the first signal whose call raises,
        with that call's own exception, noted "while computing signal <i>";
        "collect" tries every signal and raises BatchError at the end, with
        every result and every exception by index.
    progress: a progress bar on stderr (None: when stderr is a terminal and
        tqdm is installed; True; False), or an object with update(n).
    stall: seconds a worker that holds a signal may show no sign of work
        before it is given up (None: never).
    mp_context: the pool's multiprocessing context (default: forkserver
        where there is one, else spawn; see the guide).

    On platforms that start workers by spawning, and with the default
    start method, a calling script needs the usual
    `if __name__ == "__main__":` guard."""
    if function is None:
        import modesift

        function = modesift.kEMD
    if not callable(function):
        raise TypeError("function must be callable, not %s" % type(function).__name__)
    if errors not in ("raise", "collect"):
        raise ValueError("errors must be 'raise' or 'collect', not %r" % (errors,))
    retries = _count("retries", retries, 0)
    timeout = _seconds("timeout", timeout)
    stall = _seconds("stall", stall)
    if client is not None and (workers is not None or mp_context is not None):
        raise TypeError("workers and mp_context are for the process pool: give them or client, not both")
    if pool is not None:
        if not isinstance(pool, Pool):
            raise TypeError("pool must be a modesift_tools.batch.Pool, not %s" % type(pool).__name__)
        if workers is not None or mp_context is not None or client is not None:
            raise TypeError("pool has its own workers: give it without workers, mp_context or client")
    signals = list(signals)
    run = _Batch(signals, function, retries, timeout, errors)
    with _progress(len(signals), progress) as bar:
        run.bar = bar
        if pool is not None:
            with pool._batch():
                _run_pool(run, pool, stall)
        elif client is None:
            workers = _count("workers", workers, 1) if workers is not None else available_cpus()
            with Pool(min(workers, max(len(signals), 1)), mp_context=mp_context) as fresh:
                _run_pool(run, fresh, stall)
        else:
            _run_dask(run, client, stall)
    return run.finish()


def available_cpus():
    """The CPUs this process may run on."""
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:  # not on Linux
        return os.cpu_count() or 1


def default_context():
    """forkserver where the platform has it, else spawn: a worker starts
    from a small process instead of a copy of this one, whose pages it
    would fault in one by one as either side writes to them."""
    if "forkserver" not in multiprocessing.get_all_start_methods():
        return multiprocessing.get_context("spawn")
    global _server_preload
    context = multiprocessing.get_context("forkserver")
    # The server imports these once and every worker is forked from it with
    # them loaded: a batch starts in milliseconds instead of each worker
    # importing NumPy, SciPy, PyEMD and Matplotlib, and running the calling
    # script, afresh. (It applies when the server starts: the first batch of
    # a process, unless something else started it before.)
    context.set_forkserver_preload(["__main__", "modesift", "modesift_tools.batch",
                                    "modesift_tools._server_main"])
    _server_preload = True
    return context


_server_preload = False  # default_context() has set the server's preload list
_SERVER_MAIN = "MODESIFT_SERVER_MAIN"  # the environment variable _server_main reads
_SERVER_MAIN_LIMIT = 65536  # characters: an environment string must stay well within 128 KiB


def _start_server(context):
    """Starts the forkserver of `context` unless it runs, with the calling
    script's path and argv in the environment for _server_main, which runs
    the script there (multiprocessing's own server does before 3.14)."""
    if context.get_start_method() != "forkserver" or not _server_preload:
        return
    from multiprocessing import forkserver, spawn

    data = spawn.get_preparation_data("modesift")
    path = data.get("init_main_from_path")  # None: no script (a prompt, a notebook, python -m)
    given = path and json.dumps({"path": path, "argv": data.get("sys_argv", [])})
    if not given or len(given) > _SERVER_MAIN_LIMIT:
        forkserver.ensure_running()
        return
    os.environ[_SERVER_MAIN] = given
    try:
        forkserver.ensure_running()
    finally:
        os.environ.pop(_SERVER_MAIN, None)


def _count(name, value, least):
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError("%s must be an int, not %s" % (name, type(value).__name__))
    if value < least:
        raise ValueError("%s must be at least %d, not %d" % (name, least, value))
    return int(value)


def _seconds(name, value):
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError("%s must be a number of seconds or None, not %s" % (name, type(value).__name__))
    if not value > 0:
        raise ValueError("%s must be > 0, not %r" % (name, value))
    return float(value)


# -- what both runners share --------------------------------------------------------


def _name_signal(exc, index):
    """Adds which signal a call failed on to that call's own exception: as a
    note where the interpreter has them (3.11 on, shown under the message);
    before that in the same `__notes__` list, which the interpreter does not
    print but code that reads notes finds as on 3.11."""
    note = "while computing signal %d" % index
    if hasattr(exc, "add_note"):
        exc.add_note(note)
    else:
        try:
            exc.__notes__ = list(getattr(exc, "__notes__", ())) + [note]
        except AttributeError:  # an exception type with __slots__
            pass
    return exc


class _Batch:
    """The results and failures of one batch, whichever runner makes them."""

    def __init__(self, signals, function, retries, timeout, errors):
        self.signals, self.function, self.retries, self.errors = signals, function, retries, errors
        self.total = len(signals)
        self.results = [None] * self.total
        self.done = [False] * self.total
        self.failed = {}
        self.lost = [0] * self.total
        self.deadline = None if timeout is None else time.monotonic() + timeout
        self.timeout = timeout
        self.bar = None

    def todo(self):
        return [i for i in range(self.total) if not self.done[i] and i not in self.failed]

    def unfinished(self):
        return self.total - sum(self.done)

    def result(self, index, value):
        self.results[index], self.done[index] = value, True
        self.bar.update(1)

    def failure(self, index, exc):
        _name_signal(exc, index)
        if self.errors == "raise":
            raise exc
        self.failed[index] = exc
        self.bar.update(1)

    def lose(self, index):
        """A signal went with its worker: it runs again, `retries` times at most."""
        self.lost[index] += 1
        if self.lost[index] > self.retries:
            raise self.error("signal %d was lost with its worker %d times" % (index, self.lost[index]))

    def check_time(self):
        if self.deadline is not None and time.monotonic() > self.deadline:
            raise self.error("the batch did not finish within %g s" % self.timeout)

    def error(self, what):
        unfinished = self.unfinished()
        return BatchError("%s; %d of %d signals unfinished" % (what, unfinished, self.total),
                          self.results, self.failed, unfinished)

    def finish(self):
        if self.failed:
            shown = ", ".join("signal %d (%s: %s)" % (i, type(e).__name__, e) for i, e in sorted(self.failed.items()))
            raise BatchError("%d of %d signals failed: %s" % (len(self.failed), self.total, shown),
                             self.results, self.failed, self.unfinished())
        return self.results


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
        show = sys.stderr is not None and sys.stderr.isatty()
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


# -- the process pool ---------------------------------------------------------------

TICK = 0.5  # seconds between two looks at the workers
# Pools in a row that could not start a worker, or whose workers all ended
# before any took a signal: then they cannot start (a script without the
# __main__ guard, say), and a new pool would only end the same way.
DEAD_STARTS = 3


class _PoolInternals:
    """The private attributes of concurrent.futures' ProcessPoolExecutor
    that the recovery reads, all of them here (tests/companion check that
    the running CPython still has them)."""

    @staticmethod
    def processes(pool):
        return list((getattr(pool, "_processes", None) or {}).values())

    @staticmethod
    def result_writer(pool):
        queue = getattr(pool, "_result_queue", None)
        return None if queue is None else queue._writer

    @staticmethod
    def call_queue_reader(pool):
        queue = getattr(pool, "_call_queue", None)
        return None if queue is None else queue._reader

    @staticmethod
    def manager_thread(pool):
        return getattr(pool, "_executor_manager_thread", None)


# What each worker process is doing, in memory shared with this process:
# per worker, its pid and the index of the signal its call holds (-1: none).
_board = None
_slot = None


def _claim_slot(board, count):
    global _board, _slot
    with count.get_lock():
        _slot = count.value
        count.value += 1
    _board = board
    board[2 * _slot] = os.getpid()
    board[2 * _slot + 1] = -1


def _call(function, index, signal):
    _board[2 * _slot + 1] = index
    try:
        return function(signal)
    finally:
        _board[2 * _slot + 1] = -1


def _cpu_ticks(pid):
    """The CPU time a process has used, in clock ticks (None: unknown)."""
    try:
        with open("/proc/%d/stat" % pid, "rb") as stat:
            fields = stat.read().rsplit(b")", 1)[1].split()
        return int(fields[11]) + int(fields[12])  # utime, stime
    except (OSError, IndexError, ValueError):
        return None


class Pool:
    """Worker processes kept from one batch to the next, for a script or a
    notebook that runs many: `decompose(signals, pool=pool)` uses them
    instead of starting `workers` processes afresh for every batch (which
    costs a fork of a large process each, one after the other). The
    workers start with the first batch and stay, idle, until close() (or
    the end of the `with` block, or of the process); a batch that breaks
    them (a lost worker, a failed signal under errors="raise", the time
    limit, Ctrl-C) ends them, and the next batch starts new ones. One batch
    at a time.

        with batch.Pool(workers=8) as pool:
            for group in groups:
                imfs = batch.decompose(group, pool=pool)

    workers: how many (default: the CPUs this process may use).
    mp_context: their multiprocessing context (default: as decompose)."""

    def __init__(self, workers=None, *, mp_context=None):
        self.workers = _count("workers", workers, 1) if workers is not None else available_cpus()
        self._context = mp_context or default_context()
        self._kept = None  # (executor, board) once the workers have started
        self._closed = False
        self._running = threading.Lock()

    def __enter__(self):
        return self

    def __exit__(self, *exc_info):
        self.close()

    def __repr__(self):
        state = "closed" if self._closed else "started" if self._kept is not None else "not started"
        return "<modesift_tools.batch.Pool workers=%d %s>" % (self.workers, state)

    def close(self):
        """Ends the workers, once they have finished what they were doing."""
        with self._running:
            self._closed = True
            if self._kept is not None:
                self._kept[0].shutdown(wait=True)
                self._kept = None

    @contextlib.contextmanager
    def _batch(self):
        if not self._running.acquire(blocking=False):
            raise RuntimeError("this pool is running another batch")
        try:
            if self._closed:
                raise ValueError("this pool is closed")
            yield
        finally:
            self._running.release()

    def _start(self):
        """The executor and its board: the kept ones, else new ones."""
        if self._kept is None:
            workers, context = self.workers, self._context
            _start_server(context)
            board = context.Array("q", 2 * workers, lock=False)
            for i in range(2 * workers):
                board[i] = -1
            count = context.Value("i", 0)
            executor = concurrent.futures.ProcessPoolExecutor(
                max_workers=workers, mp_context=context, initializer=_claim_slot, initargs=(board, count))
            self._kept = (executor, board)
        return self._kept

    def _discard(self):
        """Ends the workers at once: after a batch that broke them."""
        if self._kept is not None:
            executor, self._kept = self._kept[0], None
            _stop(executor)


def _run_pool(run, pool, stall):
    """The batch on `pool`'s workers, made afresh until every signal has a
    result: a worker that dies (or is given up) breaks them; the results
    that were in stay, and the signal it held counts as lost once."""
    dead_starts = 0
    while True:
        todo = run.todo()
        if not todo:
            return
        executor, board = pool._start()
        watch = _Watch(executor, board, pool.workers, stall)
        try:
            broken = _run_one_pool(run, executor, todo, watch)
        except BaseException:
            pool._discard()
            raise
        if broken is None:
            continue
        lost = watch.lost()
        pool._discard()
        for index in lost:
            run.lose(index)
        dead_starts = 0 if lost or len(run.todo()) < len(todo) else dead_starts + 1
        if dead_starts == DEAD_STARTS:
            raise run.error("the pool's workers failed to start, %d times in a row "
                            "(a script that starts a batch needs the `if __name__ == \"__main__\":` "
                            "guard; the workers' own errors are on stderr)" % DEAD_STARTS) from broken


def _run_one_pool(run, pool, todo, watch):
    """Why the pool broke before every signal of `todo` was done (its
    BrokenProcessPool, or the error that kept it from starting a worker),
    else None."""
    try:
        futures = {pool.submit(_call, run.function, i, run.signals[i]): i for i in todo}
    except (concurrent.futures.process.BrokenProcessPool, OSError, EOFError) as exc:
        # Before the batch: a kept pool's worker ended while it was idle, or
        # a worker could not be started (its forkserver died, no memory to fork).
        return exc
    pending, broken = set(futures), None
    while pending:
        run.check_time()
        done, pending = concurrent.futures.wait(pending, timeout=TICK,
                                                return_when=concurrent.futures.FIRST_COMPLETED)
        for future in done:
            i = futures[future]
            exc = future.exception()
            if exc is None:
                run.result(i, future.result())
            elif isinstance(exc, concurrent.futures.process.BrokenProcessPool):
                broken = exc
            else:
                run.failure(i, exc)
        if broken is not None:
            return broken
        if not done:
            watch.check()
    return None


class _Watch:
    """Looks at the workers of one pool between results.

    A worker whose call shows no CPU time for `stall` seconds (stopped, or
    hung) is killed, which breaks the pool. A worker killed while it writes
    its result leaves half a message in the pool's result pipe, and the
    pipe's lock taken: the pool's manager thread waits for the rest for
    ever, and the pool never learns that it is broken (concurrent.futures
    on every supported CPython). When a worker has been dead for
    DEAD_SECONDS and the pool still runs, the other workers are killed and
    this process's writing end of that pipe is closed: the manager thread
    then reads the pipe's end, and the pool breaks as it does for any dead
    worker."""

    DEAD_SECONDS = 2.0  # a pool sees a worker's death within milliseconds

    def __init__(self, pool, board, workers, stall):
        self.pool, self.board, self.workers, self.stall = pool, board, workers, stall
        self.seen = {}  # pid -> (index, CPU ticks, when they last moved)
        self.given_up = set()  # pids killed for it: once each
        self.dead_since = None
        self.done = False

    def holding(self):
        """(pid, index) of every worker that holds a signal."""
        board = self.board
        return [(board[2 * k], board[2 * k + 1]) for k in range(self.workers)
                if board[2 * k] > 0 and board[2 * k + 1] >= 0]

    def lost(self):
        """The signals that the workers that broke the pool held: those dead
        by any means but SIGTERM, which is how the pool itself, breaking,
        ends the others (and how the watch does)."""
        culprits = {p.pid for p in _PoolInternals.processes(self.pool)
                    if p.exitcode is not None and p.exitcode != -_signal.SIGTERM}
        return sorted({index for pid, index in self.holding() if pid in culprits})

    def check(self):
        if self.done:
            return
        now = time.monotonic()
        if self.stall is not None:
            stopped = []
            for pid, index in self.holding():
                ticks = _cpu_ticks(pid)
                last = self.seen.get(pid)
                if last is None or last[0] != index or last[1] != ticks or ticks is None:
                    self.seen[pid] = (index, ticks, now)
                elif now - last[2] >= self.stall and pid not in self.given_up:
                    self._kill(pid)
                    self.given_up.add(pid)
                    stopped.append("pid %d with signal %d" % (pid, index))
            if stopped:
                _warn("gave up %d worker(s) that used no CPU time for %g s: %s"
                      % (len(stopped), self.stall, ", ".join(stopped)))
        processes = _PoolInternals.processes(self.pool)
        if not any(p.exitcode is not None for p in processes):
            return
        if self.dead_since is None:
            self.dead_since = now
        if now - self.dead_since < self.DEAD_SECONDS:
            return
        self.done = True
        for p in processes:
            if p.exitcode is None:
                p.terminate()
        writer = _PoolInternals.result_writer(self.pool)
        if writer is not None:
            writer.close()

    def _kill(self, pid):
        with contextlib.suppress(OSError):
            os.kill(pid, _signal.SIGKILL)


def _stop(pool):
    """Ends a pool at once: its workers killed, nothing more started."""
    for process in _PoolInternals.processes(pool):
        if process.exitcode is None:
            with contextlib.suppress(OSError):
                process.kill()
    _unblock(pool)
    pool.shutdown(wait=True, cancel_futures=True)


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
    still running after `seconds` waits on a write that nobody reads."""
    manager = _PoolInternals.manager_thread(pool)
    reader = _PoolInternals.call_queue_reader(pool)
    if sys.version_info >= (3, 11) or reader is None or manager is None:
        return
    manager.join(seconds)
    if manager.is_alive():
        reader.close()


# -- Dask ---------------------------------------------------------------------------

CHECKED = ("modesift", "numpy", "scipy", "EMD-signal")

# The resource a worker offers once its versions match the client's: tasks
# of a batch ask for it, so a worker that joins later gets work only after
# it has been checked.
RESOURCE = "modesift-checked"
PLUGIN = "modesift-versions"


def _make_versions():
    """versions(), made here so that it travels by value to the scheduler
    and the workers, which need not have this module."""
    def versions(names=CHECKED):
        """CPython's minor version and the versions of the CHECKED packages
        here (None: not installed)."""
        import sys
        from importlib import metadata

        found = {"CPython": "%d.%d" % sys.version_info[:2]}
        for name in names:
            try:
                found[name] = metadata.version(name)
            except metadata.PackageNotFoundError:
                found[name] = None
        return found

    return versions


versions = _make_versions()


def _differences(here, found):
    return ["%s %s" % (name, found[name]) if found.get(name) else name + " not installed"
            for name in here if found.get(name) != here[name]]


def _version_plugin(expected):
    """A worker plugin that lets a worker offer RESOURCE only when its
    versions are `expected`; made here so that Dask is imported only when
    a cluster is used."""
    from distributed.diagnostics.plugin import WorkerPlugin

    class VersionCheck(WorkerPlugin):
        name = PLUGIN

        def __init__(self, expected):
            self.expected = expected

        async def setup(self, worker):
            odd = _differences(self.expected, versions())
            if odd:
                warnings.warn("modesift: this worker gets no signals: " + ", ".join(odd), RuntimeWarning)
                return
            await worker.set_resources(**{RESOURCE: max(1, worker.state.nthreads)})

    return VersionCheck(expected)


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


def _cluster_failures():
    """The exceptions that mean the cluster itself failed, not a call."""
    from distributed.comm.core import CommClosedError

    return (OSError, CommClosedError, asyncio.TimeoutError, TimeoutError)


NO_WORKERS_SECONDS = 60.0  # a batch waits this long for a checked worker to appear


def _run_dask(run, client, stall, no_workers=NO_WORKERS_SECONDS, direct=None):
    _Dask(run, client, stall, no_workers, direct).run()


class _Dask:
    """One batch on a Dask cluster.

    The signals go to the workers first (`client.scatter`), so the task
    graph holds only a reference per signal instead of the samples
    themselves: 200 signals of 20,000 samples would otherwise make a 30 MiB
    graph that the scheduler has to receive, keep and forward. A scattered
    signal lives on one worker only, and Dask cannot make it again: when
    that worker dies, the scheduler cancels every call that needed it. This
    process keeps its own copy of every signal until its result is in, and
    sends the signals of cancelled calls again.

    Signals and results travel between this process and the workers
    directly when it can reach every worker (checked first, with a warning
    when it cannot); otherwise through the scheduler. Each result comes
    back as soon as its call ends, so the components travel while the
    other calls still run."""

    PROBE_SECONDS = 1.0  # between two looks at the workers' heartbeats
    SCATTER_WAIT = 2.0  # seconds a scatter waits for the workers it names

    def __init__(self, batch, client, stall, no_workers, direct):
        from dask.distributed import as_completed

        self.batch, self.client, self.stall, self.no_workers = batch, client, stall, no_workers
        self.direct = direct
        self.place = {}  # future -> (index, the scattered signal it reads)
        self.fetching = []  # (the fetch, the futures whose results it fetches)
        self.failures = _cluster_failures()
        self.completed = as_completed(loop=client.loop)
        self.last_probe = 0.0
        self.workers_since = time.monotonic()  # when a checked worker was last there
        self.given_up = 0  # workers given up so far

    def run(self):
        batch = self.batch
        try:
            todo = batch.todo()
            if not todo:
                return
            self.cluster(self.prepare)
            self.cluster(self.submit, todo)
            while batch.todo():
                ready = self.cluster(self.next_ready)
                for index, outcome in ready:
                    if isinstance(outcome, BaseException):
                        batch.failure(index, outcome)
                    else:
                        batch.result(index, outcome)
        finally:
            for task, _ in self.fetching:
                task.cancel()
            if self.place:
                with contextlib.suppress(*self.failures):
                    self.client.cancel(list(self.place))
            self.place.clear()  # releases the signals and results on the workers

    def cluster(self, step, *args):
        """Runs a step that talks to the cluster: a failure of the cluster
        itself (the scheduler gone, a connection timed out) is a BatchError
        that says what is unfinished."""
        try:
            return step(*args)
        except BatchError:
            raise
        except self.failures as exc:
            raise self.batch.error("the cluster failed (%s: %s)" % (type(exc).__name__, exc)) from exc

    def prepare(self):
        client = self.client
        plugin = _version_plugin(versions())
        self.patiently(lambda: _in_thread(client.register_plugin, plugin, name=PLUGIN))
        if self.direct is None:
            away = unreachable_workers(client)
            self.direct = not away
            if away:
                _warn("signals and results go through the scheduler: this client cannot reach "
                      "%d of %d workers (%s)" % (len(away), len(client.nthreads()),
                                               "; ".join("%s %s" % item for item in away)))

    def look(self, stall=None):
        """The checked workers' addresses; first, with `stall`, the workers
        the scheduler has not heard from for that long are given up."""
        checked, silent = self.client.run_on_scheduler(_LOOK_AT_WORKERS, stall, RESOURCE)
        if silent:
            self.given_up += len(silent)
            _warn("gave up %d worker(s) not heard from for %g s: %s"
                  % (len(silent), stall, ", ".join(silent)))
        return checked

    def submit(self, indices):
        batch, client = self.batch, self.client
        signals = [batch.signals[i] for i in indices]

        def scatter():
            checked = self.wait_for_workers()
            # hash=False: every signal gets its own key, even when two are equal.
            coroutine = client.scatter(signals, hash=False, direct=self.direct, workers=checked,
                                       timeout=self.SCATTER_WAIT, asynchronous=True)
            return asyncio.run_coroutine_threadsafe(coroutine, client.loop.asyncio_loop)

        # A scatter that times out found none of the workers just looked at
        # (killed, or restarted under a new address), and one whose
        # connection closed lost a worker on the way: to those there now. If
        # it was the scheduler that went, looking at the workers says so.
        from distributed.comm.core import CommClosedError

        data = self.patiently(scatter, again=(asyncio.TimeoutError, TimeoutError, CommClosedError))
        # pure=False: every call is computed, even for equal signals.
        futures = client.map(batch.function, data, pure=False, resources={RESOURCE: 1})
        for i, d, f in zip(indices, data, futures):
            self.place[f] = (i, d)
        self.completed.update(futures)

    def patiently(self, start, again=()):
        """The result of the call that start() starts (a concurrent.futures
        Future), one that waits on workers. A stopped or hung worker never
        answers, and the call would wait for ever: while it waits, the time
        limit is checked and silent workers are given up, and when one is,
        the call starts again without it. So it does when the call itself
        fails with one of the exceptions `again`."""
        while True:
            given_up = self.given_up
            task = start()
            try:
                while self.given_up == given_up:
                    # Waited on, not result(timeout=): from 3.11 the wait's
                    # timeout is the same TimeoutError as the call's own.
                    if concurrent.futures.wait([task], timeout=self.PROBE_SECONDS).done:
                        try:
                            return task.result()
                        except again:
                            break
                    self.batch.check_time()
                    self.probe()
            finally:
                task.cancel()

    def checked_workers(self, stall=None):
        """look(stall); BatchError when no checked worker has been there
        for `no_workers` seconds."""
        checked = self.look(stall)
        now = time.monotonic()
        if checked:
            self.workers_since = now
        elif now - self.workers_since > self.no_workers:
            raise self.batch.error("no workers for %g s" % self.no_workers)
        return checked

    def wait_for_workers(self):
        """The checked workers, once there is one: BatchError after
        `no_workers` seconds without any, or past the batch's time limit."""
        while True:
            checked = self.checked_workers()
            if checked:
                return checked
            self.batch.check_time()
            time.sleep(0.1)

    def next_ready(self):
        """(index, result or exception) of the calls that ended since, once
        there is one; the signals of calls gone with their worker are sent
        again. Results are fetched in the background, so that a fetch from
        a stopped worker waits only until the worker is given up."""
        while True:
            out = self.step()
            if out:
                return out
            self.batch.check_time()
            now = time.monotonic()
            if now - self.last_probe >= self.PROBE_SECONDS:
                self.last_probe = now
                self.probe()
            time.sleep(0.02)

    def step(self):
        out, lost = [], []
        found = self.completed.next_batch(block=False) if self.completed.has_ready() else []
        ready = []
        for future in found:
            if future not in self.place:
                continue
            if future.status == "finished":
                ready.append(future)
            elif future.status == "error":
                exc = future.exception()
                out.append((self.place.pop(future)[0], exc.with_traceback(future.traceback())))
            else:  # cancelled, lost: gone with a worker
                lost.append(future)
        if ready:
            self.fetching.append((self.fetch(ready), ready))
        fetching, self.fetching = self.fetching, []
        for task, futures in fetching:
            if task.done():
                try:
                    values = task.result()
                except (concurrent.futures.CancelledError, asyncio.CancelledError):
                    pass  # one of them went with its worker since
                else:
                    out.extend((self.place.pop(f)[0], value) for f, value in zip(futures, values))
                    continue
            elif all(f.status == "finished" for f in futures):
                self.fetching.append((task, futures))
                continue
            task.cancel()
            # Fetch again, one by one, what is still there; the rest is lost.
            for future in futures:
                if future.status == "finished":
                    self.fetching.append((self.fetch([future]), [future]))
                else:
                    lost.append(future)
        if lost:
            indices = [self.place.pop(future)[0] for future in lost]
            for i in indices:
                self.batch.lose(i)
            self.submit(indices)
        return out

    def fetch(self, futures):
        """A concurrent.futures.Future of the results of `futures`, fetched
        on the client's event loop."""
        coroutine = self.client.gather(futures, direct=self.direct, asynchronous=True)
        return asyncio.run_coroutine_threadsafe(coroutine, self.client.loop.asyncio_loop)

    def probe(self):
        """Gives up the workers the scheduler has not heard from for `stall`
        seconds (a stopped worker sends no heartbeat; the scheduler's own
        limit, worker-ttl, is 5 minutes by default), so that their signals
        run elsewhere; and BatchError when no checked worker has been there
        for `no_workers` seconds."""
        self.checked_workers(self.stall)


_PACKAGE = os.path.dirname(os.path.abspath(__file__)) + os.sep


def _warn(message):
    """A RuntimeWarning shown at the caller's line that called into this
    package, however deep in the batch it arises: that is the line a user
    can act on, and filter by."""
    level, frame = 2, sys._getframe(1)
    while frame is not None and frame.f_code.co_filename.startswith(_PACKAGE):
        level += 1
        frame = frame.f_back
    warnings.warn(message, RuntimeWarning, stacklevel=level)


def _in_thread(function, *args, **kwargs):
    """A concurrent.futures Future of function(*args, **kwargs), called on
    a thread of its own: a daemon, so that a call left waiting on a worker
    that never answers does not hold up the end of the process."""
    future = concurrent.futures.Future()

    def call():
        if future.set_running_or_notify_cancel():
            try:
                future.set_result(function(*args, **kwargs))
            except BaseException as exc:  # noqa: B036 - handed over whole, as a pool does
                future.set_exception(exc)

    threading.Thread(target=call, name="modesift-batch-call", daemon=True).start()
    return future


def _look_at_workers():
    """A function for the scheduler, made here so that it travels by value
    (the scheduler need not have this module): it removes the workers that
    sent nothing for `stall` seconds, whose tasks then go back to be
    scheduled elsewhere, and returns the addresses of the workers that offer
    `resource`, and of those removed."""
    async def look(stall, resource, dask_scheduler=None):
        from time import time as now

        silent = []
        if stall is not None:
            silent = [address for address, worker in dask_scheduler.workers.items()
                      if now() - worker.last_seen > stall]
            for address in silent:
                await dask_scheduler.remove_worker(address, stimulus_id="modesift-silent-%f" % now(),
                                                   close=True)
        checked = [address for address, worker in dask_scheduler.workers.items()
                   if worker.resources.get(resource)]
        return checked, silent

    return look


_LOOK_AT_WORKERS = _look_at_workers()


def check_cluster(client, workers=1, timeout=60):
    """Waits (at most `timeout` seconds) until the cluster has `workers`
    workers, then checks that the scheduler and every worker run the same
    CPython minor version and the same modesift, NumPy, SciPy and
    EMD-signal as this process. Dask's own check covers only Dask's
    dependencies; a worker without modesift fails on the first signal, and
    a scheduler without it on the first task graph. BatchError names every
    difference. (decompose checks workers itself, the ones that join
    later too: a worker that differs gets no signals.)"""
    try:
        client.wait_for_workers(workers, timeout=timeout)
    except (TimeoutError, asyncio.TimeoutError) as exc:
        raise BatchError("%d of %d workers after %g s" % (len(client.nthreads()), workers, timeout)) from exc
    here = versions()
    there = {"scheduler " + client.scheduler.address: client.run_on_scheduler(versions)}
    there.update(("worker " + address, found) for address, found in sorted(client.run(versions).items()))
    differ = []
    for where, found in there.items():
        odd = _differences(here, found)
        if odd:
            differ.append("%s: %s" % (where, ", ".join(odd)))
    if differ:
        raise BatchError("the cluster runs other versions than this client (%s); %s"
                         % (", ".join("%s %s" % item for item in here.items()), "; ".join(differ)))


# Dask's defaults that slow a batch of kEMD calls down, changed for the
# workers of local_cluster; the guide says why.
WORKER_SETTINGS = {"distributed.nanny.pre-spawn-environ.MALLOC_TRIM_THRESHOLD_": None,
                   "distributed.worker.profile.enabled": False,
                   "distributed.admin.tick.interval": "1s"}

# And for its scheduler: work stealing looks ten times a second instead of
# once, so that the end of a batch, where the scattered signals tie the last
# calls to their workers, is shared out sooner.
SCHEDULER_SETTINGS = {"distributed.scheduler.work-stealing-interval": "100ms"}


def local_cluster(workers=2, host="127.0.0.1", security=None, starts=3):
    """A Dask cluster of `workers` single-threaded worker processes on this
    machine, listening on `host` only (by default loopback: nothing outside
    this machine can send it work), without the dashboard, started with
    WORKER_SETTINGS and SCHEDULER_SETTINGS; with `security` (tls_security) its scheduler and
    workers speak only TLS, to peers with certificates of the same
    authority.

    A worker that quits as it starts (Dask's nanny does not start it again)
    makes the cluster start afresh, `starts` times at most; then BatchError.
    A `security` not made by tls_security, over TLS on CPython with OpenSSL
    3.2 and later, does that now and then (see _tls)."""
    import logging

    import dask
    from dask.distributed import LocalCluster

    # Without the dashboard the scheduler and the workers still serve HTTP
    # (health checks), and older Dask (2024.8) does so on every interface:
    # bound to `host` as well, on ports of the system's choosing.
    http = host + ":0"
    for _ in range(starts):
        children = {p.pid for p in multiprocessing.active_children()}
        with dask.config.set({**WORKER_SETTINGS, **SCHEDULER_SETTINGS}):
            cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                   host=host, dashboard_address=None,
                                   scheduler_kwargs={"dashboard_address": http},
                                   worker_dashboard_address=http, silence_logs=logging.ERROR,
                                   security=security, protocol="tls://" if security else None)
        if _workers_stay(cluster, workers):
            return cluster
        _close_broken(cluster, children)
    raise BatchError("a worker of the local cluster quit as it started, in each of %d starts" % starts)


def _close_broken(cluster, children):
    """Closes a cluster whose streams may be breaking. A close that fails
    part way (the same breaking streams) leaves the cluster closing for
    good, with its event loop, the scheduler on it and its other workers
    still running in and under this process: then that loop is stopped and
    the worker processes that came with the cluster (this process's
    children not among `children`) are killed."""
    try:
        cluster.close(timeout=30)
        return
    except Exception:  # noqa: BLE001 - whatever the breaking streams raise, the rest is ended below
        pass
    runner = getattr(cluster, "_loop_runner", None)  # Dask offers no public way to stop it
    if runner is not None:
        runner.stop()
    for child in multiprocessing.active_children():
        if child.pid not in children:
            child.kill()
            child.join(10)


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


def tls_security(ca_file, cert, key):
    """Dask's TLS with mutual certificates: this process (as client, and as
    scheduler and workers of a local cluster) shows `cert` and accepts only
    peers whose certificate `ca_file` signed; nothing unencrypted. Its
    connections are kept from a fault of CPython's ssl module with OpenSSL
    3.2 and later that breaks healthy connections (see _tls)."""
    from ._tls import Security

    roles = ("client", "scheduler", "worker")
    return Security(tls_ca_file=ca_file, require_encryption=True,
                    **{"tls_%s_%s" % (role, part): path for role in roles
                       for part, path in (("cert", cert), ("key", key))})
