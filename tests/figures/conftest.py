"""Fixtures of the drawing tests (the stand-ins live in tests/standins)."""
import pytest

from standins import DrawingRig, KEMDStandIn, KFFTSpy, Recorder, RecordingPlt, fixed_imf


@pytest.fixture
def drawing_rig(ns):
    """Recording `plt`, spying `kFFT` and a fixed `kEMD` bound in the module
    namespace (the `ns` fixture puts the real ones back)."""
    rec = Recorder()
    r = DrawingRig(rec, RecordingPlt(rec), KFFTSpy(rec, ns.kFFT), KEMDStandIn(rec, fixed_imf(3)), ns.kEMD)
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
