"""How the engine's functions are called: their refusals, what info says,
the GIL released while they work, Ctrl-C and progress reports."""
import _thread
import threading

import numpy as np
import pytest

from modesift_tools import sift

X = np.sin(np.linspace(0, 40, 500)) + 0.3 * np.sin(np.linspace(0, 400, 500))


def long_noise(n=400_000):
    """A decomposition of several seconds at least, so that an interrupt
    that works ends it long before it would end by itself."""
    return np.random.RandomState(1).standard_normal(n)


REFUSALS = [
    # call, exception, message
    (lambda: sift.emd([1.0, np.nan, 2.0]), ValueError, r"data holds a value that is not finite \(nan at index 1\)"),
    (lambda: sift.emd([1.0, 2.0, np.inf]), ValueError, r"not finite \(inf at index 2\)"),
    (lambda: sift.emd(X + 1j), TypeError, "data must be real, not complex"),
    (lambda: sift.emd(np.ones((2, 50))), ValueError, "data must be 1-D"),
    (lambda: sift.emd([1.0]), ValueError, "at least 2 samples, not 1"),
    (lambda: sift.emd(X > 0), TypeError, "numbers, not booleans"),
    (lambda: sift.emd(["a", "b", "c"]), TypeError, "array of real numbers"),
    (lambda: sift.emd(X.astype(np.float16)), TypeError, "float16"),
    (lambda: sift.emd(X, np.arange(499)), ValueError, "T has 499 times for 500 samples"),
    (lambda: sift.emd(X, np.arange(500)[::-1]), ValueError, "strictly increasing"),
    (lambda: sift.emd(X, sift_kind="cubic"), TypeError, "unknown setting 'sift_kind'"),
    (lambda: sift.emd(X, spline_kind="akima"), ValueError, "spline_kind must be 'cubic'"),
    (lambda: sift.emd(X, extrema_detection="parabol"), ValueError, "extrema_detection must be 'simple'"),
    (lambda: sift.emd(X, std_thr=-1), ValueError, "std_thr must be a finite number >= 0"),
    (lambda: sift.emd(X, range_thr=np.nan), ValueError, "range_thr must be a finite number >= 0"),
    (lambda: sift.emd(X, nbsym=0), ValueError, "nbsym must be a whole number >= 1"),
    (lambda: sift.emd(X, MAX_ITERATION=0), ValueError, "MAX_ITERATION must be a whole number >= 1"),
    (lambda: sift.emd(X, FIXE=1.5), ValueError, "FIXE must be a whole number >= 0"),
    (lambda: sift.emd(X, max_imf=2.0), TypeError, "max_imf must be a whole number"),
    (lambda: sift.emd(X, progress=3), TypeError, "progress must be"),
    (lambda: sift.eemd(X, trials=0), ValueError, "trials must be a whole number >= 1"),
    (lambda: sift.eemd(X, noise_kind="pink"), ValueError, "noise_kind must be 'normal' or 'uniform'"),
    (lambda: sift.eemd(X, noise_width=-0.1), ValueError, "noise_width must be a finite number >= 0"),
    (lambda: sift.eemd(X.astype(np.longdouble)), TypeError, "computes in float64"),
    (lambda: sift.eemd(X, threads=0), ValueError, "threads must be a whole number >= 1"),
    (lambda: sift.ceemdan(np.full(100, 3.0)), ValueError, "data is constant"),
    (lambda: sift.ceemdan(X, epsilon=-1), ValueError, "epsilon must be a finite number >= 0"),
    (lambda: sift.emd_many([X, X[:1]]), ValueError, "signal 1 needs at least 2 samples"),
]


@pytest.mark.parametrize("call, error, message", REFUSALS, ids=[m for _, _, m in REFUSALS])
def test_refusals_say_what_is_wrong(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_settings_carry_over_from_pyemds_emd():
    # DTYPE and scale_factor are PyEMD's too, and change nothing there either.
    np.testing.assert_array_equal(sift.emd(X, DTYPE=np.float64, scale_factor=2.0), sift.emd(X))


# -- info --------------------------------------------------------------------------


@pytest.mark.parametrize("signal, residue", [
    (np.sin(2 * np.pi * 5 * np.arange(1000) / 1000), False),   # a pure tone: kEMD leaves its residue out
    (np.array([0.0, 2, -1, 0, -1, 2, 0]), False),              # two IMFs, and a residue within 1e-8 of 0
    (X, True),
], ids=["tone", "two rows", "tones"])
def test_info_describes_each_row_and_says_whether_the_last_is_a_residue(signal, residue):
    imfs, info = sift.emd(signal, info=True)
    rows = len(imfs)
    assert info.has_residue is residue
    assert len(info.siftings) == len(info.extrema) == len(info.zero_crossings) == len(info.stopped_by) == rows
    if residue:
        assert info.stopped_by[-1] == "residue" and info.siftings[-1] == 0
    imf_rows = rows - residue
    assert all(s in ("svar_thr", "std_thr", "energy_ratio_thr", "FIXE", "FIXE_H", "MAX_ITERATION")
               for s in info.stopped_by[:imf_rows])
    assert (info.siftings[:imf_rows] >= 1).all()
    assert info.reason in ("trend", "range_thr", "total_power_thr", "max_imf")


def test_info_names_the_test_that_stopped_each_sifting():
    never = {"std_thr": 0, "svar_thr": 0, "energy_ratio_thr": 0}
    _, capped = sift.emd(X, info=True, MAX_ITERATION=4, **never)
    assert set(capped.stopped_by[:-1]) == {"MAX_ITERATION"} and (capped.siftings[:-1] == 3).all()
    _, fixed = sift.emd(X, info=True, FIXE=3)
    assert set(fixed.stopped_by[:-1]) == {"FIXE"} and (fixed.siftings[:-1] == 3).all()
    _, limited = sift.emd(X, info=True, max_imf=1)
    assert limited.reason == "max_imf"
    extrema = [np.count_nonzero(np.diff(np.sign(np.diff(row))) != 0) for row in sift.emd(X)]
    assert list(sift.emd(X, info=True)[1].extrema) == extrema


# -- threads, interrupts, progress ---------------------------------------------------


def test_other_python_threads_run_while_the_engine_works():
    """A counting thread keeps counting between the engine's first progress
    report, once its work has begun, and its last, once it is done: held,
    the interpreter lock would leave it nothing in between."""
    x = long_noise(200_000)
    done = threading.Event()
    turns = [0]
    reports = []

    def count():
        while not done.is_set():
            turns[0] += 1

    counter = threading.Thread(target=count)
    counter.start()
    try:
        sift.emd(x, progress=lambda n: reports.append(turns[0]))
    finally:
        done.set()
        counter.join()
    assert len(reports) >= 2 and reports[-1] - reports[0] > 100_000


def interrupt_once_started(call):
    """call(progress) with Ctrl-C (SIGINT's own handler, through
    _thread.interrupt_main) once it has reported that it runs; the counts
    it reported."""
    started = threading.Event()
    seen = []

    def progress(done):
        seen.append(done)
        started.set()

    def interrupt():
        started.wait(60)
        _thread.interrupt_main()

    interrupter = threading.Thread(target=interrupt)
    interrupter.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            call(progress)
    finally:
        interrupter.join()
    return seen


@pytest.mark.parametrize("name, call, total", [
    ("emd", lambda progress: sift.emd(long_noise(), progress=progress), 3),
    ("emd_many", lambda progress: sift.emd_many([long_noise()] * 6, threads=3, progress=progress), 6),
    ("eemd", lambda progress: sift.eemd(long_noise(), trials=50, threads=4, progress=progress), 50),
    ("ceemdan", lambda progress: sift.ceemdan(long_noise(), trials=50, threads=4, progress=progress), 50),
])
def test_ctrl_c_stops_the_engine(name, call, total):
    # Stopped where it was, long before its work is done (a call that ran
    # on to its end would have reported that, and only then been stopped).
    assert max(interrupt_once_started(call)) < total


@pytest.mark.parametrize("call", [
    lambda: sift.emd(long_noise(2_000_000)),
    lambda: sift.eemd(long_noise(), trials=10_000, threads=4),
], ids=["emd", "eemd"])
def test_ctrl_c_stops_the_engine_without_a_progress_report(call):
    """Without a report of its own to run Python code in (which takes the
    interrupt by itself), the engine asks for Ctrl-C. These calls would take
    hours: a missed interrupt ends the test by its time limit."""
    sift.emd(X)  # the host's numerics found out before the call
    interrupter = threading.Timer(0.3, _thread.interrupt_main)
    interrupter.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            call()
    finally:
        interrupter.cancel()
        interrupter.join()


def test_a_failing_progress_report_stops_the_call_with_its_exception():
    class Full(Exception):
        pass

    def report(done):
        if done >= 2:
            raise Full

    with pytest.raises(Full):
        sift.eemd(X, trials=40, threads=2, progress=report)


def test_progress_counts_trials_up_to_the_total():
    seen = []
    sift.eemd(X, trials=9, threads=3, progress=seen.append)
    assert seen == sorted(seen) and seen[-1] == 9

    class Bar:
        n = 0

        def update(self, k):
            self.n += k

    bar = Bar()
    sift.emd_many([X] * 7, threads=2, progress=bar)
    assert bar.n == 7


def test_the_docstrings_examples_run():
    import doctest

    failed, tried = doctest.testmod(sift, optionflags=doctest.NORMALIZE_WHITESPACE)
    assert tried and not failed
