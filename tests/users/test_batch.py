"""Batches of signals across worker processes (examples/batch.py): the
functions travel to the workers by reference and give there exactly what a
serial call gives here, with concurrent.futures and with Dask's distributed
scheduler."""
import ast
import functools
import multiprocessing
import os
import subprocess
import sys

import numpy as np
import pytest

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
    with pytest.raises(ValueError):
        batch.spectra_processes([[1.0, 2.0, 3.0, 4.0], []], FS, workers=2,
                                mp_context=multiprocessing.get_context("spawn"))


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
def test_dask_local_cluster_gives_the_serial_results(batch, signals, dask_client):
    from distributed import wait

    workers = dask_client.scheduler_info()["workers"]
    assert len(workers) == 2
    # Separate processes on loopback.
    assert all(address.startswith("tcp://127.0.0.1:") for address in workers)
    assert len({w["id"] for w in workers.values()}) == 2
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
    # A failed call reaches the caller with its own exception.
    with pytest.raises(IndexError):
        batch.decompose_dask(dask_client, [signals[0], np.array([])])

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
