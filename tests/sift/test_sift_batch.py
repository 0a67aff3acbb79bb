"""The engine's emd as the function of a batch, on a process pool and on
a Dask cluster: it pickles by name and gives kEMD's rows there too."""
import numpy as np
import pytest

import modesift
from modesift_tools import batch, sift

SIGNALS = [np.sin(np.arange(600) / (3.0 + k)) + 0.01 * np.arange(600) * k for k in range(6)]


def same_as_kemd(results):
    assert len(results) == len(SIGNALS)
    for x, rows in zip(SIGNALS, results):
        assert rows.tobytes() == modesift.kEMD(x).tobytes()


def test_on_a_pool():
    same_as_kemd(batch.decompose(SIGNALS, workers=2, function=sift.emd))


@pytest.mark.slow
def test_on_a_dask_cluster():
    pytest.importorskip("distributed")
    from dask.distributed import Client

    with batch.local_cluster(workers=2) as cluster, Client(cluster, timeout="60s") as client:
        same_as_kemd(batch.decompose(SIGNALS, client=client, function=sift.emd))
