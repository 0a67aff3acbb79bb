"""Batches of signals across worker processes (examples/batch.py): the
functions travel to the workers by reference and give there exactly what a
serial call gives here, with concurrent.futures and with Dask's distributed
scheduler."""
import ast
import functools
import multiprocessing
import os
import re
import signal
import shutil
import subprocess
import struct
import sys
import time

import numpy as np
import pytest

import cluster_hosts
import modesift
from user_helpers import EXAMPLES, ROOT, isolated_env, load_example, run

FS = 200
# Read before any cluster starts: Dask's nannies write their workers'
# variables into this process's environment too.
TRIM_BEFORE = os.environ.get("MALLOC_TRIM_THRESHOLD_")


@pytest.fixture(scope="module")
def batch():
    return load_example("batch")


@pytest.fixture(scope="module")
def signals(batch):
    # Different lengths, an odd one among them.
    return batch.make_signals(5, n=300, seed=7) + batch.make_signals(2, n=257, seed=8)


def assert_same_arrays(got, expected):
    assert len(got) == len(expected)
    for a, b in zip(got, expected):
        assert isinstance(a, np.ndarray) and a.dtype == b.dtype and a.shape == b.shape
        np.testing.assert_array_equal(a, b)


@pytest.mark.parametrize("start_method", ["fork", "spawn"])
def test_process_pool_gives_the_serial_results(batch, signals, start_method):
    if start_method not in multiprocessing.get_all_start_methods():
        pytest.skip(start_method + " is not available on this platform")
    context = multiprocessing.get_context(start_method)
    serial = [modesift.kEMD(x) for x in signals]
    assert_same_arrays(batch.decompose_processes(signals, workers=2, mp_context=context), serial)

    spectra = batch.spectra_processes(signals, FS, workers=2, mp_context=context)
    for (amp, fre), x in zip(spectra, signals):
        want_amp, want_fre = modesift.kFFT(x, FS)
        np.testing.assert_array_equal(amp, want_amp)
        np.testing.assert_array_equal(fre, want_fre)


def test_a_failure_in_a_worker_reaches_the_caller(batch):
    with pytest.raises(ValueError) as info:
        batch.spectra_processes([[1.0, 2.0, 3.0, 4.0], []], FS, workers=2,
                                mp_context=multiprocessing.get_context("spawn"))
    assert getattr(info.value, "__notes__", None) == ["while computing signals[1]"]


class KillAt:
    """kEMD, except that the call for a signal of `length` samples SIGKILLs
    its own worker process: the first time only when `flag` (a file path)
    is given, every time without. A worker lost mid-batch, at a chosen
    signal, with the other signals and results as they stand then."""

    def __init__(self, length, flag=None):
        self.length, self.flag = length, flag

    def __call__(self, x):
        if len(x) == self.length:
            try:
                first = self.flag is None or os.open(self.flag, os.O_CREAT | os.O_EXCL) >= 0
            except FileExistsError:
                first = False
            if first:
                os.kill(os.getpid(), signal.SIGKILL)
        return modesift.kEMD(x)


@pytest.fixture(scope="module")
def long_signals(batch):
    # The one of 2,001 samples, well inside the batch, is where a worker dies.
    return (batch.make_signals(14, n=3000, seed=11) + batch.make_signals(1, n=2001, seed=12)
            + batch.make_signals(9, n=3000, seed=13))


def test_process_pool_recomputes_what_a_dead_worker_left(batch, long_signals, tmp_path):
    context = multiprocessing.get_context("fork")
    got = batch.decompose_processes(long_signals, workers=3, mp_context=context,
                                    function=KillAt(2001, str(tmp_path / "killed")))
    assert (tmp_path / "killed").exists()
    assert_same_arrays(got, [modesift.kEMD(x) for x in long_signals])

    # A worker dies in every pool: an error, not a partial list.
    with pytest.raises(batch.BatchError, match=r"^a worker process died in each of 2 pools; "
                                               r"\d+ of 24 signals unfinished$"):
        batch.decompose_processes(long_signals, workers=3, mp_context=context,
                                  function=KillAt(2001), pools=2)


# A worker SIGKILLed in the middle of writing its result: the pool's result
# pipe holds the start of a message and its lock stays taken. Run in a
# process of its own, in a session of its own, so that a pool stuck for
# good is killed with it.
MID_RESULT = r"""
import multiprocessing, os, signal, struct, sys

import numpy as np

sys.path.insert(0, sys.argv[1])
import batch
import modesift

FLAG = sys.argv[2]


def killed_mid_result(x):
    if len(x) == 2001:
        try:
            first = os.open(FLAG, os.O_CREAT | os.O_EXCL) >= 0
        except FileExistsError:
            first = False
        if first:
            frame = sys._getframe()
            while frame.f_code.co_name != "_process_worker":
                frame = frame.f_back
            queue = frame.f_locals["result_queue"]
            queue._wlock.acquire()
            os.write(queue._writer.fileno(), struct.pack("!i", 1 << 20) + bytes(64))
            os.kill(os.getpid(), signal.SIGKILL)
    return modesift.kEMD(x)


if __name__ == "__main__":
    signals = (batch.make_signals(6, n=3000, seed=11) + batch.make_signals(1, n=2001, seed=12)
               + batch.make_signals(5, n=3000, seed=13))
    got = batch.decompose_processes(signals, workers=3, mp_context=multiprocessing.get_context("fork"),
                                    function=killed_mid_result)
    assert os.path.exists(FLAG)
    assert len(got) == len(signals)
    assert all(np.array_equal(a, modesift.kEMD(x)) for a, x in zip(got, signals))
    print("every result")
"""


def test_process_pool_recomputes_after_a_worker_killed_mid_result(tmp_path):
    """Without a watch the pool never learns that it is broken: its manager
    thread waits for the rest of the message for ever."""
    script = tmp_path / "mid_result.py"
    script.write_text(MID_RESULT)
    proc = subprocess.Popen([sys.executable, str(script), str(EXAMPLES), str(tmp_path / "killed")],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            env=isolated_env(MPLBACKEND="Agg"), start_new_session=True)
    try:
        out, err = proc.communicate(timeout=120)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.communicate()
        pytest.fail("the batch was still waiting after 120 s")
    assert proc.returncode == 0 and out == "every result\n", err[-4000:]


@pytest.fixture(scope="module")
def dask_client(batch):
    pytest.importorskip("dask", reason="Dask is not installed (pip install 'dask[distributed]')")
    pytest.importorskip("distributed", reason="Dask's distributed scheduler is not installed "
                                              "(pip install 'dask[distributed]')")
    from distributed import Client

    with batch.local_cluster(workers=2) as cluster, Client(cluster, timeout="60s") as client:
        client.wait_for_workers(2, timeout=120)
        yield client


@pytest.mark.slow
@pytest.mark.parametrize("quitting_starts, starts", [(1, 3), (2, 2)])
def test_a_local_cluster_whose_worker_quits_as_it_starts_starts_afresh(batch, monkeypatch,
                                                                       quitting_starts, starts):
    """A worker that leaves just after it started (as TLS workers now and
    then do on 3.14 and 3.15) is not started again by its nanny: the
    cluster starts afresh, a bounded number of times."""
    pytest.importorskip("distributed", reason="Dask's distributed scheduler is not installed "
                                              "(pip install 'dask[distributed]')")
    import dask.distributed
    from distributed import Client

    made = []

    class QuitAtStart(dask.distributed.LocalCluster):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, **kwargs)
            made.append(self)
            if len(made) <= quitting_starts:
                self.sync(self.workers[0].close)

    monkeypatch.setattr(dask.distributed, "LocalCluster", QuitAtStart)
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
def test_dask_local_cluster_gives_the_serial_results(batch, signals, dask_client):
    from distributed import wait

    workers = dask_client.scheduler_info()["workers"]
    assert len(workers) == 2
    # Separate processes on loopback.
    assert all(address.startswith("tcp://127.0.0.1:") for address in workers)
    assert len({w["id"] for w in workers.values()}) == 2
    # Nothing of the cluster listens beyond loopback: the scheduler and the
    # nannies in this process, the workers in theirs.
    psutil = pytest.importorskip("psutil")
    listening = [c.laddr.ip for pid in [os.getpid(), *dask_client.run(os.getpid).values()]
                 for c in psutil.Process(pid).net_connections(kind="inet") if c.status == psutil.CONN_LISTEN]
    assert listening and set(listening) == {"127.0.0.1"}
    # glibc's adaptive mmap threshold stays on in the workers (Dask's default
    # trim threshold would turn it off and multiply kEMD's page faults).
    assert set(dask_client.run(os.environ.get, "MALLOC_TRIM_THRESHOLD_").values()) == {TRIM_BEFORE}
    # Nor do the profiler and the event-loop tick take the interpreter lock
    # from a running call every few milliseconds: the settings must reach
    # the worker processes, not only this one.
    import dask

    assert set(dask_client.run(dask.config.get, "distributed.worker.profile.enabled").values()) == {False}
    assert set(dask_client.run(dask.config.get, "distributed.admin.tick.interval").values()) == {"1s"}

    futures = dask_client.map(modesift.kEMD, signals, pure=False)
    wait(futures, timeout=120)
    assert_same_arrays(dask_client.gather(futures), [modesift.kEMD(x) for x in signals])
    assert_same_arrays(batch.decompose_dask(dask_client, signals),
                       [modesift.kEMD(x) for x in signals])

    # Results in the order of the signals, whatever order the calls end in:
    # a long signal first, short ones after it.
    mixed = batch.make_signals(1, n=6000, seed=3) + signals
    assert_same_arrays(batch.decompose_dask(dask_client, mixed), [modesift.kEMD(x) for x in mixed])
    # A failed call reaches the caller with its own exception, naming the signal.
    with pytest.raises(IndexError) as info:
        batch.decompose_dask(dask_client, [signals[0], np.array([])])
    assert getattr(info.value, "__notes__", None) == ["while computing signals[1]"]

    spectra = dask_client.map(modesift.kFFT, signals, [FS] * len(signals), pure=False)
    wait(spectra, timeout=120)
    # decompose_dask with another function of one signal gives the same.
    ordered = batch.decompose_dask(dask_client, signals, functools.partial(modesift.kFFT, fs=FS))
    assert len(ordered) == len(signals)
    for (amp, fre), (amp2, fre2), x in zip(dask_client.gather(spectra), ordered, signals):
        want_amp, want_fre = modesift.kFFT(x, FS)
        np.testing.assert_array_equal(amp, want_amp)
        np.testing.assert_array_equal(fre, want_fre)
        np.testing.assert_array_equal(amp2, want_amp)
        np.testing.assert_array_equal(fre2, want_fre)


@pytest.mark.slow
def test_dask_recomputes_the_signals_of_a_lost_worker(batch, long_signals, dask_client, tmp_path):
    serial = [modesift.kEMD(x) for x in long_signals]
    # The worker dies with a share of the scattered signals (Dask cannot make
    # them again) and of the results; its nanny starts a new one.
    got = batch.decompose_dask(dask_client, long_signals, KillAt(2001, str(tmp_path / "killed")))
    assert (tmp_path / "killed").exists()
    assert_same_arrays(got, serial)
    dask_client.wait_for_workers(2, timeout=120)

    # A signal whose worker dies every time: bounded, then an error.
    with pytest.raises(batch.BatchError, match=r"^signals\[\d+\] was lost with its worker 2 times; "
                                               r"\d+ of 24 signals unfinished$"):
        batch.decompose_dask(dask_client, long_signals, KillAt(2001), retries=1)
    dask_client.wait_for_workers(2, timeout=120)
    assert_same_arrays(batch.decompose_dask(dask_client, long_signals), serial)


@pytest.mark.slow
def test_dask_traffic_skips_the_scheduler_where_it_can(batch, signals, dask_client, monkeypatch):
    """Signals and results go straight between client and workers when
    every worker answers this client; otherwise through the scheduler,
    with a warning that says which workers could not be reached."""
    scheduler = dask_client.cluster.scheduler
    calls = []

    def spy(op, handler):
        @functools.wraps(handler)  # the scheduler reads the handler's parameters
        def counted(*args, **kwargs):
            calls.append(op)
            return handler(*args, **kwargs)
        return counted

    for op in ("gather", "scatter"):
        monkeypatch.setitem(scheduler.handlers, op, spy(op, scheduler.handlers[op]))
    serial = [modesift.kEMD(x) for x in signals]
    assert batch.unreachable_workers(dask_client) == []
    assert_same_arrays(batch.decompose_dask(dask_client, signals), serial)
    assert calls == []

    away = [("tcp://10.213.0.99:4321", "OSError: Timed out trying to connect")]
    monkeypatch.setattr(batch, "unreachable_workers", lambda client: away)
    with pytest.warns(RuntimeWarning) as record:
        assert_same_arrays(batch.decompose_dask(dask_client, signals), serial)
    assert [str(w.message) for w in record] == [
        "signals and results go through the scheduler: this client cannot reach 1 of 2 workers "
        "(tcp://10.213.0.99:4321 OSError: Timed out trying to connect)"]
    assert set(calls) == {"gather", "scatter"}


def dask_command(module, *args):
    return [sys.executable, "-m", "distributed.cli." + module, *map(str, args)]


@pytest.mark.slow
def test_dask_with_no_workers_left_raises(batch, long_signals, tmp_path):
    """A worker without a nanny (nothing restarts it) dies mid-batch: the
    batch raises once no worker has been there for no_workers_timeout,
    instead of waiting for one for ever."""
    pytest.importorskip("distributed", reason="Dask's distributed scheduler is not installed "
                                              "(pip install 'dask[distributed]')")
    from distributed import Client, LocalCluster

    with LocalCluster(n_workers=0, host="127.0.0.1", dashboard_address=None) as cluster, \
            Client(cluster, timeout="60s") as client:
        worker = subprocess.Popen(dask_command("dask_worker", cluster.scheduler_address, "--no-nanny",
                                               "--nthreads", 1, "--host", "127.0.0.1"),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            client.wait_for_workers(1, timeout=120)
            with pytest.raises(batch.BatchError, match=r"^no workers for 3 s; \d+ of 24 signals "
                                                       r"unfinished$"):
                batch.decompose_dask(client, long_signals, KillAt(2001), no_workers_timeout=3)
            # None there from the start: the same.
            with pytest.raises(batch.BatchError, match=r"^no workers for 2 s; 2 of 2 signals "
                                                       r"unfinished$"):
                batch.decompose_dask(client, long_signals[:2], no_workers_timeout=2)
        finally:
            worker.kill()
            worker.wait(timeout=60)


@pytest.mark.slow
def test_dask_over_tls_admits_only_the_cluster_s_certificates(batch, signals, tmp_path):
    """The example's local cluster with TLS and mutual certificates (made
    here): a client with a certificate of the cluster's authority gets
    every result; one without TLS, or with a certificate of another
    authority, is refused before it can send anything."""
    pytest.importorskip("distributed", reason="Dask's distributed scheduler is not installed "
                                              "(pip install 'dask[distributed]')")
    if shutil.which("openssl") is None:
        pytest.skip("no openssl program to make the test certificates")
    from distributed import Client

    certs = cluster_hosts.make_certificates(str(tmp_path / "certs"))
    security = batch.tls_security(certs["ca"], certs["cert"], certs["key"])
    with batch.local_cluster(2, security=security) as cluster:
        address = cluster.scheduler_address
        assert address.startswith("tls://127.0.0.1:")
        with Client(address, security=security, timeout="60s") as client:
            batch.check_cluster(client, 2, timeout=120)
            assert all(a.startswith("tls://127.0.0.1:") for a in client.nthreads())
            assert_same_arrays(batch.decompose_dask(client, signals), [modesift.kEMD(x) for x in signals])
        # Plain TCP to the TLS port; a certificate of another authority.
        stranger = batch.tls_security(certs["ca"], certs["other_cert"], certs["other_key"])
        for url, refused in ((address.replace("tls://", "tcp://"), None), (address, stranger)):
            with pytest.raises(OSError):
                Client(url, security=refused, timeout="5s")


FAKE_VERSIONS = """
from importlib import metadata

FAKE = %r


def version(name, _real=metadata.version):  # bound now: Dask may run a preload twice
    if name not in FAKE:
        return _real(name)
    if FAKE[name] is None:
        raise metadata.PackageNotFoundError(name)
    return FAKE[name]


metadata.version = version
"""


def wait_for_file(path, proc, timeout=120):
    deadline = time.monotonic() + timeout
    while not path.exists():
        assert proc.poll() is None, "exited %s before writing %s" % (proc.returncode, path)
        assert time.monotonic() < deadline, "no %s after %d s" % (path, timeout)
        time.sleep(0.1)


@pytest.mark.slow
def test_the_cluster_check_names_each_difference(batch, tmp_path):
    """A scheduler without modesift and a worker with another NumPy (each
    told so by a preload that stands in for its installation), and one
    worker as this process: the check names the two that differ, and
    what they have."""
    pytest.importorskip("distributed", reason="Dask's distributed scheduler is not installed "
                                              "(pip install 'dask[distributed]')")
    from importlib import metadata

    from distributed import Client

    procs = []
    try:
        def start(module, name, fake, *args):
            preload = tmp_path / (name + ".py")
            preload.write_text(FAKE_VERSIONS % (fake,), encoding="utf-8")
            procs.append(subprocess.Popen(dask_command(module, *args, "--preload", preload),
                                          cwd=tmp_path, stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL))

        address_file = tmp_path / "scheduler.json"
        start("dask_scheduler", "no_modesift", {"modesift": None}, "--host", "127.0.0.1", "--port", 0,
              "--no-dashboard", "--scheduler-file", address_file)
        wait_for_file(address_file, procs[0])
        start("dask_worker", "old_numpy", {"numpy": "1.0"}, "--scheduler-file", address_file,
              "--no-nanny", "--nthreads", 1, "--host", "127.0.0.1", "--name", "old")
        start("dask_worker", "as_here", {}, "--scheduler-file", address_file,
              "--no-nanny", "--nthreads", 1, "--host", "127.0.0.1", "--name", "same")
        with Client(scheduler_file=str(address_file), timeout="60s") as client:
            with pytest.raises(batch.BatchError, match=r"^2 of 3 workers after 5 s$"):
                batch.check_cluster(client, 3, timeout=5)
            with pytest.raises(batch.BatchError) as info:
                batch.check_cluster(client, 2, timeout=120)
            old = next(a for a, w in client.scheduler_info()["workers"].items() if w["name"] == "old")
            here = ", ".join("%s %s" % (name, metadata.version(name)) for name in batch.CHECKED)
            assert str(info.value) == (
                "the cluster runs other versions than this client (CPython %d.%d, %s); "
                "scheduler %s: modesift not installed; worker %s: numpy 1.0"
                % (sys.version_info[0], sys.version_info[1], here, client.scheduler.address, old))
    finally:
        for proc in procs:
            proc.kill()
            proc.wait(timeout=60)


@pytest.mark.parametrize("mode", ["processes", pytest.param("dask", marks=pytest.mark.slow)])
def test_batch_example_runs(mode, tmp_path):
    if mode == "dask":
        pytest.importorskip("distributed", reason="Dask's distributed scheduler is not installed "
                                                  "(pip install 'dask[distributed]')")
    cmd = [sys.executable, str(EXAMPLES / "batch.py"), "--count", "6", "--length", "300",
           "--workers", "2"] + (["--dask"] if mode == "dask" else [])
    proc = subprocess.run(cmd, capture_output=True, text=True, timeout=300, cwd=tmp_path,
                          env=dict(os.environ, MPLBACKEND="Agg"), stdin=subprocess.DEVNULL)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert "serial: 6 signals" in proc.stdout
    assert "identical to serial: yes" in proc.stdout
    assert ("dask (2 workers)" if mode == "dask" else "process pool (2 workers)") in proc.stdout
    assert "6/6" not in proc.stderr  # no progress bar where stderr is not a terminal


@pytest.mark.parametrize("quiet", [False, True])
def test_progress_shows_on_a_terminal_unless_quiet(quiet, tmp_path):
    """Done/total, rate and time left on stderr when it is a terminal."""
    pty = pytest.importorskip("pty", reason="no pseudo-terminals on this platform")
    pytest.importorskip("tqdm", reason="tqdm is not installed")
    import fcntl
    import termios
    primary, secondary = pty.openpty()
    try:
        # A terminal of 0 columns would leave no room for the bar.
        fcntl.ioctl(secondary, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 100, 0, 0))
        proc = subprocess.Popen([sys.executable, str(EXAMPLES / "batch.py"), "--count", "6",
                                 "--length", "300", "--workers", "2"] + ["--quiet"] * quiet,
                                stdout=subprocess.PIPE, stderr=secondary, stdin=subprocess.DEVNULL,
                                cwd=tmp_path, env=dict(os.environ, MPLBACKEND="Agg"))
        os.close(secondary)
        secondary = None
        shown = b""
        deadline = time.monotonic() + 300
        while time.monotonic() < deadline:
            try:
                chunk = os.read(primary, 4096)
            except OSError:  # the other end closed
                break
            if not chunk:
                break
            shown += chunk
        assert proc.wait(timeout=max(1, deadline - time.monotonic())) == 0
        proc.stdout.close()
    finally:
        os.close(primary)
        if secondary is not None:
            os.close(secondary)
    text = shown.decode("utf-8", "replace")
    if quiet:
        assert text == ""
    else:
        # The bar's last state: all done, the rate, no time left.
        assert re.search(r"6/6 \[[0-9:]+<00:00, +[0-9.]+signal/s\]", text), text


def guide_dask_block():
    text = (ROOT / "docs" / "guides.md").read_text(encoding="utf-8")
    return next(block for block in text.split("```python\n")[1:]
                if "WORKER_SETTINGS" in block).split("```", 1)[0]


def test_the_guide_gives_the_workers_the_example_clusters_settings(batch):
    """The settings the guide explains are the ones local_cluster uses."""
    assign = next(node for node in ast.parse(guide_dask_block()).body
                  if isinstance(node, ast.Assign) and node.targets[0].id == "WORKER_SETTINGS")
    assert ast.literal_eval(assign.value) == batch.WORKER_SETTINGS


@pytest.mark.slow
def test_guide_dask_snippet_runs_as_pasted(tmp_path):
    pytest.importorskip("distributed", reason="Dask's distributed scheduler is not installed "
                                              "(pip install 'dask[distributed]')")
    snippet = guide_dask_block()
    script = tmp_path / "dask_snippet.py"
    script.write_text(
        "import numpy as np\n"
        "signals = [np.sin(np.arange(300) / d) + np.arange(300) / 300 for d in (3.0, 5.0, 7.0)]\n"
        + snippet
        # Under the guard too: spawned workers import this script.
        + "if __name__ == '__main__':\n"
        "    assert all(np.array_equal(a, modesift.kEMD(x)) for a, x in zip(imfs, signals))\n"
        "    print('ok', len(imfs))\n", encoding="utf-8")
    proc = run([sys.executable, script], timeout=300, env=isolated_env(MPLBACKEND="Agg"), cwd=tmp_path)
    assert proc.stdout.splitlines()[-1] == "ok 3", proc.stdout
