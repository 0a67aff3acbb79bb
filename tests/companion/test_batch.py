"""modesift_tools.batch: every result, in order and identical to the serial
call, or an exception, on a process pool and on Dask; what a lost or
stopped worker held runs again, and a signal that keeps killing its worker
costs that signal only; every wait is bounded by the time limit, whatever
any process does; the workers end with the process that started them; the
cluster's own failures are BatchErrors that count what is unfinished."""
import asyncio
import functools
import multiprocessing
import os
import re
import signal
import socket
import subprocess
import sys
import threading
import time

import numpy as np
import psutil
import pytest

import cluster_hosts
import modesift
from modesift_tools import batch

FS = 200


def make_signals(count, n=400, seed=0):
    """`count` variants of a tone-chirp-trend signal with a little noise."""
    rng = np.random.default_rng(seed)
    t = np.arange(1, n + 1) / FS
    return [0.5 * np.sin(2 * np.pi * rng.uniform(16, 24) * t) + np.sin(2 * np.pi * rng.uniform(6, 9) * t)
            + 1.2 * np.sin(2 * np.pi * (t + 0.5 * rng.uniform(0.5, 1.5) * t ** 2))
            + rng.uniform(-1, 1) * t + 0.05 * rng.standard_normal(n) for _ in range(count)]


@pytest.fixture(scope="module")
def signals():
    # Different lengths, an odd one among them.
    return make_signals(5, n=300, seed=7) + make_signals(2, n=257, seed=8)


@pytest.fixture(scope="module")
def long_signals():
    # The one of 2,001 samples, well inside the batch, is where a worker is lost.
    return make_signals(14, n=3000, seed=11) + make_signals(1, n=2001, seed=12) + make_signals(9, n=3000, seed=13)


@pytest.fixture(scope="module")
def serial_long(long_signals):
    return [modesift.kEMD(x) for x in long_signals]


def assert_same_arrays(got, expected):
    assert isinstance(got, list) and len(got) == len(expected)
    for a, b in zip(got, expected):
        assert isinstance(a, np.ndarray) and a.dtype == b.dtype and a.shape == b.shape
        np.testing.assert_array_equal(a, b)


def first_time(flag):
    """True once per flag file, in whichever process asks first."""
    try:
        os.close(os.open(flag, os.O_CREAT | os.O_EXCL))
        return True
    except FileExistsError:
        return False


class LoseAt:
    """kEMD, except that the call for a signal of `length` samples sends its
    own worker process `signum` (SIGKILL: lost; SIGSTOP: stopped, alive,
    silent): the first time only when `flag` (a file path) is given, every
    time without."""

    def __init__(self, length, flag=None, signum=signal.SIGKILL):
        self.length, self.flag, self.signum = length, flag, signum

    def __call__(self, x):
        if len(x) == self.length and (self.flag is None or first_time(self.flag)):
            os.kill(os.getpid(), self.signum)
        return modesift.kEMD(x)


def sleep_then_kemd(x, seconds=600):
    time.sleep(seconds)
    return modesift.kEMD(x)


def where(x):
    """The worker a call ran on, by name."""
    from distributed import get_worker

    return get_worker().name


def fails_on_short(x):
    if len(x) < 300:
        raise ValueError("short signal: %d samples" % len(x))
    return modesift.kEMD(x)


def getpid_of(x):
    time.sleep(0.05)  # long enough that every worker gets some
    return os.getpid()


def alive(pid):
    try:
        return psutil.Process(pid).status() != psutil.STATUS_ZOMBIE
    except psutil.NoSuchProcess:
        return False


def wait_until(condition, seconds=30):
    deadline = time.monotonic() + seconds
    while not condition():
        assert time.monotonic() < deadline, "still not so after %g s" % seconds
        time.sleep(0.05)


# -- the process pool --------------------------------------------------------------


@pytest.mark.parametrize("method", ["default", "fork", "spawn"])
def test_pool_gives_the_serial_results_in_order(signals, method):
    context = None if method == "default" else multiprocessing.get_context(method)
    mixed = make_signals(1, n=6000, seed=3) + signals  # the longest first: calls end out of order
    assert_same_arrays(batch.decompose(mixed, workers=2, mp_context=context), [modesift.kEMD(x) for x in mixed])

    spectra = batch.decompose(signals, workers=2, mp_context=context,
                              function=functools.partial(modesift.kFFT, fs=FS))
    assert len(spectra) == len(signals)
    for (amp, fre), x in zip(spectra, signals):
        want_amp, want_fre = modesift.kFFT(x, FS)
        np.testing.assert_array_equal(amp, want_amp)
        np.testing.assert_array_equal(fre, want_fre)


def test_the_default_is_one_worker_per_cpu_this_process_may_use(signals, monkeypatch):
    monkeypatch.setattr(os, "sched_getaffinity", lambda pid: {0, 1}, raising=False)
    assert batch.available_cpus() == 2
    pids = batch.decompose(signals * 3, function=getpid_of)
    assert 1 <= len(set(pids)) <= 2 and os.getpid() not in pids


def nan_at(x, i):
    x = np.array(x)
    x[i] = np.nan
    return x


GOOD = np.sin(np.arange(300) / 7.0)
BAD_SIGNALS = [
    (nan_at(GOOD, 17), ValueError, "signal 1 holds a value that is not finite (nan at index (17,))"),
    (np.ones((2, 300)), ValueError, "signal 1 must have 1 dimension, not 2"),
    (np.array([1.0]), ValueError, "signal 1 needs at least 2 samples, not 1"),
    (GOOD + 1j, TypeError, "signal 1 must be real, not complex"),
    (["a", "b"], TypeError, "signal 1 must be an array of real numbers, not of <U1"),
]


@pytest.mark.parametrize("bad, error, message", BAD_SIGNALS, ids=[m.split(" ", 2)[2] for _, _, m in BAD_SIGNALS])
def test_each_signal_is_checked_before_any_work(tmp_path, bad, error, message):
    """As the hht functions check their input, naming the signal; with
    check=False anything goes to the function, as it is."""
    calls = tmp_path / "calls"
    with pytest.raises(error) as info:
        batch.decompose([GOOD, bad, GOOD], workers=2, function=functools.partial(leaves_a_mark, str(calls)))
    assert str(info.value) == message
    assert not calls.exists()
    assert batch.decompose([GOOD, bad], workers=2, function=type_name, check=False) == [
        "ndarray", type(bad).__name__]


def leaves_a_mark(path, x):
    open(path, "a").close()
    return len(x)


def type_name(x):
    return type(x).__name__


@pytest.mark.parametrize("runner", ["pool", pytest.param("dask", marks=pytest.mark.slow)])
def test_a_failing_signal_is_named(runner, signals, request):
    where = {"workers": 2} if runner == "pool" else {"client": request.getfixturevalue("dask_client")}
    mixed = [signals[0], np.array([]), signals[1]]
    with pytest.raises(IndexError) as info:
        batch.decompose(mixed, check=False, **where)
    assert getattr(info.value, "__notes__", None) == ["while computing signal 1"]
    if runner == "pool":
        assert "Traceback" in str(info.value.__cause__)  # the worker's own, as its cause

    # Collected: every signal tried, every result and every exception by index.
    with pytest.raises(batch.BatchError) as info:
        batch.decompose(signals, function=fails_on_short, errors="collect", **where)
    error = info.value
    short = [i for i, x in enumerate(signals) if len(x) < 300]
    assert sorted(error.errors) == short and error.unfinished == len(short)
    assert str(error) == "%d of %d signals failed: %s" % (len(short), len(signals), ", ".join(
        "signal %d (ValueError: short signal: 257 samples)" % i for i in short))
    for i, x in enumerate(signals):
        if i in short:
            assert error.results[i] is None and error.errors[i].__notes__ == ["while computing signal %d" % i]
        else:
            np.testing.assert_array_equal(error.results[i], modesift.kEMD(x))


def test_pool_runs_again_what_a_dead_worker_held(long_signals, serial_long, tmp_path):
    got = batch.decompose(long_signals, workers=3, function=LoseAt(2001, str(tmp_path / "killed")))
    assert (tmp_path / "killed").exists()
    assert_same_arrays(got, serial_long)


@pytest.mark.parametrize("retries", [0, 2])
def test_a_signal_that_kills_its_worker_every_time_costs_that_signal_only(long_signals, serial_long, retries):
    """Run again `retries` times, then: under errors="raise" BatchError
    naming it; under "collect" it alone fails, with WorkerLostError, and
    every other signal is done (none of them counted as lost with it)."""
    with pytest.raises(batch.BatchError, match=r"^signal 14 was lost with its worker %d times? \(killed by "
                                               r"SIGKILL\); \d+ of 24 signals unfinished$" % (retries + 1)):
        batch.decompose(long_signals, workers=3, function=LoseAt(2001), retries=retries)

    with pytest.raises(batch.BatchError) as info:
        batch.decompose(long_signals, workers=3, function=LoseAt(2001), retries=retries, errors="collect")
    error = info.value
    assert list(error.errors) == [14] and isinstance(error.errors[14], batch.WorkerLostError)
    assert str(error.errors[14]) == "lost with its worker %d time%s (killed by SIGKILL)" % (
        retries + 1, "" if retries == 0 else "s")
    assert error.errors[14].__notes__ == ["while computing signal 14"]
    assert error.results[14] is None and error.unfinished == 1
    assert_same_arrays(error.results[:14] + error.results[15:], serial_long[:14] + serial_long[15:])


def test_pool_gives_up_a_stopped_worker(long_signals, serial_long, tmp_path):
    """A worker stopped (SIGSTOP) while it holds a signal uses no CPU time:
    after `stall` seconds it is killed and its signal runs elsewhere. (The
    time limit only turns a batch that would wait for ever into a failure.)
    The warning names it once, at the caller's line."""
    with pytest.warns(RuntimeWarning) as record:
        got = batch.decompose(long_signals, workers=3, stall=2, timeout=120,
                              function=LoseAt(2001, str(tmp_path / "stopped"), signal.SIGSTOP))
    assert (tmp_path / "stopped").exists()
    gave_up = [w for w in record if str(w.message).startswith("gave up")]
    assert len(gave_up) == 1, [str(w.message) for w in record]
    assert re.fullmatch(r"gave up 1 worker\(s\) that used no CPU time for 2 s: pid \d+ with signal 14",
                        str(gave_up[0].message))
    assert gave_up[0].filename == __file__
    assert_same_arrays(got, serial_long)


def busy(x):
    """Seconds of the interpreter's own work, all in user time (no system
    call on the way)."""
    total = 0
    for i in range(100_000_000):
        total += i
    return len(x)


def test_pool_keeps_a_worker_busy_for_longer_than_the_stall(signals, recwarn):
    """The stall clock is the worker's own CPU time, user time included: a
    call busy for several times `stall` is no stopped worker."""
    assert batch.decompose(signals[:2], workers=2, stall=1, timeout=120, function=busy) == [300, 300]
    assert not [str(w.message) for w in recwarn if "gave up" in str(w.message)]


def test_pool_time_limit(signals):
    """The whole batch within `timeout`, else BatchError: the workers are
    stopped, not waited for."""
    with pytest.raises(batch.BatchError, match=r"^the batch did not finish within 1 s; 7 of 7 signals "
                                               r"unfinished$"):
        batch.decompose(signals, workers=2, function=sleep_then_kemd, timeout=1, stall=None)


def test_results_come_as_they_are_in_and_a_stop_ends_the_batch(signals):
    """on_result hears of each result at once, in the order they come; a
    stop set mid-batch (from another thread) ends it, its busy workers
    killed; an exception of on_result ends it as well."""
    heard, stop = [], threading.Event()

    def on_result(index, pid):
        heard.append((index, pid))
        if len(heard) == 2:
            stop.set()

    work = [np.full(4, 0.05)] * 2 + [np.full(4, 600.0)] * 2
    with pytest.raises(batch.BatchError, match=r"^the batch was stopped; 2 of 4 signals unfinished$") as info:
        batch.decompose(work, workers=4, function=sleeps_then_pid, stop=stop, on_result=on_result)
    assert sorted(i for i, _ in heard) == [0, 1] and info.value.results[:2] == [pid for _, pid in sorted(heard)]
    busy_workers = [p for p in psutil.Process().children(recursive=True) if p.pid not in info.value.results]
    assert not [p for p in busy_workers if alive(p.pid) and "modesift-worker" in " ".join(p.cmdline())]

    class Refused(Exception):
        pass

    def refuses(index, pid):
        raise Refused(index)

    with pytest.raises(Refused):
        batch.decompose(work[:2], workers=2, function=sleeps_then_pid, on_result=refuses)


def sleeps_then_pid(x):
    time.sleep(float(x[0]))
    return os.getpid()


def test_a_kept_pool_serves_batch_after_batch(signals):
    """Its workers stay from one batch to the next. A worker that died while
    idle is replaced; a batch that ends early (a failed signal) leaves the
    pool usable; close() ends the workers."""
    serial = [modesift.kEMD(x) for x in signals]
    with batch.Pool(2) as pool:
        first = set(batch.decompose(signals * 3, pool=pool, function=getpid_of))
        assert_same_arrays(batch.decompose(signals, pool=pool), serial)
        again = set(batch.decompose(signals * 3, pool=pool, function=getpid_of))
        assert again and again <= first and os.getpid() not in first

        killed = min(first)
        os.kill(killed, signal.SIGKILL)
        wait_until(lambda: not alive(killed))
        assert_same_arrays(batch.decompose(signals, pool=pool), serial)
        with pytest.raises(IndexError):
            batch.decompose([signals[0], np.array([])], pool=pool, check=False)
        assert_same_arrays(batch.decompose(signals, pool=pool), serial)
        last = set(batch.decompose(signals * 3, pool=pool, function=getpid_of))
        assert len(last) == 2 and killed not in last
    wait_until(lambda: not any(alive(pid) for pid in last))
    with pytest.raises(ValueError, match="^this pool is closed$"):
        batch.decompose(signals, pool=pool)


def test_a_kept_pool_runs_one_batch_at_a_time(signals, tmp_path):
    flag = tmp_path / "called"
    with batch.Pool(1) as pool:
        call = threading.Thread(target=batch.decompose, args=(signals[:1],), daemon=True,
                                kwargs={"pool": pool, "function": functools.partial(leaves_a_mark_then_sleeps,
                                                                                    str(flag))})
        call.start()
        wait_until(flag.exists, 120)
        with pytest.raises(RuntimeError, match="^this pool is running another batch$"):
            batch.decompose(signals, pool=pool)
        call.join(120)
        assert not call.is_alive()


def leaves_a_mark_then_sleeps(path, x):
    open(path, "a").close()
    time.sleep(1)
    return len(x)


def killed_mid_result(flag, x):
    """kEMD, except that the first call for a signal of 2,001 samples sends
    half its answer to the pool and then kills its own process."""
    if len(x) == 2001 and first_time(flag):
        whole = socket.socket.sendall

        def half_then_killed(sock, data):
            if len(data) > 1000:
                whole(sock, memoryview(data)[:len(data) // 2])
                os.kill(os.getpid(), signal.SIGKILL)
            return whole(sock, data)

        socket.socket.sendall = half_then_killed
    return modesift.kEMD(x)


def test_pool_runs_again_after_a_worker_killed_mid_result(long_signals, serial_long, tmp_path):
    """Half an answer, and then nothing: the worker is lost, not waited for."""
    flag = str(tmp_path / "killed")
    got = batch.decompose(long_signals, workers=3, timeout=120, function=functools.partial(killed_mid_result, flag))
    assert os.path.exists(flag)
    assert_same_arrays(got, serial_long)


def run_script(tmp_path, name, text, *args, env=None, hung="the script was still running"):
    """Runs `text` as the script tmp_path/name with `args`, in a session of
    its own: (exit status, stdout, stderr). A batch that waits for ever
    must neither hold the test run nor leave workers behind: after 120 s
    the whole session is killed and the test fails with `hung`; whatever
    is left of the session at the end is killed too."""
    script = tmp_path / name
    script.write_text(text)
    proc = subprocess.Popen([sys.executable, str(script), *args], cwd=str(tmp_path),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            env=dict(os.environ, MPLBACKEND="Agg", **(env or {})), start_new_session=True)
    try:
        out, err = proc.communicate(timeout=120)
    except subprocess.TimeoutExpired:
        out = err = None
    finally:
        kill_session(proc.pid)
    if out is None:
        proc.communicate()
        pytest.fail(hung + " after 120 s")
    return proc.returncode, out, err


def session_of(sid):
    """The processes of session `sid` still running (not zombies)."""
    found = []
    for p in psutil.process_iter():
        try:
            if os.getsid(p.pid) == sid and p.status() != psutil.STATUS_ZOMBIE:
                found.append(p)
        except (OSError, psutil.Error):
            pass
    return found


def kill_session(sid):
    for p in session_of(sid):
        with_gone = (ProcessLookupError, psutil.Error)
        try:
            p.send_signal(signal.SIGCONT)
            p.kill()
        except with_gone:
            pass


FROZEN_SERVER = r"""
import os, signal, sys, time

import numpy as np

from modesift_tools import batch


def freezes_its_server(x):
    if x[0] == 0 and not os.path.exists("frozen"):
        open("frozen", "w").close()
        os.kill(os.getppid(), signal.SIGSTOP)  # the forkserver every worker is forked from
        os.kill(os.getpid(), signal.SIGKILL)
    time.sleep(2)
    return x[0]


if __name__ == "__main__":
    try:
        batch.decompose([np.full(4, float(i)) for i in range(12)], workers=3, function=freezes_its_server,
                        timeout=10, progress=False)
    except batch.BatchError as exc:
        print(exc)
"""


def test_the_time_limit_holds_with_the_forkserver_stopped(tmp_path):
    """SIGSTOP the process the workers are forked from, and kill a worker:
    no new worker can start, and the batch still ends at its time limit."""
    status, out, err = run_script(tmp_path, "frozen_server.py", FROZEN_SERVER,
                                  hung="the batch was still waiting on the stopped forkserver")
    assert (tmp_path / "frozen").exists()
    assert status == 0 and re.fullmatch(r"the batch did not finish within 10 s; \d+ of 12 signals unfinished\n",
                                        out), err[-4000:]


WORKS_LONG = r"""
import os, sys, time

import numpy as np

from modesift_tools import batch


def works_long(x):
    open(os.path.join(sys.argv[1], "started-%d" % os.getpid()), "w").close()
    time.sleep(600)


if __name__ == "__main__":
    print(os.getpid(), flush=True)
    batch.decompose([np.zeros(4)] * 8, workers=4, function=works_long, progress=False)
"""


@pytest.mark.parametrize("signum", [signal.SIGKILL, signal.SIGTERM, signal.SIGHUP], ids=lambda s: s.name)
def test_the_workers_end_with_the_process_that_started_them(tmp_path, signum):
    """However that process ends, its workers, the forkserver they were
    forked from and multiprocessing's resource tracker end too."""
    started = tmp_path / "started"
    started.mkdir()
    script = tmp_path / "works_long.py"
    script.write_text(WORKS_LONG)
    proc = subprocess.Popen([sys.executable, str(script), str(started)], cwd=str(tmp_path),
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True)
    try:
        wait_until(lambda: len(os.listdir(started)) == 4, 120)
        assert len(session_of(proc.pid)) >= 6  # the script, the forkserver, the tracker, 4 workers
        os.kill(proc.pid, signum)
        assert proc.wait(timeout=60) == -signum
        wait_until(lambda: not session_of(proc.pid), 30)
    finally:
        kill_session(proc.pid)
        proc.communicate()


TOP_LEVEL = r"""
import os, sys

import numpy as np

from modesift_tools import batch

with open(os.environ["TOP_LEVEL_LOG"], "a") as log:
    log.write("%d %r\n" % (os.getpid(), sys.argv))
print("top level")


def length(x):
    return len(x)


if __name__ == "__main__":
    print(batch.decompose([np.zeros(n) for n in range(2, 10)], workers=3, function=length, progress=False))
"""


def test_the_workers_start_with_the_calling_script_run_once(tmp_path):
    """Every worker needs the calling script's top level (its functions,
    its imports). Run once in the process the workers are forked from, with
    the script's own argv, and not again in each worker; what it printed
    there goes out once, not again from every worker."""
    log = tmp_path / "runs.txt"
    status, out, err = run_script(tmp_path, "top_level.py", TOP_LEVEL, "one", "two",
                                  env={"TOP_LEVEL_LOG": str(log)})
    assert status == 0, err[-4000:]
    assert out.count("top level\n") == 2 and out.endswith("[2, 3, 4, 5, 6, 7, 8, 9]\n"), out
    runs = log.read_text().splitlines()
    assert len(runs) == 2, runs  # here and in the server: no worker ran it again
    assert {run.split(" ", 1)[1] for run in runs} == {repr([str(tmp_path / "top_level.py"), "one", "two"])}


UNGUARDED = r"""
import multiprocessing, sys

import numpy as np

from modesift_tools import batch

context = multiprocessing.get_context(sys.argv[1]) if sys.argv[1] != "default" else None
batch.decompose([np.sin(np.arange(300) / 7.0)] * 4, workers=2, progress=False, mp_context=context)
print("every result")
"""


@pytest.mark.parametrize("method", ["default", "spawn"])
def test_a_pool_whose_workers_cannot_start_ends_the_batch(tmp_path, method):
    """A script without the __main__ guard: every worker runs the script
    again and dies before it takes a signal (from 3.14 on, the forkserver
    that would start them dies instead). A new worker would end the same
    way, so after a few the batch ends, saying why, instead of starting
    workers for ever."""
    status, out, err = run_script(tmp_path, "unguarded.py", UNGUARDED, method,
                                  hung="the batch was still starting workers")
    assert status == 1 and out == "", err[-4000:]
    assert ("modesift_tools.batch.BatchError: the pool's workers failed to start, "
            "3 times in a row (a script that starts a batch needs the `if __name__ == \"__main__\":` "
            "guard; the workers' own errors are on stderr); 4 of 4 signals unfinished\n") in err, err[-4000:]
    assert "if __name__ == '__main__':" in err  # multiprocessing's own advice, from the workers


def test_bookkeeping_is_linear_in_the_signals():
    """100,000 tiny signals: this process's CPU time per signal stays small
    (a wide bound; a list rebuilt over every signal at each result, as once
    on Dask, would take it past the test's time limit)."""
    signals = [np.zeros(2)] * 100_000
    cpu = time.process_time()
    assert batch.decompose(signals, workers=4, function=len, progress=False) == [2] * 100_000
    cpu = time.process_time() - cpu
    assert cpu / len(signals) < 1e-3, "%.0f us of CPU per signal" % (1e6 * cpu / len(signals))


@pytest.mark.parametrize("arguments, error, message", [
    ({"errors": "ignore"}, ValueError, "errors must be one of 'raise', 'collect', not 'ignore'"),
    ({"retries": -1}, ValueError, "retries must be >= 0, not -1"),
    ({"retries": 1.5}, TypeError, "retries must be a whole number, not float"),
    ({"workers": 0}, ValueError, "workers must be >= 1, not 0"),
    ({"workers": True}, TypeError, "workers must be a whole number, not bool"),
    ({"timeout": 0}, ValueError, "timeout must be finite and > 0, not 0.0"),
    ({"stall": float("nan")}, ValueError, "stall must be finite and > 0, not nan"),
    ({"timeout": "1"}, TypeError, "timeout must be a real number or None, not str"),
    ({"function": 3}, TypeError, "function must be callable, not int"),
    ({"on_result": 3}, TypeError, "on_result must be callable, not int"),
    ({"stop": True}, TypeError, "stop must have an is_set() method, like a threading.Event"),
    ({"client": object(), "workers": 2}, TypeError,
     "workers and mp_context are for the process pool: give them or client, not both"),
    ({"pool": object()}, TypeError, "pool must be a modesift_tools.batch.Pool, not object"),
    ({"pool": batch.Pool(1), "workers": 2}, TypeError,
     "pool has its own workers: give it without workers, mp_context or client"),
])
def test_bad_arguments_are_refused_before_any_work(arguments, error, message):
    with pytest.raises(error) as info:
        batch.decompose([np.zeros(10)], **arguments)
    assert str(info.value) == message


def test_no_signals_no_workers():
    assert batch.decompose([], workers=2) == []


# -- Dask ---------------------------------------------------------------------------


def needs_dask():
    pytest.importorskip("distributed", reason="Dask's distributed scheduler is not installed "
                                              "(pip install 'dask[distributed]')")


@pytest.fixture(scope="module")
def dask_client():
    needs_dask()
    from distributed import Client

    with batch.local_cluster(workers=2) as cluster, Client(cluster, timeout="60s") as client:
        client.wait_for_workers(2, timeout=120)
        yield client


@pytest.mark.slow
def test_dask_gives_the_serial_results_in_order(signals, dask_client):
    mixed = make_signals(1, n=6000, seed=3) + signals
    assert_same_arrays(batch.decompose(mixed, client=dask_client), [modesift.kEMD(x) for x in mixed])
    spectra = batch.decompose(signals, client=dask_client, function=functools.partial(modesift.kFFT, fs=FS))
    for (amp, fre), x in zip(spectra, signals):
        want_amp, want_fre = modesift.kFFT(x, FS)
        np.testing.assert_array_equal(amp, want_amp)
        np.testing.assert_array_equal(fre, want_fre)
    # The local cluster's workers got the settings, not only this process.
    import dask

    for key, value in batch.WORKER_SETTINGS.items():
        if not key.startswith("distributed.nanny.pre-spawn-environ"):
            assert set(dask_client.run(dask.config.get, key).values()) == {value}
    # And the scheduler its own: Dask's resilience, from these settings.
    assert dask_client.run_on_scheduler(scheduler_limits) == (batch.STALL_SECONDS, 3)


def scheduler_limits(dask_scheduler=None):
    return dask_scheduler.worker_ttl, dask_scheduler.allowed_failures


@pytest.mark.slow
def test_dask_runs_again_what_a_lost_worker_held(long_signals, serial_long, dask_client, tmp_path):
    serial = serial_long
    # The worker dies with a share of the scattered signals (Dask cannot make
    # them again) and of the results; its nanny starts a new one.
    got = batch.decompose(long_signals, client=dask_client, function=LoseAt(2001, str(tmp_path / "killed")))
    assert (tmp_path / "killed").exists()
    assert_same_arrays(got, serial)
    dask_client.wait_for_workers(2, timeout=120)

    # Every signal whose data or result was on the dead worker is lost with it.
    with pytest.raises(batch.BatchError, match=r"^signal \d+ was lost with its worker 2 times; "
                                               r"\d+ of 24 signals unfinished$"):
        batch.decompose(long_signals, client=dask_client, function=LoseAt(2001), retries=1)
    dask_client.wait_for_workers(2, timeout=120)
    assert_same_arrays(batch.decompose(long_signals, client=dask_client), serial)


class Scheduler:
    """A scheduler process and single-threaded workers without nannies,
    each a process of the test's own (the workers' versions faked by a
    preload where asked), all killed at the end."""

    def __init__(self, directory, fake=None):
        self.directory, self.procs = directory, []
        self.env = cluster_hosts.dask_environment({})
        # The workers unpickle this file's functions by reference.
        here = os.path.dirname(os.path.abspath(__file__))
        self.env["PYTHONPATH"] = os.pathsep.join([here, os.path.dirname(here)])
        self.file = directory / "scheduler.json"
        self.scheduler = self.start("dask_scheduler", "--host", "127.0.0.1", "--port", 0, "--no-dashboard",
                                    "--scheduler-file", self.file, *self.preload("scheduler", fake))
        cluster_hosts.wait_for_file(str(self.file), self.scheduler)

    def start(self, module, *args):
        proc = subprocess.Popen(cluster_hosts.dask_command(module, *args), cwd=self.directory, env=self.env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(proc)
        return proc

    def worker(self, name, fake=None):
        return self.start("dask_worker", "--scheduler-file", self.file, "--no-nanny", "--nthreads", 1,
                          "--host", "127.0.0.1", "--name", name, *self.preload(name, fake))

    def preload(self, name, fake):
        """The options that make a process report the versions in `fake`."""
        if not fake:
            return []
        preload = self.directory / ("fake_" + name + ".py")
        preload.write_text(FAKE_VERSIONS % (fake,), encoding="utf-8")
        return ["--preload", preload]

    def client(self, timeout="60s"):
        from distributed import Client

        return Client(scheduler_file=str(self.file), timeout=timeout)

    def close(self):
        for proc in self.procs:
            if proc.poll() is None:
                proc.kill()
            proc.wait(timeout=60)


@pytest.fixture
def scheduler(tmp_path):
    needs_dask()
    made = []

    def make(fake=None):
        made.append(Scheduler(tmp_path, fake))
        return made[-1]

    yield make
    for s in made:
        s.close()


async def _worker_died_mid_scatter():
    from distributed.comm.core import CommClosedError

    # What the scheduler sends back when a worker dies as it is sent data.
    raise CommClosedError("in <TCP (closed) ConnectionPool.update_data local=tcp://127.0.0.1:53130 "
                          "remote=tcp://127.0.0.1:9>: ConnectionResetError: [Errno 104] Connection reset by peer")


@pytest.mark.slow
@pytest.mark.parametrize("gone", ["before", "during"])
def test_dask_scatters_again_when_its_workers_left_meanwhile(signals, dask_client, monkeypatch, gone):
    """The workers looked at just before a scatter can be gone when it runs
    (killed, or restarted under a new address): the scatter finds none of
    them and times out; or one dies as the scatter sends it data, and the
    scatter's connection to it closes. That is no failure of the cluster:
    the signals go to the workers there now."""
    real, named = type(dask_client).scatter, []

    def scatter(self, data, *args, **kwargs):
        named.append(kwargs.get("workers"))
        if len(named) == 1 and gone == "during":
            return _worker_died_mid_scatter()
        if len(named) == 1:
            kwargs["workers"] = ["tcp://127.0.0.1:9"]  # a worker that has left
        return real(self, data, *args, **kwargs)

    monkeypatch.setattr(type(dask_client), "scatter", scatter)
    got = batch.decompose(signals, client=dask_client, timeout=120)
    assert len(named) >= 2 and named[1]
    assert_same_arrays(got, [modesift.kEMD(x) for x in signals])


@pytest.mark.slow
def test_dask_gives_up_a_stopped_worker(long_signals, serial_long, scheduler, tmp_path):
    """A worker stopped with SIGSTOP sends no heartbeat: after `stall`
    seconds the batch leaves it out, and what it ran or held runs on the
    other worker (the cluster's own limit, worker-ttl, is 5 minutes by
    default). Left out of this batch only: continued, it is still one of
    the cluster's workers. The stall leaves room for the healthy worker: on
    a busy machine its heartbeats (every 0.5 s) have come more than 3 s
    apart, and a batch that gives up both workers has none left."""
    cluster = scheduler()
    stopped = [cluster.worker("a"), cluster.worker("b")]
    with cluster.client() as client:
        client.wait_for_workers(2, timeout=120)
        try:
            with pytest.warns(RuntimeWarning, match="gave up 1 worker") as record:
                got = batch.decompose(long_signals, client=client, stall=10, timeout=240,
                                      function=LoseAt(2001, str(tmp_path / "stopped"), signal.SIGSTOP))
        finally:
            for proc in stopped:
                if proc.poll() is None:
                    os.kill(proc.pid, signal.SIGCONT)
        assert (tmp_path / "stopped").exists()
        assert {w.filename for w in record} == {__file__}  # the caller's line, not ours
        assert [str(w.message).endswith("(left out of this batch)") for w in record if "gave up" in str(w.message)]
        assert_same_arrays(got, serial_long)
        # Its next heartbeats find it there: it was not removed.
        time.sleep(3)
        assert all(proc.poll() is None for proc in stopped)
        assert len(client.nthreads()) == 2


@pytest.mark.slow
@pytest.mark.parametrize("when", ["before the batch", "before the signals are sent"])
def test_dask_gives_up_a_worker_stopped_before_it_gets_work(signals, scheduler, monkeypatch, when):
    """A checked worker stopped while it still counts as heard from: the
    signals sent to it, straight or through the scheduler, wait for an
    answer that never comes. The batch gives the worker up and goes on
    without it, within its time limit."""
    cluster = scheduler()
    workers = [cluster.worker("a"), cluster.worker("b")]
    serial = [modesift.kEMD(x) for x in signals]

    def stop():
        os.kill(workers[1].pid, signal.SIGSTOP)

    result = {}
    with cluster.client() as client:
        client.wait_for_workers(2, timeout=120)
        assert_same_arrays(batch.decompose(signals, client=client), serial)  # both checked now
        if when == "before the signals are sent":
            prepare = batch._DaskBatch.prepare
            monkeypatch.setattr(batch._DaskBatch, "prepare", lambda self: (prepare(self), stop()))
        else:
            stop()
        # On a thread, so that a batch that waits for ever fails the test instead of hanging it.
        call = threading.Thread(target=lambda: result.update(got=batch.decompose(
            signals, client=client, stall=10, timeout=120)), daemon=True)
        try:
            with pytest.warns(RuntimeWarning, match="gave up 1 worker") as record:
                call.start()
                call.join(180)
            assert not call.is_alive(), "the batch still waits on the stopped worker"
            assert {w.filename for w in record} == {__file__}
        finally:
            os.kill(workers[1].pid, signal.SIGCONT)
            call.join(60)
    assert_same_arrays(result["got"], serial)


class KillScheduler:
    """A progress object that kills the scheduler once `after` results are in."""

    def __init__(self, proc, after):
        self.proc, self.left = proc, after

    def update(self, n=1):
        self.left -= n
        if self.left <= 0 and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(timeout=60)


@pytest.mark.slow
def test_dask_scheduler_lost_mid_batch(long_signals, scheduler):
    """A BatchError that counts the unfinished signals, chained to what the
    connection said: not a raw OSError of Dask's."""
    import dask

    cluster = scheduler()
    cluster.worker("a")
    # The client tries to reconnect for its `timeout`.
    with dask.config.set({"distributed.comm.timeouts.connect": "5s"}), cluster.client(timeout="10s") as client:
        client.wait_for_workers(1, timeout=120)
        with pytest.raises(batch.BatchError, match=r"^the cluster failed \(.+\); \d+ of 24 signals unfinished$") as info:
            batch.decompose(long_signals, client=client, function=functools.partial(sleep_then_kemd, seconds=0.2),
                            progress=KillScheduler(cluster.scheduler, 3), timeout=240)
        assert info.value.__cause__ is not None
        assert 0 < info.value.unfinished < 24


@pytest.mark.slow
def test_dask_without_workers_raises(long_signals, scheduler, monkeypatch):
    """A batch with no worker for NO_WORKERS_SECONDS raises instead of
    waiting for one for ever: none there from the start, or the only one
    lost mid-batch."""
    cluster = scheduler()
    with cluster.client() as client:
        monkeypatch.setattr(batch, "NO_WORKERS_SECONDS", 2)
        with pytest.raises(batch.BatchError, match=r"^no workers for 2 s; 2 of 2 signals unfinished$"):
            batch.decompose(long_signals[:2], client=client, stall=None)

        cluster.worker("a")
        client.wait_for_workers(1, timeout=120)
        monkeypatch.setattr(batch, "NO_WORKERS_SECONDS", 3)
        with pytest.raises(batch.BatchError, match=r"^no workers for 3 s; \d+ of 24 signals unfinished$"):
            batch.decompose(long_signals, client=client, function=LoseAt(2001), stall=None)


@pytest.mark.slow
@pytest.mark.parametrize("stopped", [False, True], ids=["calls that take longer", "the scheduler stopped"])
def test_dask_time_limit(signals, scheduler, stopped):
    """The batch ends at its time limit while it waits for results, and
    whatever the scheduler does."""
    cluster = scheduler()
    cluster.worker("a")
    outcome = {}
    with cluster.client(timeout="10s") as client:
        client.wait_for_workers(1, timeout=120)
        if stopped:
            batch.decompose(signals[:1], client=client)  # the plugin registered, the worker checked
            os.kill(cluster.scheduler.pid, signal.SIGSTOP)
        # On a thread, so that a batch that waits for ever fails the test instead of hanging it.
        call = threading.Thread(target=outcome_of, args=(outcome, batch.decompose, signals), daemon=True,
                                kwargs={"client": client, "timeout": 2, "stall": None,
                                        "function": functools.partial(sleep_then_kemd, seconds=30)})
        try:
            call.start()
            call.join(25)
            assert not call.is_alive(), "the batch is still waiting"
        finally:
            os.kill(cluster.scheduler.pid, signal.SIGCONT)
    assert isinstance(outcome["error"], batch.BatchError), outcome
    assert str(outcome["error"]) == "the batch did not finish within 2 s; 7 of 7 signals unfinished"


def outcome_of(outcome, call, *args, **kwargs):
    try:
        outcome["result"] = call(*args, **kwargs)
    except BaseException as exc:  # noqa: B036 - whatever it is, the test looks at it
        outcome["error"] = exc


# A preload that stands in for another installation: the versions Dask's
# get_versions finds here are those of FAKE (None: not installed).
FAKE_VERSIONS = """
import distributed.versions

from modesift_tools.batch import CHECKED

FAKE = %r


def get_package_info(names, _real=distributed.versions.get_package_info):
    found = _real(names)
    for package, version in FAKE.items():
        for name in CHECKED.get(package, (package,)):
            if name in found:
                found[name] = version
    return found


distributed.versions.get_package_info = get_package_info
"""


@pytest.mark.slow
def test_dask_workers_are_checked_before_they_get_work(signals, scheduler):
    """A worker with another SciPy gets no signal, whether it was there
    when the batch began or joined during it, and the client is told so;
    the batch runs on the others."""
    cluster = scheduler()
    cluster.worker("same")
    cluster.worker("old", fake={"scipy": "1.0"})
    many = signals * 4
    refused = r"^worker tcp://127\.0\.0\.1:\d+ gets no signals: it runs scipy 1\.0$"
    with cluster.client() as client:
        client.wait_for_workers(2, timeout=120)
        with pytest.warns(RuntimeWarning, match=refused) as record:
            assert set(batch.decompose(many, client=client, function=where)) == {"same"}
        assert len([w for w in record if re.match(refused, str(w.message))]) == 1

        class JoinLate:
            def __init__(self):
                self.joined = False

            def update(self, n=1):
                if not self.joined:
                    self.joined = True
                    cluster.worker("late", fake={"scipy": "1.0"})
                    client.wait_for_workers(3, timeout=120)

        with pytest.warns(RuntimeWarning, match=refused) as record:
            ran = batch.decompose(many, client=client, function=functools.partial(slow_where, seconds=0.2),
                                  progress=JoinLate())
        assert set(ran) == {"same"}
        late = next(a for a, w in client.scheduler_info()["workers"].items() if w["name"] == "late")
        assert any(str(w.message).startswith("worker %s " % late) for w in record)


def slow_where(x, seconds):
    time.sleep(seconds)
    return where(x)


@pytest.mark.slow
def test_the_cluster_check_names_each_difference(scheduler):
    """A scheduler without modesift and a worker with another SciPy (each
    told so by a preload that stands in for its installation), and one
    worker as this process: the check names the two that differ."""
    from importlib import metadata

    cluster = scheduler(fake={"modesift": None})
    cluster.worker("old", fake={"scipy": "1.0"})
    cluster.worker("same")
    with cluster.client() as client:
        with pytest.raises(batch.BatchError, match=r"^2 of 3 workers after 5 s$"):
            batch.check_cluster(client, 3, timeout=5)
        with pytest.raises(batch.BatchError) as info:
            batch.check_cluster(client, 2, timeout=120)
        old = next(a for a, w in client.scheduler_info()["workers"].items() if w["name"] == "old")
        here = ", ".join("%s %s" % (name, metadata.version(name)) for name in batch.CHECKED)
        assert str(info.value) == (
            "the cluster runs other versions than this client (CPython %d.%d, %s); "
            "scheduler %s: modesift not installed; worker %s: scipy 1.0"
            % (sys.version_info[0], sys.version_info[1], here, client.scheduler.address, old))


@pytest.mark.slow
def test_dask_traffic_skips_the_scheduler_where_it_can(signals, dask_client, monkeypatch):
    """Signals and results go straight between client and workers when
    every worker answers this client; otherwise through the scheduler,
    with a warning that says which workers could not be reached."""
    scheduler_ = dask_client.cluster.scheduler
    calls = []

    def spy(op, handler):
        @functools.wraps(handler)  # the scheduler reads the handler's parameters
        def counted(*args, **kwargs):
            calls.append(op)
            return handler(*args, **kwargs)
        return counted

    for op in ("gather", "scatter"):
        monkeypatch.setitem(scheduler_.handlers, op, spy(op, scheduler_.handlers[op]))
    serial = [modesift.kEMD(x) for x in signals]
    assert batch.unreachable_workers(dask_client) == []
    assert_same_arrays(batch.decompose(signals, client=dask_client), serial)
    assert calls == []

    away = [("tcp://10.213.0.99:4321", "OSError: Timed out trying to connect")]
    monkeypatch.setattr(batch, "unreachable_workers", lambda client: away)
    with pytest.warns(RuntimeWarning) as record:
        assert_same_arrays(batch.decompose(signals, client=dask_client), serial)
    assert [str(w.message) for w in record] == [
        "signals and results go through the scheduler: this client cannot reach 1 of 2 workers "
        "(tcp://10.213.0.99:4321 OSError: Timed out trying to connect)"]
    assert [w.filename for w in record] == [__file__]  # the caller's line, not ours
    assert set(calls) == {"gather", "scatter"}


def quitting_clusters(monkeypatch, quitting_starts, close_breaks=False):
    """Makes local_cluster's LocalCluster one whose first `quitting_starts`
    clusters lose a worker as they start; with `close_breaks`, closing the
    first one raises as a breaking stream does (once: later closes, at exit,
    find it done). Returns the list of the clusters made."""
    needs_dask()
    import dask.distributed

    made = []

    class QuitAtStart(dask.distributed.LocalCluster):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, **kwargs)
            made.append(self)
            if len(made) <= quitting_starts:
                self.sync(self.workers[0].close)

        def close(self, *args, **kwargs):
            if close_breaks and self is made[0]:
                if not getattr(self, "broke", False):
                    self.broke = True
                    raise OSError("Stream is closed")
                return None
            return super().close(*args, **kwargs)

    monkeypatch.setattr(dask.distributed, "LocalCluster", QuitAtStart)
    return made


@pytest.mark.slow
@pytest.mark.parametrize("quitting_starts, starts", [(1, 3), (2, 2)])
def test_a_local_cluster_whose_worker_quits_as_it_starts_starts_afresh(monkeypatch, quitting_starts, starts):
    """A worker that leaves just after it started (as TLS workers now and
    then do on 3.14 and 3.15) is not started again by its nanny: the
    cluster starts afresh, a bounded number of times."""
    made = quitting_clusters(monkeypatch, quitting_starts)
    from distributed import Client

    if quitting_starts >= starts:
        with pytest.raises(batch.BatchError, match=r"^a worker of the local cluster quit as it "
                                                   r"started, in each of %d starts$" % starts):
            batch.local_cluster(2, starts=starts)
        assert len(made) == starts and all(c.status.name == "closed" for c in made)
        return
    with batch.local_cluster(2, starts=starts) as cluster, Client(cluster, timeout="60s") as client:
        assert cluster is made[-1] and len(made) == quitting_starts + 1
        assert all(c.status.name == "closed" for c in made[:-1])
        assert len(client.nthreads()) == 2


@pytest.mark.slow
def test_a_local_cluster_whose_close_fails_leaves_nothing_running(monkeypatch):
    """The cluster that a quitting worker made useless, closed while its
    streams break: a close that fails part way must not leave its loop,
    its scheduler and its other worker running for the rest of the process."""
    def running():
        return ({p.pid for p in multiprocessing.active_children()},
                {t.ident for t in threading.enumerate() if t.name == "IO loop"})

    before = running()
    made = quitting_clusters(monkeypatch, 1, close_breaks=True)
    from distributed import Client

    with batch.local_cluster(2, starts=2) as cluster, Client(cluster, timeout="60s") as client:
        assert len(made) == 2 and len(client.nthreads()) == 2
    children, loops = running()
    assert children <= before[0] and loops <= before[1]


@pytest.mark.slow
def test_dask_over_tls_admits_only_the_cluster_s_certificates(signals, tmp_path):
    """The local cluster with TLS and mutual certificates (made here): a
    client with a certificate of the cluster's authority gets every result;
    one without TLS, or with a certificate of another authority, is refused
    before it can send anything."""
    needs_dask()
    import shutil

    if shutil.which("openssl") is None:
        pytest.skip("no openssl program to make the test certificates")
    from distributed import Client

    certs = cluster_hosts.make_certificates(str(tmp_path / "certs"))
    security = batch.tls_security(certs["ca"], certs["cert"], certs["key"])
    with batch.local_cluster(2, security=security, starts=1) as cluster:
        address = cluster.scheduler_address
        assert address.startswith("tls://127.0.0.1:")
        with Client(address, security=security, timeout="60s") as client:
            batch.check_cluster(client, 2, timeout=120)
            assert all(a.startswith("tls://127.0.0.1:") for a in client.nthreads())
            assert_same_arrays(batch.decompose(signals, client=client), [modesift.kEMD(x) for x in signals])
        stranger = batch.tls_security(certs["ca"], certs["other_cert"], certs["other_key"])
        for url, refused in ((address.replace("tls://", "tcp://"), None), (address, stranger)):
            with pytest.raises(OSError):
                # On a loop of its own: a synchronous Client that fails to
                # connect leaves its loop thread running, which then
                # allocates under the later tests' memory checks.
                asyncio.run(_connect(url, refused))


async def _connect(address, security):
    from distributed import Client

    async with Client(address, security=security, timeout="5s", asynchronous=True):
        pass
