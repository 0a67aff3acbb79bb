"""modesift_tools.batch and examples/batch.py on a cluster of several hosts: a scheduler and three
workers, each in a network namespace of its own on a private bridge
(tests/cluster_hosts.py), the client in this process on the bridge. Every
result equals the serial one, in order, undisturbed and when a worker is
killed or cut off mid-batch; the same over TLS, which refuses strangers;
and the process pool when one of its workers is killed."""
import multiprocessing
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time
import warnings

import numpy as np
import pytest

import cluster_hosts
import modesift
from modesift_tools import batch as batch_module
from user_helpers import EXAMPLES, load_example

pytestmark = pytest.mark.slow

WORKERS = ("w1", "w2", "w3")


@pytest.fixture(scope="module")
def batch():
    return batch_module


@pytest.fixture(scope="module")
def signals():
    return load_example("batch").make_signals(36, n=6000, seed=21)


@pytest.fixture(scope="module")
def serial(signals):
    return [modesift.kEMD(x) for x in signals]


def assert_same_arrays(got, expected):
    assert isinstance(got, list) and len(got) == len(expected)
    for a, b in zip(got, expected):
        assert isinstance(a, np.ndarray) and a.dtype == b.dtype and a.shape == b.shape
        np.testing.assert_array_equal(a, b)


@pytest.fixture(scope="module")
def hosts():
    pytest.importorskip("distributed", reason="Dask's distributed scheduler is not installed "
                                              "(pip install 'dask[distributed]')")
    reason = cluster_hosts.why_no_namespaces()
    if reason:
        pytest.skip(reason)
    made = cluster_hosts.Hosts()
    try:
        for name in ("scheduler",) + WORKERS:
            made.add(name)
        yield made
    finally:
        made.close()


@pytest.fixture(scope="module")
def dask_config():
    import dask

    with dask.config.set(cluster_hosts.TIMEOUTS):
        yield


@pytest.fixture(scope="module")
def cluster(batch, hosts, dask_config, tmp_path_factory):
    made = cluster_hosts.DaskCluster(hosts, "scheduler", WORKERS, str(tmp_path_factory.mktemp("tcp")),
                                     settings={**batch.WORKER_SETTINGS, **cluster_hosts.TIMEOUTS})
    try:
        yield made
    finally:
        made.close()


@pytest.fixture
def client(batch, cluster):
    """A client of the cluster with all three workers up (started again if
    an earlier test lost one)."""
    from distributed import Client

    with Client(cluster.address, timeout="30s") as c:
        cluster.wait_for_workers(c)
        batch.check_cluster(c, 3, timeout=120)
        yield c


def lost_scattered_data(cluster, hosts, name):
    """Whether the scheduler has said that losing host `name`'s worker
    lost scattered data: the fault these tests are about."""
    text = open(cluster.scheduler_log, encoding="utf-8").read()
    return bool(re.search(r"Removing worker 'tcp://%s:\d+' caused the cluster to lose scattered data"
                          % re.escape(hosts.host_address(name)), text))


def test_undisturbed_every_result_in_order(batch, signals, serial, hosts, client):
    # One worker on each worker host, and nothing on any host listening
    # beyond the address it was given.
    assert sorted(a.rsplit(":", 1)[0] for a in client.nthreads()) == sorted(
        "tcp://" + hosts.host_address(name) for name in WORKERS)
    for name in ("scheduler",) + WORKERS:
        listening = hosts.listening(name)
        assert listening and {a.rsplit(":", 1)[0] for a in listening} == {hosts.host_address(name)}
    with warnings.catch_warnings():
        # This process reaches every worker: nothing goes through the scheduler.
        warnings.simplefilter("error")
        assert_same_arrays(batch.decompose(signals, client=client), serial)


def test_a_worker_killed_mid_batch(batch, signals, serial, hosts, cluster, client):
    at = cluster_hosts.At(len(signals), 1 / 3, lambda: cluster.kill("w1"))
    got = batch.decompose(signals, client=client, progress=at)
    assert at.when is not None and cluster.workers["w1"].wait(timeout=30) == -signal.SIGKILL
    assert lost_scattered_data(cluster, hosts, "w1")
    assert_same_arrays(got, serial)


def test_a_worker_cut_off_for_longer_than_dask_waits(batch, signals, serial, hosts, cluster, client):
    """The link of w2 goes down for 20 s, past Dask's time-outs (8 s
    without heartbeats, 12 s for a connection with data unanswered): the
    scheduler gives up on the worker and its scattered signals."""
    restored = threading.Event()

    def cut():
        hosts.cut("w2")

        def restore():
            time.sleep(20)
            hosts.cut("w2", down=False)
            restored.set()
        threading.Thread(target=restore, daemon=True).start()

    at = cluster_hosts.At(len(signals), 1 / 3, cut)
    try:
        t0 = time.monotonic()
        got = batch.decompose(signals, client=client, progress=at)
        took = time.monotonic() - t0
    finally:
        assert restored.wait(timeout=60)
    assert at.when is not None and took > 8  # the batch did wait for Dask to give up
    assert lost_scattered_data(cluster, hosts, "w2")
    assert_same_arrays(got, serial)


def test_a_client_that_reaches_only_the_scheduler(batch, hosts, cluster, client, tmp_path):
    """From a host off the cluster's network, with a route to the scheduler
    only: the batch goes through the scheduler, after a warning that names
    the workers out of reach, and gives the serial results all the same."""
    hosts.add_outside("outside", "scheduler")
    proc = hosts.run("outside", [sys.executable, EXAMPLES / "batch.py", "--dask", "--scheduler",
                                 cluster.address, "--workers", 3, "--count", 6, "--length", 300],
                     str(tmp_path / "outside.log"), env=dict(os.environ, MPLBACKEND="Agg"))
    assert proc.wait(timeout=300) == 0, open(tmp_path / "outside.log").read()
    out = open(tmp_path / "outside.log", encoding="utf-8").read()
    assert "dask (3 workers): 6 signals" in out and "identical to serial: yes" in out, out
    warning = re.search(r"signals and results go through the scheduler: this client cannot reach "
                        r"3 of 3 workers \((.*)\)", out)
    assert warning, out
    assert sorted(re.findall(r"tcp://([\d.]+):\d+ no answer within 5 s", warning.group(1))) == sorted(
        hosts.host_address(name) for name in WORKERS)


def test_tls_admits_only_the_cluster_s_certificates(batch, signals, serial, hosts, dask_config, tmp_path):
    if shutil.which("openssl") is None:
        pytest.skip("no openssl program to make the test certificates")
    from distributed import Client

    certs = cluster_hosts.make_certificates(str(tmp_path / "certs"))
    tls = cluster_hosts.DaskCluster(hosts, "scheduler", WORKERS, str(tmp_path), port=8796, certs=certs,
                                    settings={**batch.WORKER_SETTINGS, **cluster_hosts.TIMEOUTS})
    try:
        security = batch.tls_security(certs["ca"], certs["cert"], certs["key"])
        stranger = batch.tls_security(certs["ca"], certs["other_cert"], certs["other_key"])
        for url, refused in ((tls.address.replace("tls://", "tcp://"), None), (tls.address, stranger)):
            with pytest.raises(OSError):
                Client(url, security=refused, timeout="5s")
        # The scheduler's own account of both refusals (it may log them a
        # moment after the client gave up).
        here = re.escape("TLS handshake failed with remote 'tls://%s:" % hosts.address)
        for reason in ("WRONG_VERSION_NUMBER", "CERTIFICATE_VERIFY_FAILED"):
            pattern = re.compile(here + r"\d+': \[SSL: %s\]" % reason)
            deadline = time.monotonic() + 30
            while not pattern.search(open(tls.scheduler_log, encoding="utf-8").read()):
                assert time.monotonic() < deadline, "the scheduler's log has no %s refusal" % reason
                time.sleep(0.2)
        with Client(tls.address, security=security, timeout="30s") as c:
            tls.wait_for_workers(c)
            batch.check_cluster(c, 3, timeout=120)
            assert all(a.startswith("tls://" + hosts.subnet + ".") for a in c.nthreads())
            assert_same_arrays(batch.decompose(signals, client=c), serial)
            # The example's command line, as the guide gives it.
            cli = subprocess.run(
                [sys.executable, str(EXAMPLES / "batch.py"), "--dask", "--scheduler", tls.address,
                 "--workers", "3", "--count", "6", "--length", "300", "--tls-ca-file", certs["ca"],
                 "--tls-cert", certs["cert"], "--tls-key", certs["key"]],
                capture_output=True, text=True, timeout=300, cwd=tmp_path, stdin=subprocess.DEVNULL,
                env=dict(os.environ, MPLBACKEND="Agg"))
            assert cli.returncode == 0, cli.stdout + cli.stderr
            assert "dask (3 workers): 6 signals" in cli.stdout and "identical to serial: yes" in cli.stdout
            # Nor can a worker with a certificate of another authority join.
            intruder = hosts.run("w1", cluster_hosts.dask_command(
                "dask_worker", tls.address, "--nthreads", 1, "--no-nanny", "--name", "intruder",
                "--host", hosts.host_address("w1"), "--tls-ca-file", certs["ca"],
                "--tls-cert", certs["other_cert"], "--tls-key", certs["other_key"]),
                str(tmp_path / "intruder.log"), env=tls.env)
            refusal = "TLS handshake failed with remote 'tls://%s:" % hosts.host_address("w1")
            try:
                deadline = time.monotonic() + 60
                while refusal not in open(tls.scheduler_log, encoding="utf-8").read():
                    assert intruder.poll() is None and time.monotonic() < deadline
                    time.sleep(0.2)
                assert "intruder" not in {w["name"] for w in c.scheduler_info()["workers"].values()}
            finally:
                intruder.kill()
                intruder.wait(timeout=30)
    finally:
        tls.close()


def test_process_pool_with_a_worker_killed_mid_batch(batch, signals, serial):
    def kill_one():
        os.kill(multiprocessing.active_children()[0].pid, signal.SIGKILL)

    at = cluster_hosts.At(len(signals), 1 / 3, kill_one)
    # Spawned: this process has the threads of Dask's clients by now.
    got = batch.decompose(signals, workers=3, mp_context=multiprocessing.get_context("spawn"),
                                    progress=at)
    assert at.when is not None
    assert_same_arrays(got, serial)
