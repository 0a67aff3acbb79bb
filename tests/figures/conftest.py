"""Fixtures of the drawing tests; the stand-ins live in figure_standins."""
import pytest

from figure_standins import KEMDStandIn, KFFTSpy, Recorder, RecordingPlt, Rig, fixed_imf


@pytest.fixture
def drawing_rig(ns):
    """Recording `plt`, spying `kFFT` and a fixed `kEMD` bound in the module
    namespace (the `ns` fixture puts the real ones back)."""
    rec = Recorder()
    r = Rig(rec, RecordingPlt(rec), KFFTSpy(rec, ns.kFFT), KEMDStandIn(rec, fixed_imf(3)), ns.kEMD)
    ns.plt = r.plt
    ns.kFFT = r.kfft
    ns.kEMD = r.kemd
    return r


@pytest.fixture
def kemd_spy(ns):
    """Only `kEMD` replaced (real Matplotlib and kFFT): a fixed IMF array."""
    stand_in = KEMDStandIn(Recorder(), fixed_imf(3))
    ns.kEMD = stand_in
    return stand_in
