"""The cutting, stitching and cut differences of bench/long_signals.py: the
figures of the long-signal tables are only as right as these."""
import sys
from pathlib import Path

import numpy as np
import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "bench"))
try:
    import long_signals as ls
finally:
    sys.path.remove(str(ROOT / "bench"))


def fake_decomposition(start, length, rows):
    """Rows that are known functions of the sample's place in the record."""
    i = np.arange(start, start + length, dtype=float)
    return np.vstack([np.sin(i * (j + 1) / 7.0) + j for j in range(rows)])


@pytest.mark.parametrize("n, k, margin", [(103, 4, 0), (103, 4, 7), (103, 4, 40)])
def test_stitched_segments_sit_where_they_came_from(n, k, margin):
    """Margins dropped on the right side of each cut (a margin wider than a
    segment too, which the record's ends cut short), and a segment's extra
    rows added into its last one."""
    x = np.arange(n, dtype=float)
    pieces = ls.segments(x, k, margin)
    assert np.array_equal(np.concatenate([p[min(lo, margin):][:hi - lo] for p, lo, hi in zip(
        pieces, ls.bounds(n, k), ls.bounds(n, k)[1:])]), x)
    counts = [5, 4, 6, 4]
    parts = [fake_decomposition(int(p[0]), len(p), c) for p, c in zip(pieces, counts)]
    stitched = ls.stitch(parts, n, k, margin)
    truth = fake_decomposition(0, n, max(counts))
    assert stitched.shape == (4, n)
    assert np.allclose(stitched[:3], truth[:3])
    for lo, hi, c in zip(ls.bounds(n, k), ls.bounds(n, k)[1:], counts):
        assert np.allclose(stitched[3, lo:hi], truth[3:c, lo:hi].sum(axis=0))


def test_distances_are_to_the_cuts_not_to_the_records_ends():
    d = ls.distances(100, 4)                       # cuts at 25, 50, 75
    assert d[[0, 12, 13, 25, 37, 38, 50, 74, 75, 99]].tolist() == [25, 13, 12, 0, 12, 12, 0, 1, 0, 24]


def test_cut_differences_near_the_cuts_by_distance_and_in_the_interior():
    n, k = 40_000, 4                               # cuts at 10,000, 20,000, 30,000
    whole = np.full((1, n), 2.0)                   # RMS 2
    d = ls.distances(n, k)
    off = np.where(d < 10, 1.0, 0.02)              # wrong next to each cut, a little everywhere
    (row,) = ls.cut_differences(whole, whole + off, k, near=1000)
    assert row["imf"] == 1
    assert row["profile"][0] == pytest.approx(0.5)
    assert row["profile"][1:4] == pytest.approx([0.01] * 3)
    assert row["interior"] == pytest.approx(0.01)
    near = np.sqrt((19 * 1.0 + 1980 * 0.02 ** 2) / 1999) / 2    # 19 of 1,999 samples per cut
    assert row["near"] == pytest.approx(near)
    assert row["back_at"] == 10


def test_back_at_is_where_the_profile_stays_near_the_interior_level():
    edges = (0, 10, 30, 100)
    assert ls.back_at([0.9, 0.01, 0.5, 0.01], 0.01, edges) == 100     # not the first dip
    assert ls.back_at([0.02, None, 0.015, 0.01], 0.01, edges) == 0    # an empty bin counts as within
    assert ls.back_at([0.01, 0.01, 0.01, 0.5], 0.01, edges) is None
