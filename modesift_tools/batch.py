"""Many signals at once: a pool of worker processes on this machine, or a
Dask cluster.

modesift holds Python's global interpreter lock for the whole of every call,
so threads do not make a batch faster; processes do. The module's functions
pickle by reference (by their qualified name), so they can be handed
straight to worker processes or to Dask: each worker imports modesift
itself, and only the signals and the results travel.

`decompose` returns every result, in the order of the signals and each
identical to the serial call, or raises: a list is never short. What a lost
or stalled worker held runs again elsewhere.

The pool is supervised from this process, over plain worker processes
(multiprocessing's) and a socket pair to each, read and written without
ever blocking: a worker that dies, stops or hangs costs the one signal it
held, never a wait, and a time limit holds whatever any process does. Every
worker also watches a socket that only this process holds open, and ends
the moment it closes, however this process ended.
"""
import asyncio
import atexit
import collections
import concurrent.futures
import contextlib
import inspect
import json
import multiprocessing
import multiprocessing.util  # noqa: F401 - registers its exit handler before ours, which so runs first
import os
import pickle
import selectors
import signal
import socket
import struct
import sys
import threading
import time
import traceback
import warnings
import weakref

from . import _checks

__all__ = [
    "BatchError",
    "Pool",
    "SCHEDULER_SETTINGS",
    "STALL_SECONDS",
    "WORKER_SETTINGS",
    "WorkerLostError",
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
    the scheduler went away, the time limit passed, the batch was stopped.
    `results` holds what came in (None where nothing did) and `errors` the
    exception of each failed signal by index; `unfinished` counts the
    signals without a result, and `reason` is the message without that
    count."""

    def __init__(self, message, results=(), errors=None, unfinished=0, reason=None):
        super().__init__(message)
        self.results = list(results)
        self.errors = dict(errors or {})
        self.unfinished = unfinished
        self.reason = message if reason is None else reason


class WorkerLostError(RuntimeError):
    """Under errors="collect", the error of a signal that went with its
    worker (killed, out of memory, stalled) more than `retries` times: most
    likely its own call ends the process it runs in."""


def decompose(signals, *, workers=None, client=None, function=None, retries=3, timeout=None,
              errors="raise", progress=None, stall=STALL_SECONDS, mp_context=None, pool=None,
              check=True, on_result=None, stop=None):
    """`function` (default modesift.kEMD) of every signal, on a pool of
    `workers` processes (default: the CPUs this process may use) started
    for this batch, on the kept workers of `pool` (a `Pool`), or on the
    Dask cluster of `client`, results in the order of the signals.

    function: any picklable callable of one signal, e.g.
        functools.partial(modesift.kFFT, fs=1000), a function of a module
        of yours, or a function of an extension module (a function defined
        in a notebook or at the prompt cannot reach a worker process; define
        it in a file).
    retries: how many times a signal may be lost with its worker (killed,
        out of memory, stalled) and run again; once more, and under
        errors="raise" the batch ends with BatchError, under "collect" that
        signal fails with WorkerLostError and the others go on.
    timeout: seconds the whole batch may take (None: no limit); then
        BatchError, and the workers that were busy are stopped.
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
    check: each signal checked first, as the hht functions check their
        input (1-D, real, finite, at least 2 samples): ValueError or
        TypeError naming "signal <i>", before any work. False hands every
        item to `function` as it is, whatever it is.
    on_result: called as on_result(index, result) in this process, in the
        thread that called decompose, as each result comes in (in the order
        they come); an exception it raises ends the batch.
    stop: an object with is_set() (a threading.Event, set from another
        thread or a signal handler): once it is set, the batch ends within
        a fraction of a second with BatchError, the busy workers stopped.

    On platforms that start workers by spawning, and with the default
    start method, a calling script needs the usual
    `if __name__ == "__main__":` guard."""
    if function is None:
        import modesift

        function = modesift.kEMD
    if not callable(function):
        raise TypeError("function must be callable, not %s" % type(function).__name__)
    _checks.choice(errors, "errors", ("raise", "collect"))
    retries = _checks.whole_number(retries, "retries", 0)
    timeout = _checks.positive_or_none(timeout, "timeout")
    stall = _checks.positive_or_none(stall, "stall")
    if on_result is not None and not callable(on_result):
        raise TypeError("on_result must be callable, not %s" % type(on_result).__name__)
    if stop is not None and not callable(getattr(stop, "is_set", None)):
        raise TypeError("stop must have an is_set() method, like a threading.Event")
    if client is not None and (workers is not None or mp_context is not None):
        raise TypeError("workers and mp_context are for the process pool: give them or client, not both")
    if pool is not None:
        if not isinstance(pool, Pool):
            raise TypeError("pool must be a modesift_tools.batch.Pool, not %s" % type(pool).__name__)
        if workers is not None or mp_context is not None or client is not None:
            raise TypeError("pool has its own workers: give it without workers, mp_context or client")
    if workers is not None:
        workers = _checks.whole_number(workers, "workers", 1)
    if _in_server_script:
        raise RuntimeError("a batch cannot start while the calling script is being run for the "
                           "workers to start from: start it under `if __name__ == \"__main__\":`")
    signals = list(signals)
    if check:
        for i, x in enumerate(signals):
            _checks.samples(x, "signal %d" % i)
    with _progress(len(signals), progress) as bar:
        outcome = _Outcome(signals, function, retries, timeout, errors, bar, on_result, stop)
        if outcome.open == 0:
            pass
        elif pool is not None:
            with pool.running_batch() as kept:
                kept.run(outcome, stall)
        elif client is None:
            count = min(workers or available_cpus(), len(signals))
            with Pool(count, mp_context=mp_context) as fresh, fresh.running_batch() as started:
                started.run(outcome, stall)
        else:
            _DaskBatch(outcome, client, stall).run()
    return outcome.results_or_raise()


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
# True in the forkserver while _server_main runs the calling script there:
# a script that starts a batch outside its __main__ guard would start
# processes from the process they are to be forked from.
_in_server_script = False


def _start_server(context):
    """Starts the forkserver of `context` unless it runs, with the calling
    script's path and argv in the environment for _server_main, which runs
    the script there (multiprocessing's own server does from 3.14)."""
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


def _times(count):
    return "%d time%s" % (count, "" if count == 1 else "s")


class _Outcome:
    """The results and failures of one batch, whichever runner makes them,
    and the limits it runs under (the time limit, a stop)."""

    def __init__(self, signals, function, retries, timeout, errors, bar, on_result, stop):
        self.signals, self.function, self.retries, self.errors = signals, function, retries, errors
        self.bar, self.on_result, self.stop = bar, on_result, stop
        self.total = len(signals)
        self.results = [None] * self.total
        self.settled = [False] * self.total  # a result or a failure is in
        self.failed = {}
        self.losses = collections.Counter()
        self.open = self.total  # signals not yet settled
        self.timeout = timeout
        self.deadline = None if timeout is None else time.monotonic() + timeout

    def todo(self):
        """The signals not yet settled, by index (a list made afresh)."""
        return [i for i in range(self.total) if not self.settled[i]]

    def add_result(self, index, value):
        if self.settled[index]:
            return  # a second answer: from a worker given up that answered after all
        self.results[index], self.settled[index] = value, True
        self.open -= 1
        self.bar.update(1)
        if self.on_result is not None:
            self.on_result(index, value)

    def record_failure_or_raise(self, index, exc):
        """The call for signal `index` raised `exc`: under errors="raise"
        that ends the batch, under "collect" it is recorded."""
        if self.settled[index]:
            return
        _name_signal(exc, index)
        if self.errors == "raise":
            raise exc
        self.failed[index], self.settled[index] = exc, True
        self.open -= 1
        self.bar.update(1)

    def count_loss_or_raise(self, index, how=None, deaths=1):
        """Signal `index` went with its worker (`how`: what ended it, if
        known), `deaths` times. Whether it is to run again: at most
        `retries` times; then under errors="raise" BatchError, under
        "collect" it fails with a WorkerLostError of its own and the batch
        goes on."""
        if self.settled[index]:
            return False
        self.losses[index] += deaths
        if self.losses[index] <= self.retries:
            return True
        what = "lost with its worker %s%s" % (_times(self.losses[index]), " (%s)" % how if how else "")
        if self.errors == "raise":
            raise self.error("signal %d was %s" % (index, what))
        self.record_failure_or_raise(index, WorkerLostError(what))
        return False

    def raise_if_over(self):
        """BatchError once the time limit has passed or the batch was stopped."""
        if self.deadline is not None and time.monotonic() > self.deadline:
            raise self.error("the batch did not finish within %g s" % self.timeout)
        if self.stop is not None and self.stop.is_set():
            raise self.error("the batch was stopped")

    def seconds_left(self, most):
        """`most`, or less if the time limit comes sooner."""
        if self.deadline is None:
            return most
        return max(0.0, min(most, self.deadline - time.monotonic()))

    def error(self, reason):
        return BatchError("%s; %d of %d signals unfinished" % (reason, self.unfinished(), self.total),
                          self.results, self.failed, self.unfinished(), reason)

    def unfinished(self):
        return self.open + len(self.failed)

    def results_or_raise(self):
        if self.failed:
            shown = ", ".join("signal %d (%s: %s)" % (i, type(e).__name__, e) for i, e in sorted(self.failed.items()))
            raise BatchError("%d of %d signals failed: %s" % (len(self.failed), self.total, shown),
                             self.results, self.failed, self.unfinished())
        return self.results


class _NoProgress:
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
        yield _NoProgress()
        return
    with tqdm(total=total, unit="signal", file=sys.stderr, smoothing=0.1) as bar:
        yield bar


_PACKAGE = os.path.dirname(os.path.abspath(__file__)) + os.sep


def _warn(message):
    """A RuntimeWarning shown at the caller's line that called into this
    package, however deep in the batch it arises: that is the line a user
    can act on, and filter by."""
    level, frame = 2, inspect.currentframe().f_back
    while frame is not None and frame.f_code.co_filename.startswith(_PACKAGE):
        level += 1
        frame = frame.f_back
    warnings.warn(message, RuntimeWarning, stacklevel=level)


# -- the process pool: the worker's side ----------------------------------------------

# A frame on a worker's socket: the length of its body, one byte that says
# what it is, and the body, a pickle.
_HEADER = struct.Struct("!Qc")
_FUNCTION, _CALL = b"F", b"C"  # to a worker: the batch's function; one signal to call it on
_READY, _VALUE, _RAISED = b"R", b"V", b"E"  # from a worker: started; the call's result; its exception


_PARENT = struct.Struct("!q")


def _frame(kind, body):
    return [memoryview(_HEADER.pack(len(body), kind)), memoryview(body)]


def _read_exactly(sock, size):
    """`size` bytes from a blocking socket; None when it closed first."""
    buffer = bytearray(size)
    view, got = memoryview(buffer), 0
    while got < size:
        count = sock.recv_into(view[got:])
        if count == 0:
            return None
        got += count
    return buffer


def _send_frame(sock, kind, body):
    sock.sendall(_HEADER.pack(len(body), kind))
    sock.sendall(body)


def _serve(sock, lifeline, inherited):
    """The worker process: calls the batch's function on each signal it is
    sent, one at a time, and sends back what the call returned or raised.
    Ends when its socket closes (the pool is closed), or at once when the
    pool's process ends (its lifeline closes)."""
    # Ctrl-C goes to the terminal's whole process group: the pool's process
    # acts on it and stops the busy workers itself.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    for other in inherited:  # forked: the pool process's own ends of the sockets
        other.close()
    threading.Thread(target=_end_with_lifeline, args=(lifeline,), name="modesift-lifeline",
                     daemon=True).start()
    # Its parent: the forkserver it was forked from, if it was.
    _send_frame(sock, _READY, _PARENT.pack(os.getppid()))
    function = refused = None
    while True:
        header = _read_exactly(sock, _HEADER.size)
        if header is None:
            return
        size, kind = _HEADER.unpack(header)
        body = _read_exactly(sock, size)
        if body is None:
            return
        if kind == _FUNCTION:
            try:
                function, refused = pickle.loads(body), None
            except BaseException as exc:  # noqa: B036 - every call is then answered with it
                function, refused = None, exc
        else:
            try:
                if refused is not None:
                    _send_raised(sock, refused)
                else:
                    _call_and_answer(sock, function, body)
            except OSError:  # the pool closed while the call ran: nobody wants its answer
                return


def _end_with_lifeline(lifeline):
    """Reads a socket whose other end only the pool's process holds (nothing
    is ever sent on it): the read ends when that process has ended, killed
    or not, and this worker ends with it, whatever it was doing, so that
    nothing it does is left running with nobody to take it. A call holding
    the interpreter lock lets this thread run within the switch interval."""
    try:
        while lifeline.recv(1):
            pass
    except OSError:
        pass
    os.kill(os.getpid(), signal.SIGKILL)


def _call_and_answer(sock, function, body):
    try:
        result = function(pickle.loads(body))
    except BaseException as exc:  # noqa: B036 - sent back whole, as a pool does
        _send_raised(sock, exc)
        return
    del body
    try:
        data = pickle.dumps(result, protocol=pickle.HIGHEST_PROTOCOL)
    except Exception as exc:
        _send_raised(sock, RuntimeError("its result could not be sent back (%s: %s)" % (type(exc).__name__, exc)))
        return
    _send_frame(sock, _VALUE, data)


def _send_raised(sock, exc):
    text = "".join(traceback.format_exception(type(exc), exc, exc.__traceback__))
    try:
        data = pickle.dumps((exc, text), protocol=pickle.HIGHEST_PROTOCOL)
    except Exception:  # an exception that does not pickle: its type and text instead
        data = pickle.dumps((RuntimeError("%s: %s" % (type(exc).__name__, exc)), text))
    _send_frame(sock, _RAISED, data)


class _RemoteTraceback(Exception):
    """The worker's traceback of a call that raised, as the exception's
    cause (as concurrent.futures shows it)."""

    def __str__(self):
        return self.args[0]


# -- the process pool: this process's side --------------------------------------------

SUPERVISOR_TICK = 0.1  # seconds between two looks at the time limit, a stop and the starts
CPU_LOOK_SECONDS = 0.5  # between two readings of the busy workers' CPU times
STARTS_IN_A_ROW = 3  # failed starts in a row, in one worker's place, before that place is given up
JOIN_SECONDS = 2.0  # a closed pool's workers end within this, or are killed


def _exit_text(process):
    """How a process ended, once it has (e.g. "killed by SIGKILL"), or None."""
    process.join(1.0)
    code = process.exitcode
    if code is None:
        return None
    if code < 0:
        try:
            return "killed by %s" % signal.Signals(-code).name
        except ValueError:
            return "killed by signal %d" % -code
    return "exited with status %d" % code


@contextlib.contextmanager
def _sigint_blocked():
    """SIGINT held back in this thread, and so in the processes it starts
    (and in a forkserver it starts, and in that one's children), until a
    worker ignores it: Ctrl-C then never shows a worker's traceback."""
    if not hasattr(signal, "pthread_sigmask"):
        yield
        return
    old = signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, old)


class _Worker:
    """One worker process, as the supervisor sees it: its socket, what it
    holds, what is still to be sent to it, and its CPU clock."""

    def __init__(self, context, lifeline, inherited):
        self.socket, child = socket.socketpair()
        self.socket.setblocking(False)
        # Forked, the child has copies of this process's ends of every socket
        # (the lifeline's included), and must close them.
        forked = context.get_start_method() == "fork"
        self.process = context.Process(target=_serve, name="modesift-worker",
                                       args=(child, lifeline, inherited + [self.socket] if forked else []))
        self.child = child  # closed here once the process has its own copy
        self.ready = False  # it said so: started, its script and modules loaded
        self.holding = None  # the index of the signal whose call it is running
        self.function_of = None  # the batch whose function it has been sent
        self.unsent = collections.deque()  # memoryviews of what is still to be sent
        self.header, self.body, self.got = bytearray(_HEADER.size), None, 0
        self.start_error = None
        self.abandoned = False  # given up while it started: killed once it has
        self.since = time.monotonic()  # when its CPU time last moved (or its start, or its call, began)
        self.cpu = None
        self.watched = None  # psutil's view of the process, once it has a pid

    def start(self):
        try:
            with _sigint_blocked():
                self.process.start()
        except BaseException as exc:  # noqa: B036 - told to the supervisor, which counts the failed start
            self.start_error = exc
        finally:
            self.child.close()
        if self.abandoned:
            self.kill()

    def kill(self):
        if self.process.pid is not None:
            with contextlib.suppress(OSError, ValueError, AttributeError):
                self.process.kill()

    def cpu_seconds(self):
        """The CPU time the process has used (user and system), or None."""
        import psutil

        if self.watched is None:
            if self.process.pid is None:
                return None
            try:
                self.watched = psutil.Process(self.process.pid)
            except psutil.Error:
                return None
        try:
            times = self.watched.cpu_times()
        except psutil.Error:
            return None
        return times.user + times.system

    def send(self, kind, body):
        self.unsent.extend(_frame(kind, body))

    def flush(self):
        """Sends what it can without waiting; True when nothing is left."""
        while self.unsent:
            view = self.unsent[0]
            try:
                count = self.socket.send(view)
            except (BlockingIOError, InterruptedError):
                return False
            except OSError:  # the worker has gone: the read side says so
                self.unsent.clear()
                return True
            if count == len(view):
                self.unsent.popleft()
            else:
                self.unsent[0] = view[count:]
        return True

    def receive(self):
        """The whole frames that have come, as (kind, body); EOFError once
        the worker's end has closed (it has ended, however)."""
        frames = []
        while True:
            target = self.header if self.body is None else self.body
            if self.got < len(target):
                try:
                    count = self.socket.recv_into(memoryview(target)[self.got:])
                except (BlockingIOError, InterruptedError):
                    return frames
                except OSError:
                    count = 0
                if count == 0:
                    raise EOFError
                self.got += count
                if self.got < len(target):
                    continue
            if self.body is None:
                size, self.kind = _HEADER.unpack(self.header)
                self.body, self.got = bytearray(size), 0
            else:
                frames.append((self.kind, self.body))
                self.body, self.got = None, 0


_pools = weakref.WeakSet()  # every started pool's workers, ended at exit


@atexit.register
def _end_every_pool():
    """Ends the workers of pools never closed before multiprocessing's own
    exit handler waits for every child process (a stopped one would keep
    it waiting for ever)."""
    for workers in list(_pools):
        workers.close(join_seconds=0)


class _Workers:
    """The worker processes of a pool and their supervision: one per place,
    started when a batch needs it, replaced when it ends."""

    def __init__(self, count, context):
        self.context = context
        self.places = [None] * count  # the _Worker in each place
        self.failed_starts = [0] * count
        self.closed_places = set()  # given up after STARTS_IN_A_ROW failed starts
        # The lifeline: its first end only this process holds.
        self.lifeline_kept, self.lifeline = socket.socketpair()
        self.selector = selectors.DefaultSelector()
        # A forkserver may stop answering (stopped, hung): its starts are made
        # on a thread of their own, and never hold up the supervisor.
        self.closed = False
        self.processes = []  # every worker process started here and not yet seen to end
        self.server = None  # psutil's view of the forkserver, once known
        self.server_cpu, self.server_moved = None, 0.0
        self.start_error = None  # why the last start that failed here failed, where it says
        self.start_queue = None
        if context.get_start_method() == "forkserver":
            self.start_queue = collections.deque()
            self.start_wanted = threading.Condition()
            threading.Thread(target=self.start_in_turn, name="modesift-worker-starts", daemon=True).start()
        _pools.add(self)

    # -- starting -------------------------------------------------------------

    def start_in_turn(self):
        first = True
        while True:
            with self.start_wanted:
                while not self.start_queue and not self.closed:
                    self.start_wanted.wait()
                if self.closed:
                    return
                worker = self.start_queue.popleft()
            if first:
                first = False
                try:
                    with _sigint_blocked():
                        _start_server(self.context)
                except Exception as exc:  # the server could not start: as for the start itself
                    worker.start_error = exc
                    worker.child.close()
                    continue
            worker.start()

    def fill(self):
        """A worker starting in every empty place that is not given up."""
        for place, worker in enumerate(self.places):
            if worker is None and place not in self.closed_places:
                self.start(place)

    def start(self, place):
        inherited = [self.lifeline_kept] + [w.socket for w in self.places if w is not None]
        worker = _Worker(self.context, self.lifeline, inherited)
        self.places[place] = worker
        self.processes = [p for p in self.processes if p.exitcode is None] + [worker.process]
        self.selector.register(worker.socket, selectors.EVENT_READ, place)
        if self.start_queue is None:
            worker.start()
        else:
            with self.start_wanted:
                self.start_queue.append(worker)
                self.start_wanted.notify()

    def forget(self, place, kill=False):
        """Takes the worker out of its place (killed first, with kill)."""
        worker = self.places[place]
        self.places[place] = None
        worker.abandoned = True
        if kill or not worker.ready:
            worker.kill()
        with contextlib.suppress(KeyError, ValueError):
            self.selector.unregister(worker.socket)
        worker.socket.close()
        return worker

    def start_failed(self, place):
        """The worker in `place` ended, or was given up, before it was ready."""
        self.forget(place, kill=True)
        self.failed_starts[place] += 1
        if self.failed_starts[place] >= STARTS_IN_A_ROW:
            self.closed_places.add(place)
        else:
            self.start(place)

    # -- a batch ----------------------------------------------------------------

    def run(self, outcome, stall):
        """The batch of `outcome` on these workers, until every signal is
        settled; on any way out but that one, the busy workers are killed
        (the idle ones stay, for a pool's next batch)."""
        todo = collections.deque(outcome.todo())
        # Pickled once, before any work (a function that cannot be sent
        # raises here), and sent to each worker once per batch.
        function = pickle.dumps(outcome.function, protocol=pickle.HIGHEST_PROTOCOL)
        batch = object()
        cpu_look = time.monotonic() + CPU_LOOK_SECONDS
        settled = False
        try:
            self.fill()
            while outcome.open:
                if not any(w is not None for w in self.places):
                    raise outcome.error(
                        "the pool's workers failed to start, %d times in a row (a script that starts a "
                        "batch needs the `if __name__ == \"__main__\":` guard; the workers' own errors "
                        "are on stderr)" % STARTS_IN_A_ROW) from self.start_error
                self.hand_out(todo, outcome, function, batch)
                for key, _ in self.selector.select(outcome.seconds_left(SUPERVISOR_TICK)):
                    place = key.data
                    if self.places[place] is not None:
                        self.attend(place, todo, outcome)
                outcome.raise_if_over()
                now = time.monotonic()
                self.check_starts(stall, now)
                if stall is not None and now >= cpu_look:
                    cpu_look = now + CPU_LOOK_SECONDS
                    self.give_up_stalled(stall, now, outcome, todo)
            settled = True
        finally:
            if not settled:
                for place, worker in enumerate(self.places):
                    if worker is not None and (not worker.ready or worker.holding is not None):
                        self.forget(place, kill=True)

    def hand_out(self, todo, outcome, function, batch):
        for place, worker in enumerate(self.places):
            if not todo:
                return
            if worker is None or not worker.ready or worker.holding is not None:
                continue
            index = todo.popleft()
            if worker.function_of is not batch:
                worker.send(_FUNCTION, function)
                worker.function_of = batch
            worker.send(_CALL, pickle.dumps(outcome.signals[index], protocol=pickle.HIGHEST_PROTOCOL))
            worker.holding, worker.since = index, time.monotonic()
            if not worker.flush():
                self.selector.modify(worker.socket, selectors.EVENT_READ | selectors.EVENT_WRITE, place)

    def attend(self, place, todo, outcome):
        """Reads and writes what the worker in `place` is ready for."""
        worker = self.places[place]
        if worker.unsent and worker.flush():
            self.selector.modify(worker.socket, selectors.EVENT_READ, place)
        try:
            frames = worker.receive()
        except EOFError:
            self.ended(place, todo, outcome)
            return
        for kind, body in frames:
            if kind == _READY:
                worker.ready = True
                self.failed_starts[place] = 0
                self.note_server(_PARENT.unpack(body)[0])
                continue
            index, worker.holding = worker.holding, None
            try:
                answer = pickle.loads(body)
            except Exception as exc:  # e.g. an exception type whose __init__ wants other arguments
                kind, answer = _RAISED, (RuntimeError("its answer could not be read here (%s: %s)"
                                                      % (type(exc).__name__, exc)), "")
            if kind == _VALUE:
                outcome.add_result(index, answer)
            else:
                exc, text = answer
                if text:
                    exc.__cause__ = _RemoteTraceback('\n"""\n%s"""' % text)
                outcome.record_failure_or_raise(index, exc)

    def ended(self, place, todo, outcome):
        """The worker in `place` has ended: what it held counts as lost."""
        worker = self.places[place]
        if not worker.ready:
            self.start_failed(place)
            return
        self.forget(place)
        index = worker.holding
        if index is not None and outcome.count_loss_or_raise(index, _exit_text(worker.process)):
            todo.appendleft(index)
        self.start(place)

    def check_starts(self, stall, now):
        server_idle = self.server_idle(now)
        for place, worker in enumerate(self.places):
            if worker is None or worker.ready:
                continue
            if worker.start_error is not None:
                self.start_error = worker.start_error
                self.start_failed(place)
            elif (stall is not None and worker.process.pid is None and now - worker.since >= stall
                  and server_idle >= stall):
                # Its start waits on a forkserver that has used no CPU time
                # since (stopped, hung): the next start makes a new one.
                _warn("gave up a worker whose start waited %g s on a forkserver that did nothing" % stall)
                self.kill_server()
                self.start_failed(place)

    def server_idle(self, now):
        """Seconds since the forkserver's CPU time last moved (0 while it
        is not known: a server starting for the first time, busy loading)."""
        import psutil

        if self.server is None:
            return 0.0
        try:
            times = self.server.cpu_times()
        except psutil.Error:
            return 0.0
        cpu = times.user + times.system
        if cpu != self.server_cpu:
            self.server_cpu, self.server_moved = cpu, now
        return now - self.server_moved

    def note_server(self, pid):
        """The forkserver the workers are forked from (a worker's parent,
        where it is not this process)."""
        import psutil

        if pid != os.getpid() and (self.server is None or self.server.pid != pid):
            with contextlib.suppress(psutil.Error):
                self.server = psutil.Process(pid)

    def kill_server(self):
        """Kills the forkserver, which no longer answers (stopped, hung): a
        start waiting on it then fails, a process forked from it can be
        waited for, and multiprocessing starts a new one when it is next
        needed. psutil's Process refuses a pid taken over since."""
        import psutil

        if self.server is not None:
            with contextlib.suppress(psutil.Error):
                self.server.kill()
            self.server = None

    def give_up_stalled(self, stall, now, outcome, todo):
        """Kills the workers whose call (or start) has used no CPU time for
        `stall` seconds; their signals count as lost, and run again."""
        stopped = []
        for place, worker in enumerate(self.places):
            if worker is None or (worker.ready and worker.holding is None):
                continue
            cpu = worker.cpu_seconds()
            if cpu is None:  # no pid yet (check_starts has it), or not to be read
                continue
            if cpu != worker.cpu:
                worker.cpu, worker.since = cpu, now
                continue
            if now - worker.since < stall:
                continue
            if not worker.ready:
                stopped.append("pid %d while it started" % worker.process.pid)
                self.start_failed(place)
                continue
            stopped.append("pid %d with signal %d" % (worker.process.pid, worker.holding))
            self.forget(place, kill=True)
            if outcome.count_loss_or_raise(worker.holding, "gave up: no CPU time used for %g s" % stall):
                todo.appendleft(worker.holding)
            self.start(place)
        if stopped:
            _warn("gave up %d worker(s) that used no CPU time for %g s: %s"
                  % (len(stopped), stall, ", ".join(stopped)))

    # -- the end ----------------------------------------------------------------

    def close(self, join_seconds=JOIN_SECONDS):
        """Ends every worker: closes its socket (so that it returns), waits
        at most `join_seconds` for the workers to end, then kills the rest."""
        if self.closed:
            return
        self.closed = True
        if self.start_queue is not None:
            with self.start_wanted:
                self.start_wanted.notify()
        for place, worker in enumerate(self.places):
            if worker is not None:
                self.forget(place)
        started = [p for p in self.processes if p.pid is not None]
        running = _wait_for_ends(started, join_seconds)
        for process in running:
            with contextlib.suppress(OSError, ValueError):
                process.kill()
        _wait_for_ends(running, 1.0)
        if _wait_for_reports(started, 1.0):
            # Ended, yet not reported so a second later: the forkserver that
            # reports it does not answer, and multiprocessing would wait for
            # it at exit, for ever.
            self.kill_server()
            _wait_for_reports(started, 1.0)
        self.lifeline_kept.close()
        self.lifeline.close()
        self.selector.close()
        _pools.discard(self)


def _wait_for_reports(processes, seconds):
    """Waits at most `seconds` until multiprocessing knows how every one of
    `processes` (ended) ended; those it does not know of."""
    deadline = time.monotonic() + seconds
    while True:
        left = [p for p in processes if p.exitcode is None]
        if not left or time.monotonic() >= deadline:
            return left
        time.sleep(0.01)


def _wait_for_ends(processes, seconds):
    """Waits at most `seconds` until none of `processes` runs (a zombie
    has ended); those still running."""
    import psutil

    def running(process):
        if process.exitcode is not None:
            return False
        try:
            return psutil.Process(process.pid).status() != psutil.STATUS_ZOMBIE
        except psutil.Error:
            return False

    deadline = time.monotonic() + seconds
    while True:
        left = [p for p in processes if running(p)]
        if not left or time.monotonic() >= deadline:
            return left
        time.sleep(0.01)


class Pool:
    """Worker processes kept from one batch to the next, for a script or a
    notebook that runs many: `decompose(signals, pool=pool)` uses them
    instead of starting `workers` processes afresh for every batch. The
    workers start with the first batch and stay, idle, until close() (or
    the end of the `with` block, or of the process). A worker that dies or
    stalls is replaced; a batch that ends early (a failed signal under
    errors="raise", the time limit, a stop, Ctrl-C) stops the workers that
    were busy, and the next batch starts new ones in their place. One batch
    at a time.

        with batch.Pool(workers=8) as pool:
            for group in groups:
                imfs = batch.decompose(group, pool=pool)

    workers: how many (default: the CPUs this process may use).
    mp_context: their multiprocessing context (default: as decompose).

    Every worker ends with the process that made the pool, however that
    ends (killed included), within a fraction of a second."""

    def __init__(self, workers=None, *, mp_context=None):
        self.workers = _checks.whole_number(workers, "workers", 1) if workers is not None else available_cpus()
        self.mp_context = mp_context or default_context()
        self.state = None  # the _Workers once a batch has started them
        self.closed = False
        self.running = threading.Lock()

    def __enter__(self):
        return self

    def __exit__(self, *exc_info):
        self.close()

    def __repr__(self):
        state = "closed" if self.closed else "started" if self.state is not None else "not started"
        return "<modesift_tools.batch.Pool workers=%d %s>" % (self.workers, state)

    def close(self):
        """Ends the workers, once they have finished what they were doing."""
        with self.running:
            self.closed = True
            if self.state is not None:
                self.state.close()
                self.state = None

    @contextlib.contextmanager
    def running_batch(self):
        """The pool's workers (started if need be), for one batch at a time."""
        if not self.running.acquire(blocking=False):
            raise RuntimeError("this pool is running another batch")
        try:
            if self.closed:
                raise ValueError("this pool is closed")
            if self.state is None:
                self.state = _Workers(self.workers, self.mp_context)
            yield self.state
        finally:
            self.running.release()


# -- Dask ---------------------------------------------------------------------------

# The packages whose versions must be the client's, each with the names
# Dask's get_versions may know it by: from Dask 2025 the distribution's,
# up to 2024.8 (the last for CPython 3.9) a module's __version__.
CHECKED = {"modesift": ("modesift", "modesift_tools"), "numpy": ("numpy",), "scipy": ("scipy",),
           "EMD-signal": ("EMD-signal", "PyEMD")}
PACKAGES = sorted({name for names in CHECKED.values() for name in names})

# The resource a worker offers once its versions match the client's: tasks
# of a batch ask for it, so a worker that joins later gets work only after
# it has been checked.
RESOURCE = "modesift-checked"
PLUGIN = "modesift-versions"  # the plugin's name, and the topic of its refusals


def _make_differences():
    """differences(), made here so that it travels by value to the workers,
    which need not have this module (and then are told so)."""
    def differences(mine, theirs, checked=CHECKED):
        """What `theirs` (get_versions of another process) runs other than
        `mine`: "CPython 3.12", "numpy 1.26.4", "modesift not installed"."""
        odd = []
        version = ".".join(theirs["host"]["python"].split(".")[:2])
        if version != ".".join(mine["host"]["python"].split(".")[:2]):
            odd.append("CPython " + version)
        for shown, names in checked.items():
            for name in names:
                want = mine["packages"].get(name)
                if want is not None and theirs["packages"].get(name) != want:
                    found = theirs["packages"].get(name)
                    odd.append("%s %s" % (shown, found) if found else shown + " not installed")
                    break
        return odd

    return differences


_differences = _make_differences()


def _shown_versions(found):
    shown = ["CPython " + ".".join(found["host"]["python"].split(".")[:2])]
    for name, aliases in CHECKED.items():
        version = next((found["packages"].get(a) for a in aliases if found["packages"].get(a)), None)
        shown.append("%s %s" % (name, version))
    return ", ".join(shown)


def check_cluster(client, workers=1, timeout=60):
    """Waits (at most `timeout` seconds) until the cluster has `workers`
    workers, then checks that the scheduler and every worker run the same
    CPython minor version and the same modesift, NumPy, SciPy and
    EMD-signal as this process (Client.get_versions). Dask's own check
    covers only Dask's dependencies; a worker without modesift fails on
    the first signal, and a scheduler without it on the first task graph.
    BatchError names every difference. (decompose checks workers itself,
    the ones that join later too: a worker that differs gets no signals.)"""
    try:
        client.wait_for_workers(workers, timeout=timeout)
    except (TimeoutError, asyncio.TimeoutError) as exc:
        raise BatchError("%d of %d workers after %g s" % (len(client.nthreads()), workers, timeout)) from exc
    found = client.get_versions(packages=PACKAGES)
    here = found["client"]
    there = {"scheduler " + client.scheduler.address: found["scheduler"]}
    there.update(("worker " + address, versions) for address, versions in sorted(found["workers"].items()))
    differ = ["%s: %s" % (where, ", ".join(odd)) for where, versions in there.items()
              for odd in [_differences(here, versions)] if odd]
    if differ:
        raise BatchError("the cluster runs other versions than this client (%s); %s"
                         % (_shown_versions(here), "; ".join(differ)))


def _version_plugin(expected):
    """A worker plugin that lets a worker offer RESOURCE only when its
    versions are `expected` (get_versions of the client); one that differs
    logs the differences as an event, which the batch shows the client as
    a warning. Made here so that Dask is imported only when a cluster is
    used."""
    from distributed.diagnostics.plugin import WorkerPlugin

    differences = _make_differences()

    class VersionCheck(WorkerPlugin):
        name = PLUGIN

        def __init__(self, expected):
            self.expected = expected

        async def setup(self, worker):
            from distributed.versions import get_versions

            odd = differences(self.expected, get_versions(PACKAGES))
            if odd:
                worker.log_event(PLUGIN, {"worker": worker.address, "differences": odd})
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


def _make_heartbeats():
    """A function for the scheduler, made here so that it travels by value
    (the scheduler need not have this module): for every worker, the
    seconds since the scheduler last heard from it, and whether it offers
    `resource`. It only reads; the cluster's workers are the cluster's."""
    def heartbeats(resource, dask_scheduler=None):
        from time import time as now

        return {address: (now() - worker.last_seen, bool(worker.resources.get(resource)))
                for address, worker in dask_scheduler.workers.items()}

    return heartbeats


_heartbeats = _make_heartbeats()

NO_WORKERS_SECONDS = 60.0  # a batch waits this long for a checked worker to appear


class _DaskBatch:
    """One batch on a Dask cluster.

    The signals go to the workers first (`client.scatter`), so the task
    graph holds only a reference per signal instead of the samples
    themselves: 200 signals of 20,000 samples would otherwise make a 30 MiB
    graph that the scheduler has to receive, keep and forward. A scattered
    signal lives on one worker only, and Dask cannot make it again: when
    that worker dies, the scheduler cancels every call that needed it. This
    process keeps its own copy of every signal until its result is in, and
    sends the signals of cancelled calls again.

    A worker not heard from for `stall` seconds is left out of this batch:
    what it ran, held or was to run goes to the others (the cluster's own
    limit, worker-ttl, removes it from the cluster, which is not this
    client's to change).

    Signals and results travel between this process and the workers
    directly when it can reach every worker (checked first, with a warning
    when it cannot); otherwise through the scheduler. Each result comes
    back as soon as its call ends, so the components travel while the
    other calls still run. Every wait on the cluster is made in slices,
    between which the time limit and a stop are checked and the workers
    looked at."""

    LOOK_SECONDS = 1.0  # between two looks at the workers' heartbeats and refusals
    SCATTER_SECONDS = 2.0  # a scatter waits this long for the workers it names
    POLL_SECONDS = 0.02  # between two looks for results

    def __init__(self, outcome, client, stall, no_workers=None, direct=None):
        from dask.distributed import as_completed

        self.outcome, self.client, self.stall = outcome, client, stall
        self.no_workers = NO_WORKERS_SECONDS if no_workers is None else no_workers
        self.direct = direct
        self.signal_of = {}  # task future -> (index, the scattered signal it reads)
        self.fetches = []  # (a fetch of results, the futures whose results it fetches)
        self.failures = _cluster_failures()
        self.completed = as_completed(loop=client.loop)
        self.checked = []  # the checked workers at the last look, those left out not among them
        self.left_out = set()  # workers not heard from for `stall` seconds, left out of this batch
        self.workers_seen = time.monotonic()  # when a checked worker was last there
        self.next_look = 0.0
        self.refusals = None  # the version refusals already told, by (time, worker)

    def run(self):
        try:
            self.on_cluster(self.prepare)
            self.on_cluster(self.submit, self.outcome.todo())
            while self.outcome.open:
                for index, outcome in self.on_cluster(self.wait_for_results):
                    if isinstance(outcome, BaseException):
                        self.outcome.record_failure_or_raise(index, outcome)
                    else:
                        self.outcome.add_result(index, outcome)
        finally:
            for fetch, _ in self.fetches:
                fetch.cancel()
            if self.signal_of:
                # Not waited for: the scheduler may be the one that is gone.
                with contextlib.suppress(Exception):
                    self.on_loop(self.client.cancel(list(self.signal_of), asynchronous=True))
            self.signal_of.clear()  # releases the signals and results on the workers

    def on_cluster(self, step, *args):
        """Runs a step that talks to the cluster: a failure of the cluster
        itself (the scheduler gone, a connection timed out) is a BatchError
        that says what is unfinished."""
        try:
            return step(*args)
        except BatchError:
            raise
        except self.failures as exc:
            raise self.outcome.error("the cluster failed (%s: %s)" % (type(exc).__name__, exc)) from exc

    def on_loop(self, coroutine):
        """A concurrent.futures.Future of a client coroutine, run on the client's loop."""
        return asyncio.run_coroutine_threadsafe(coroutine, self.client.loop.asyncio_loop)

    def wait(self, start, again=(), look=True):
        """The result of the call that start() starts (a
        concurrent.futures.Future), waited for in slices: between them the
        time limit and a stop are checked, and (with look) the workers
        looked at. A call that waits on a worker left out meanwhile starts
        again without it, as does one that fails with one of `again`."""
        while True:
            left_out = len(self.left_out)
            task = start()
            try:
                while not look or len(self.left_out) == left_out:
                    # Waited on, not result(timeout=): from 3.11 the wait's
                    # timeout is the same TimeoutError as the call's own.
                    if concurrent.futures.wait([task], timeout=self.outcome.seconds_left(self.LOOK_SECONDS)).done:
                        try:
                            return task.result()
                        except again:
                            break
                    self.outcome.raise_if_over()
                    if look:
                        self.look_at_workers()
            finally:
                task.cancel()

    def ask(self, method, *args, **kwargs):
        """A synchronous client call, waited for as wait() does (without
        looking at the workers: the calls made to look go through here)."""
        return self.wait(lambda: _in_thread(method, *args, **kwargs), look=False)

    def prepare(self):
        """Has the workers checked (in the background: a stopped worker never
        answers), and decides whether signals go to the workers directly."""
        from distributed.versions import get_versions

        client = self.client
        mine = get_versions(PACKAGES)  # what Client.get_versions says of this process
        self.refusals = {(when, msg.get("worker")) for when, msg in self.ask(client.get_events, PLUGIN)}
        _in_thread(client.register_plugin, _version_plugin(mine), name=PLUGIN)
        if self.direct is None:
            away = unreachable_workers(client)
            self.direct = not away
            if away:
                _warn("signals and results go through the scheduler: this client cannot reach "
                      "%d of %d workers (%s)" % (len(away), len(client.nthreads()),
                                               "; ".join("%s %s" % item for item in away)))

    def look_at_workers(self, now=False):
        """At most every LOOK_SECONDS (or now): the checked workers, less
        those not heard from for `stall` seconds, which are left out of this
        batch; the version check's refusals told as warnings; BatchError
        when no checked worker has been there for `no_workers` seconds."""
        if not now and time.monotonic() < self.next_look:
            return
        self.next_look = time.monotonic() + self.LOOK_SECONDS
        client = self.client
        heard = self.ask(client.run_on_scheduler, _heartbeats, RESOURCE)
        silent = sorted(address for address, (seconds, _) in heard.items()
                        if self.stall is not None and seconds > self.stall and address not in self.left_out)
        if silent:
            self.left_out.update(silent)
            _warn("gave up %d worker(s) not heard from for %g s: %s (left out of this batch)"
                  % (len(silent), self.stall, ", ".join(silent)))
        self.checked = sorted(address for address, (_, checked) in heard.items()
                              if checked and address not in self.left_out)
        for when, msg in self.ask(client.get_events, PLUGIN):
            worker = msg.get("worker")
            if (when, worker) not in self.refusals:
                self.refusals.add((when, worker))
                _warn("worker %s gets no signals: it runs %s" % (worker, ", ".join(msg.get("differences", ()))))
        if self.checked:
            self.workers_seen = time.monotonic()
        elif time.monotonic() - self.workers_seen > self.no_workers:
            raise self.outcome.error("no workers for %g s" % self.no_workers)

    def take_back_from_left_out(self):
        """The signals whose call runs or waits on a worker left out, or
        whose signal or result only such a worker holds: run again on the
        others."""
        if not self.signal_of:
            return
        client, left_out = self.client, sorted(self.left_out)
        running = self.ask(client.processing, workers=left_out)
        there = {key for keys in running.values() for key in keys}
        futures = list(self.signal_of)
        held = self.ask(client.who_has, futures + [data for _, data in self.signal_of.values()])

        def only_there(key):
            places = held.get(key) or ()
            return bool(places) and all(place in self.left_out for place in places)

        lost = [f for f in futures if f.key in there or only_there(f.key)
                or (f.status != "finished" and only_there(self.signal_of[f][1].key))]
        if lost:
            self.run_again(lost)

    def submit(self, indices):
        outcome, client = self.outcome, self.client
        signals = [outcome.signals[i] for i in indices]

        def scatter():
            workers = self.wait_for_workers()
            # hash=False: every signal gets its own key, even when two are equal.
            coroutine = client.scatter(signals, hash=False, direct=self.direct, workers=workers,
                                       timeout=self.SCATTER_SECONDS, asynchronous=True)
            return self.on_loop(coroutine)

        # A scatter that times out found none of the workers just looked at
        # (killed, or restarted under a new address), and one whose
        # connection closed lost a worker on the way: to those there now. If
        # it was the scheduler that went, looking at the workers says so.
        from distributed.comm.core import CommClosedError

        data = self.wait(scatter, again=(asyncio.TimeoutError, TimeoutError, CommClosedError))
        # pure=False: every call is computed, even for equal signals. Once a
        # worker is left out, the calls are kept to the others.
        workers = list(self.checked) if self.left_out else None
        futures = client.map(outcome.function, data, pure=False, resources={RESOURCE: 1}, workers=workers)
        for i, d, f in zip(indices, data, futures):
            self.signal_of[f] = (i, d)
        self.completed.update(futures)

    def wait_for_workers(self):
        """The checked workers, once there is one: BatchError after
        `no_workers` seconds without any, or past the batch's time limit."""
        self.look_at_workers(now=True)
        while not self.checked:
            self.outcome.raise_if_over()
            time.sleep(0.1)
            self.look_at_workers(now=True)
        return list(self.checked)

    def wait_for_results(self):
        """(index, result or exception) of the calls that ended since, once
        there is one; the signals of calls gone with their worker, or left
        out with it, are sent again. Results are fetched in the background,
        so that a fetch from a stopped worker waits only until the worker is
        left out."""
        while True:
            out = self.take_finished()
            if out:
                return out
            self.outcome.raise_if_over()
            looked = self.next_look
            self.look_at_workers()
            if self.left_out and self.next_look != looked:
                self.take_back_from_left_out()
            time.sleep(self.POLL_SECONDS)

    def take_finished(self):
        from distributed import KilledWorker

        out, lost, ready = [], [], []
        for future in self.completed.next_batch(block=False) if self.completed.has_ready() else ():
            if future not in self.signal_of:
                continue
            if future.status == "finished":
                ready.append(future)
            elif future.status == "error":
                exc = future.exception()
                index = self.signal_of.pop(future)[0]
                if isinstance(exc, KilledWorker):
                    # Dask ran it again, as allowed-failures allows: no more.
                    deaths = self.outcome.retries + 1 - self.outcome.losses[index]
                    if self.outcome.count_loss_or_raise(index, deaths=max(1, deaths)):
                        self.submit([index])
                    continue
                out.append((index, exc.with_traceback(future.traceback())))
            else:  # cancelled, lost: gone with a worker
                lost.append(future)
        if ready:
            self.fetches.append((self.fetch(ready), ready))
        fetches, self.fetches = self.fetches, []
        for fetch, futures in fetches:
            if fetch.done():
                try:
                    values = fetch.result()
                except (concurrent.futures.CancelledError, asyncio.CancelledError):
                    pass  # one of them went with its worker since
                else:
                    out.extend((self.signal_of.pop(f)[0], value) for f, value in zip(futures, values)
                               if f in self.signal_of)
                    continue
            elif all(f in self.signal_of and f.status == "finished" for f in futures):
                self.fetches.append((fetch, futures))
                continue
            fetch.cancel()
            # Fetch again, one by one, what is still there; the rest is lost.
            for future in futures:
                if future not in self.signal_of:
                    continue
                if future.status == "finished":
                    self.fetches.append((self.fetch([future]), [future]))
                else:
                    lost.append(future)
        if lost:
            self.run_again(lost)
        return out

    def run_again(self, futures):
        """The signals of `futures`, gone with a worker or left out with it,
        each counted once as lost, sent again."""
        indices = []
        for future in futures:
            index = self.signal_of.pop(future)[0]
            future.cancel()
            if self.outcome.count_loss_or_raise(index):
                indices.append(index)
        if indices:
            self.submit(indices)

    def fetch(self, futures):
        """A concurrent.futures.Future of the results of `futures`, fetched
        on the client's event loop."""
        return self.on_loop(self.client.gather(futures, direct=self.direct, asynchronous=True))


def _in_thread(function, *args, **kwargs):
    """A concurrent.futures Future of function(*args, **kwargs), called on
    a thread of its own: a daemon, so that a call left waiting on a worker
    or a scheduler that never answers does not hold up the end of the
    process."""
    future = concurrent.futures.Future()

    def call():
        if future.set_running_or_notify_cancel():
            try:
                future.set_result(function(*args, **kwargs))
            except BaseException as exc:  # noqa: B036 - handed over whole, as a pool does
                future.set_exception(exc)

    threading.Thread(target=call, name="modesift-cluster-call", daemon=True).start()
    return future


# Dask's defaults that slow a batch of kEMD calls down, changed for the
# workers of local_cluster; the guide says why.
WORKER_SETTINGS = {"distributed.nanny.pre-spawn-environ.MALLOC_TRIM_THRESHOLD_": None,
                   "distributed.worker.profile.enabled": False,
                   "distributed.admin.tick.interval": "1s"}

# And for its scheduler: work stealing looks ten times a second instead of
# once, so that the end of a batch, where the scattered signals tie the last
# calls to their workers, is shared out sooner; a worker silent for
# STALL_SECONDS is removed by the scheduler itself (Dask's default waits 5
# minutes); a call that kills its worker is given up after as many deaths
# as decompose's default retries, not Dask's 3 plus our own.
SCHEDULER_SETTINGS = {"distributed.scheduler.work-stealing-interval": "100ms",
                      "distributed.scheduler.worker-ttl": "%ds" % STALL_SECONDS,
                      "distributed.scheduler.allowed-failures": 3}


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
    loop = cluster.loop
    loop.add_callback(loop.stop)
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
