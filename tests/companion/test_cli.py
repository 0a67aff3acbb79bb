"""The `modesift` program (modesift_tools.cli): every input format gives
exactly what a direct call gives, a bad file costs one line and not the
others, usage mistakes are refused before any work, an interrupted run
leaves only whole files, and the pictures are saved, with their Chinese
labels, whatever the display."""
import contextlib
import logging
import os
import re
import signal
import subprocess
import sys
import sysconfig
import time
import warnings
from pathlib import Path

import matplotlib.image
import numpy as np
import pytest
import scipy.io
from scipy.io import wavfile

import modesift
from modesift_tools import cli, fonts, hht

FS = 500.0
T = np.arange(1, 501) / FS
X = np.sin(2 * np.pi * 40 * T) + 0.6 * np.sin(2 * np.pi * 7 * T) + 0.3 * T
Y = np.cos(2 * np.pi * 25 * T) + 0.2 * T ** 2


def program(*args, cwd, env=None, timeout=300):
    """The program run as `python -m modesift_tools`."""
    return subprocess.run([sys.executable, "-m", "modesift_tools", *map(str, args)], cwd=cwd, env=env,
                          capture_output=True, text=True, timeout=timeout)


def main(*args):
    """The program run in this process: its exit status."""
    return cli.main([str(a) for a in args])


def loaded(path):
    with np.load(path) as f:
        return {k: f[k] for k in f.files}


def assert_npz(path, **expected):
    got = loaded(path)
    assert sorted(got) == sorted(expected)
    for key, want in expected.items():
        assert got[key].dtype == np.asarray(want).dtype, key
        np.testing.assert_array_equal(got[key], want, err_msg=key)


def write_csv(path, rows, header=None, sep=","):
    with open(path, "w") as f:
        if header:
            f.write(sep.join(header) + "\n")
        for row in rows:
            f.write(sep.join(repr(float(v)) for v in np.atleast_1d(row)) + "\n")


def int16(x):
    return np.round(x * 8000).astype(np.int16)


# -- the formats --------------------------------------------------------------------

def csv_plain(p):
    write_csv(p / "s.csv", X)


def csv_header(p):
    write_csv(p / "s.csv", X, header=["x"])


def csv_named(p):
    write_csv(p / "s.csv", np.column_stack([T, Y, X]), header=["t", "y", "x"])


def csv_numbered(p):
    write_csv(p / "s.csv", np.column_stack([T, X, Y]))


def txt_columns(p):
    (p / "s.txt").write_text("# from a logger\n\n")
    with open(p / "s.txt", "a") as f:
        for row in np.column_stack([T, Y, X]):
            f.write("  ".join(repr(float(v)) for v in row) + "\n")


def npy(p):
    np.save(p / "s.npy", X)


def npy_column(p):
    np.save(p / "s.npy", X[:, np.newaxis])


def wav_mono(p):
    wavfile.write(p / "s.wav", 8000, int16(X))


def wav_channels(p):
    wavfile.write(p / "s.wav", 8000, np.column_stack([int16(Y), int16(X), int16(-Y)]))


def mat_var(p):
    scipy.io.savemat(p / "s.mat", {"x": X, "y": Y, "fs": FS})


def mat_one_vector(p):
    scipy.io.savemat(p / "s.mat", {"x": X, "fs": FS, "grid": np.ones((3, 3))})


# writer, file, options, the samples the file holds, its rate
FORMATS = [
    ("csv", csv_plain, "s.csv", ["--fs", FS], X, FS),
    ("csv with a header", csv_header, "s.csv", ["--fs", FS], X, FS),
    ("csv, a column by name", csv_named, "s.csv", ["--fs", FS, "--column", "x"], X, FS),
    ("csv, a column by number", csv_numbered, "s.csv", ["--fs", FS, "--column", "2"], X, FS),
    ("txt, spaces and a comment", txt_columns, "s.txt", ["--fs", FS, "--column", "3"], X, FS),
    ("npy", npy, "s.npy", ["--fs", FS], X, FS),
    ("npy, one column", npy_column, "s.npy", ["--fs", FS], X, FS),
    ("wav at its own rate", wav_mono, "s.wav", [], int16(X).astype(float), 8000.0),
    ("wav, --fs agreeing", wav_mono, "s.wav", ["--fs", 8000], int16(X).astype(float), 8000.0),
    ("wav, a channel of three", wav_channels, "s.wav", ["--channel", 2], int16(X).astype(float), 8000.0),
    ("mat, --var", mat_var, "s.mat", ["--fs", FS, "--var", "x"], X, FS),
    ("mat, its one vector", mat_one_vector, "s.mat", ["--fs", FS], X, FS),
]


@pytest.mark.parametrize("writer, name, options, samples, rate", [c[1:] for c in FORMATS],
                         ids=[c[0] for c in FORMATS])
def test_each_format_gives_kemd_of_its_samples(tmp_path, capsys, writer, name, options, samples, rate):
    writer(tmp_path)
    out = tmp_path / "new" / "folder"
    assert main("decompose", tmp_path / name, *options, "--out", out) == 0
    with warnings.catch_warnings():
        # PyEMD's stopping test divides by zero on some signals of whole numbers.
        warnings.simplefilter("ignore", RuntimeWarning)
        imf = modesift.kEMD(samples)
    assert_npz(out / "s.npz", imf=imf, fs=np.float64(rate))
    assert capsys.readouterr().out == "%s -> %s\n" % (tmp_path / name, out / "s.npz")


def test_spectrum_and_hht_hold_the_direct_calls(tmp_path):
    np.save(tmp_path / "x.npy", X)
    assert main("spectrum", tmp_path / "x.npy", "--fs", FS, "--out", tmp_path) == 0
    amp, fre = modesift.kFFT(X, FS)
    assert_npz(tmp_path / "x.npz", amp=amp, fre=fre, fs=np.float64(FS))

    assert main("hht", tmp_path / "x.npy", "--fs", FS, "--out", tmp_path, "--bins", 40, "--fmax", 100) == 0
    imf = modesift.kEMD(X)
    amplitude, frequency = hht.instantaneous(imf, FS)
    edges, marginal = hht.marginal_spectrum(imf, FS, bins=40, fmax=100)
    assert_npz(tmp_path / "x.npz", imf=imf, amplitude=amplitude, frequency=frequency, edges=edges,
               marginal=marginal, fs=np.float64(FS))


def test_hht_of_a_single_oscillation_analyses_its_one_row(tmp_path):
    """kEMD leaves out a residue that vanishes: the one row is IMF 1."""
    tone = np.sin(2 * np.pi * 20 * T)
    np.save(tmp_path / "tone.npy", tone)
    assert len(modesift.kEMD(tone)) == 1
    assert main("hht", tmp_path / "tone.npy", "--fs", FS, "--out", tmp_path) == 0
    got = loaded(tmp_path / "tone.npz")
    assert got["frequency"].shape == (1, len(T))
    np.testing.assert_allclose(np.median(got["frequency"]), 20, rtol=1e-3)


# -- bad files ------------------------------------------------------------------------

def bad_files(p):
    """(file, what its line says) of files that cannot be done."""
    (p / "sub").mkdir()
    np.save(p / "sub" / "good.npy", X)          # the stem of a good file
    (p / "empty.csv").write_text("")
    (p / "words.csv").write_text("1.0\n2.0\nthree\n")
    (p / "gap.txt").write_text("1.0\nnan\n2.0\n")
    write_csv(p / "wide.csv", np.column_stack([T, X]), header=["t", "x"])
    wavfile.write(p / "stereo.wav", 8000, np.column_stack([int16(X), int16(Y)]))
    wavfile.write(p / "rate.wav", 8000, int16(X))
    np.save(p / "one.npy", np.array([1.0]))
    scipy.io.savemat(p / "two.mat", {"x": X, "y": Y})
    (p / "table.xlsx").write_bytes(b"PK\x03\x04")
    return [
        ("missing.csv", "no such file"),
        ("empty.csv", "holds no numbers"),
        ("words.csv", "line 3: 'three' is not a number"),
        ("gap.txt", "line 2: 'nan' is not a finite number"),
        ("wide.csv", "has 2 columns (t, x): say which with --column"),
        ("stereo.wav", "has 2 channels: say which with --channel (1 to 2)"),
        ("rate.wav", "its own rate is 8000 Hz, not the 500 Hz of --fs"),
        ("one.npy", "holds only 1 sample"),
        ("two.mat", "holds 2 numeric vectors: say which with --var"),
        ("table.xlsx", "unknown format '.xlsx'"),
        ("sub/good.npy", "its outputs would be those of good.csv (good.npz)"),
    ]


def test_bad_files_cost_one_line_each_and_the_others_are_done(tmp_path):
    """On the pool (--workers 2): each worker reads and writes its own files."""
    write_csv(tmp_path / "good.csv", X)
    np.save(tmp_path / "other.npy", Y)
    bad = bad_files(tmp_path)
    names = ["good.csv"] + [name for name, _ in bad[:5]] + ["other.npy"] + [name for name, _ in bad[5:]]
    proc = program("decompose", *names, "--fs", FS, "--out", "out", "--workers", 2, cwd=tmp_path)
    assert proc.returncode == 1, proc.stderr
    lines = proc.stderr.splitlines()
    assert len(lines) == len(bad), proc.stderr
    for name, why in bad:
        line, = [line for line in lines if line.startswith("modesift: %s: " % name)]
        assert why in line, (line, why)
    assert sorted(proc.stdout.splitlines()) == ["good.csv -> out/good.npz", "other.npy -> out/other.npz"]
    assert sorted(os.listdir(tmp_path / "out")) == ["good.npz", "other.npz"]
    assert_npz(tmp_path / "out" / "good.npz", imf=modesift.kEMD(X), fs=np.float64(FS))
    assert_npz(tmp_path / "out" / "other.npz", imf=modesift.kEMD(Y), fs=np.float64(FS))


def test_a_failure_inside_kemd_is_that_file_s_line(tmp_path, capsys, monkeypatch):
    real = modesift.kEMD

    def kemd(x):
        if len(x) == 300:
            raise FloatingPointError("sifting diverged")
        return real(x)

    monkeypatch.setattr(modesift, "kEMD", kemd)
    np.save(tmp_path / "a.npy", X)
    np.save(tmp_path / "b.npy", X[:300])
    assert main("decompose", tmp_path / "a.npy", tmp_path / "b.npy", "--fs", FS, "--out", tmp_path,
                "--workers", 1) == 1
    err = capsys.readouterr().err
    assert err == "modesift: %s: kEMD failed: FloatingPointError: sifting diverged\n" % (tmp_path / "b.npy")
    assert sorted(p.name for p in tmp_path.glob("*.npz")) == ["a.npz"]


def test_a_bad_file_first_leaves_the_next_to_be_done(tmp_path, capsys):
    (tmp_path / "bad.csv").write_text("1\nx\n")
    np.save(tmp_path / "good.npy", X)
    assert main("decompose", tmp_path / "bad.csv", tmp_path / "good.npy", "--fs", FS, "--out", tmp_path,
                "--workers", 1) == 1
    out, err = capsys.readouterr()
    assert err == "modesift: %s: line 2: 'x' is not a number\n" % (tmp_path / "bad.csv")
    assert out == "%s -> %s\n" % (tmp_path / "good.npy", tmp_path / "good.npz")
    assert_npz(tmp_path / "good.npz", imf=modesift.kEMD(X), fs=np.float64(FS))


class SendsCtrlCWhenCollected:
    """Sends this process SIGINT from its __del__ method: the handler runs
    there, and Python drops whatever exception it raises."""

    def __del__(self):
        os.kill(os.getpid(), signal.SIGINT)


def test_ctrl_c_is_never_lost(tmp_path, capsys, monkeypatch):
    """Ctrl-C that comes where Python drops the exception it raises (a
    __del__ method, a weakref callback, Matplotlib's caches): the run ends
    all the same, after the file at hand and without its outputs."""
    real = modesift.kEMD

    def kemd(x):
        SendsCtrlCWhenCollected()  # made and dropped at once
        return real(x)

    monkeypatch.setattr(modesift, "kEMD", kemd)
    for name in ("a", "b"):
        np.save(tmp_path / (name + ".npy"), X)
    out = tmp_path / "out"
    assert main("decompose", tmp_path / "a.npy", tmp_path / "b.npy", "--fs", FS, "--out", out,
                "--workers", 1) == 130
    assert capsys.readouterr().err.endswith("modesift: interrupted\n")
    assert os.listdir(out) == []
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler  # the caller's, back


def test_an_output_folder_that_cannot_be_made_is_one_line(tmp_path, capsys):
    np.save(tmp_path / "a.npy", X)
    (tmp_path / "taken").write_text("a file, not a folder")
    assert main("decompose", tmp_path / "a.npy", "--fs", FS, "--out", tmp_path / "taken" / "out") == 1
    err = capsys.readouterr().err
    assert err.startswith("modesift: cannot make the output folder ") and err.count("\n") == 1


def test_a_reader_of_stdout_that_goes_away_costs_no_traceback(tmp_path):
    """`modesift ... | head -1`: the pipe closes before the lines are out."""
    for k in range(3):
        np.save(tmp_path / ("x%d.npy" % k), X)
    proc = subprocess.Popen([sys.executable, "-m", "modesift_tools", "decompose", "x0.npy", "x1.npy", "x2.npy",
                             "--fs", str(FS), "--workers", "1"], cwd=tmp_path, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    proc.stdout.close()
    _, stderr = proc.communicate(timeout=300)
    assert (proc.returncode, stderr) == (1, b"")


# -- usage mistakes ------------------------------------------------------------------

USAGE = [
    ([], "required: COMMAND"),
    (["transform", "a.npy"], "invalid choice: 'transform'"),
    (["decompose"], "required: FILE"),
    (["decompose", "a.npy", "--fs", "0"], "--fs: must be finite and > 0, not 0.0"),
    (["decompose", "a.npy", "--fs", "-5"], "--fs: must be finite and > 0, not -5.0"),
    (["decompose", "a.npy", "--fs", "nan"], "--fs: must be finite and > 0, not nan"),
    (["decompose", "a.npy", "--fs", "fast"], "--fs: 'fast' is not a number"),
    (["decompose", "a.npy"], "--fs HZ is needed: a.npy holds no sampling rate"),
    (["spectrum", "a.wav", "b.mat"], "--fs HZ is needed: b.mat"),
    (["decompose", "a.csv", "--fs", "1", "--column", "0"], "columns count from 1"),
    (["decompose", "a.npy", "--fs", "1", "--workers", "0"], "--workers: must be >= 1, not 0"),
    (["decompose", "a.npy", "--fs", "1", "--workers", "two"], "--workers: 'two' is not a whole number"),
    (["decompose", "a.npy", "--fs", "1", "--workers", "2", "--scheduler", "tcp://h:8786"],
     "not allowed with argument"),
    (["decompose", "a.npy", "--fs", "1", "--scheduler", "tls://h:8786", "--tls-cert", "c.pem"],
     "TLS needs all three"),
    (["decompose", "a.npy", "--fs", "1", "--tls-ca-file", "ca", "--tls-cert", "c", "--tls-key", "k"],
     "the --tls options are for --scheduler"),
    (["hht", "a.npy", "--fs", "1", "--bins", "0"], "--bins: must be >= 1, not 0"),
    (["spectrum", "a.npy", "--fs", "1", "--bins", "8"], "unrecognized arguments: --bins"),
    (["decompose", "a.npy", "--fs", "1", "--lang", "fr"], "invalid choice: 'fr'"),
]


@pytest.mark.parametrize("args, says", USAGE, ids=[" ".join(a) or "nothing" for a, _ in USAGE])
def test_usage_mistakes_exit_2_before_any_work(tmp_path, capsys, args, says):
    with pytest.raises(SystemExit) as info:
        cli.main(args + ["--out", str(tmp_path / "out")] if args else args)
    assert info.value.code == 2
    err = capsys.readouterr().err
    assert err.startswith("usage: modesift") and says in err.splitlines()[-1], err
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize("command", [None, "decompose", "spectrum", "hht"])
def test_help_says_the_formats_and_the_exit_statuses(capsys, command):
    with pytest.raises(SystemExit) as info:
        cli.main([command, "--help"] if command else ["--help"])
    assert info.value.code == 0
    text = capsys.readouterr().out
    assert text.startswith("usage: modesift " + (command + " " if command else ""))
    for word in (".csv .txt", ".npy", ".wav", ".mat", "exit status", "130"):
        assert word in text, word
    if command:
        assert "--fs HZ" in text and "--workers N" in text and ("--bins N" in text) == (command == "hht")


# -- whole files or none ---------------------------------------------------------------

@pytest.mark.parametrize("stop, status, says", [
    (KeyboardInterrupt, 130, "modesift: interrupted\n"),
    (lambda: OSError(28, "No space left on device"), 1,
     "modesift: {src}: cannot write {out}: No space left on device\n"),
], ids=["Ctrl-C", "disk full"])
def test_a_write_cut_short_leaves_the_old_file_and_no_other(tmp_path, capsys, monkeypatch, stop, status, says):
    np.save(tmp_path / "x.npy", X)
    out = tmp_path / "out"
    out.mkdir()
    (out / "x.npz").write_bytes(b"an earlier run's")

    def savez(f, **arrays):
        f.write(b"PK\x03\x04 the first bytes")
        raise stop()

    monkeypatch.setattr(np, "savez", savez)
    assert main("decompose", tmp_path / "x.npy", "--fs", FS, "--out", out) == status
    assert capsys.readouterr().err == says.format(src=tmp_path / "x.npy", out=out / "x.npz")
    assert os.listdir(out) == ["x.npz"]
    assert (out / "x.npz").read_bytes() == b"an earlier run's"


def test_what_killed_writers_left_of_this_run_is_removed(tmp_path, monkeypatch):
    """A worker killed mid-write leaves its temporary file; the run removes
    it at its end, and leaves another run's alone."""
    monkeypatch.setattr(cli.secrets, "token_hex", lambda n: "f00d")
    np.save(tmp_path / "x.npy", X)
    out = tmp_path / "out"
    out.mkdir()
    killed = Path(cli.temporary_name(str(out / "y.npz"), "modesift-f00d"))
    other = Path(cli.temporary_name(str(out / "y.npz"), "modesift-beef"))
    for left in (killed, other):
        left.write_bytes(b"half a file")
    assert killed.name.startswith(".") and killed != other
    assert main("decompose", tmp_path / "x.npy", "--fs", FS, "--out", out) == 0
    assert sorted(os.listdir(out)) == sorted([other.name, "x.npz"])


def noise(n, seed):
    return np.random.default_rng(seed).standard_normal(n)


def session_of(sid):
    """The processes of session `sid` still running (not zombies)."""
    import psutil

    found = []
    for p in psutil.process_iter():
        try:
            if os.getsid(p.pid) == sid and p.status() != psutil.STATUS_ZOMBIE:
                found.append(p)
        except (OSError, psutil.Error):
            pass
    return found


def wait_until(condition, seconds, why):
    deadline = time.monotonic() + seconds
    while not condition():
        assert time.monotonic() < deadline, why
        time.sleep(0.05)


def start_program(tmp_path, *args):
    """The program in a session of its own, its stdout and stderr in files
    (a child that floods stderr cannot stall on a full pipe)."""
    with open(tmp_path / "stdout", "w") as stdout, open(tmp_path / "stderr", "w") as stderr:
        return subprocess.Popen([sys.executable, "-m", "modesift_tools", *map(str, args)], cwd=tmp_path,
                                stdout=stdout, stderr=stderr, start_new_session=True)


def end_session(proc):
    for p in session_of(proc.pid):
        with contextlib.suppress(Exception):
            p.kill()
    proc.wait(timeout=60)


@pytest.mark.parametrize("signum, to_group, says", [
    (signal.SIGINT, True, "modesift: interrupted\n"),  # Ctrl-C: the terminal's whole process group
    (signal.SIGTERM, False, "modesift: interrupted by SIGTERM\n"),
    (signal.SIGHUP, False, "modesift: interrupted by SIGHUP\n"),
], ids=["SIGINT", "SIGTERM", "SIGHUP"])
def test_a_signal_mid_run_leaves_only_whole_files_each_with_its_line(tmp_path, signum, to_group, says):
    """While a worker still has a long file to do and the others are done:
    each line on stdout as its file is done, then status 128 + the signal,
    one line on stderr (no worker's traceback), every file in the folder
    whole and told on stdout, and no worker left."""
    names = []
    for k in range(4):
        np.save(tmp_path / ("s%d.npy" % k), np.roll(X, 37 * k) * (k + 1))
        names.append("s%d.npy" % k)
    np.save(tmp_path / "long.npy", noise(300_000, 1))  # half a minute of kEMD
    out = tmp_path / "out"
    proc = start_program(tmp_path, "decompose", *names, "long.npy", "--fs", FS, "--out", "out",
                         "--workers", 2, "--figure")
    try:
        wait_until(lambda: len((tmp_path / "stdout").read_text().splitlines()) == 4, 240,
                   "the four files' lines did not come")
        assert proc.poll() is None, (tmp_path / "stderr").read_text()
        if to_group:
            os.killpg(proc.pid, signum)
        else:
            os.kill(proc.pid, signum)
        assert proc.wait(timeout=120) == 128 + signum
        wait_until(lambda: not session_of(proc.pid), 30, "the workers outlived the program")
    finally:
        end_session(proc)
    assert (tmp_path / "stderr").read_text() == says
    written = sorted(n[:-4] + e for n in names for e in (".npz", ".png"))
    assert sorted(os.listdir(out)) == written
    assert sorted((tmp_path / "stdout").read_text().splitlines()) == [
        "%s -> out/%s.npz out/%s.png" % (n, n[:-4], n[:-4]) for n in names]
    for k, name in enumerate(names):
        assert_npz(out / (name[:-4] + ".npz"), imf=modesift.kEMD(np.roll(X, 37 * k) * (k + 1)),
                   fs=np.float64(FS))
        assert matplotlib.image.imread(out / (name[:-4] + ".png")).ndim == 3


def test_killed_mid_run_no_output_appears_after_the_program_is_gone(tmp_path):
    """kill -9 of the program: its workers end with it, and none of them
    puts an output in place afterwards (only the program's own process
    does)."""
    names = []
    for k in range(16):
        np.save(tmp_path / ("n%d.npy" % k), noise(60_000, k))
        names.append("n%d.npy" % k)
    out = tmp_path / "out"
    proc = start_program(tmp_path, "decompose", *names, "--fs", FS, "--out", "out", "--workers", 4)
    try:
        wait_until(lambda: out.is_dir() and len(os.listdir(out)) >= 2, 240, "no output came")
        assert proc.poll() is None, "the run ended before it could be killed"
        proc.kill()
        proc.wait(timeout=60)
        there = sorted(n for n in os.listdir(out) if not n.startswith("."))
        wait_until(lambda: not session_of(proc.pid), 30, "the workers outlived the program")
        assert sorted(n for n in os.listdir(out) if not n.startswith(".")) == there
        assert len(there) < 16
    finally:
        end_session(proc)


KILLS_ITS_WORKER = """
import os, signal

import modesift

_kemd = modesift.kEMD


def kEMD(x):
    if len(x) == 301:
        os.kill(os.getpid(), signal.SIGKILL)
    return _kemd(x)


modesift.kEMD = kEMD
"""


def test_a_file_that_kills_its_worker_costs_that_file_only(tmp_path):
    """Its line names it, after `retries`; every other file is done. (A
    stand-in for a file that crashes a library: kEMD, in every process of
    the run, kills its own process on a signal of 301 samples.)"""
    (tmp_path / "site").mkdir()
    (tmp_path / "site" / "sitecustomize.py").write_text(KILLS_ITS_WORKER)
    names = ["a.npy", "bad.npy", "c.npy", "d.npy"]
    for name in names:
        np.save(tmp_path / name, X[:301] if name == "bad.npy" else X)
    env = dict(os.environ, PYTHONPATH=str(tmp_path / "site"))
    proc = program("decompose", *names, "--fs", FS, "--out", "out", "--workers", 2, cwd=tmp_path, env=env)
    assert proc.returncode == 1, proc.stderr
    assert proc.stderr == "modesift: bad.npy: not done: lost with its worker 4 times (killed by SIGKILL)\n"
    assert sorted(proc.stdout.splitlines()) == ["%s -> out/%s.npz" % (n, n[:-4]) for n in names if n != "bad.npy"]
    assert sorted(os.listdir(tmp_path / "out")) == ["a.npz", "c.npz", "d.npz"]


# -- the pictures ----------------------------------------------------------------------

@pytest.mark.parametrize("command", ["decompose", "spectrum", "hht"])
def test_pictures_draw_every_chinese_label_in_an_installed_face(tmp_path, monkeypatch, caplog, command):
    """Where the module's SimHei is missing too: every text of the picture
    gets a face that Matplotlib finds (no "findfont" complaint), and every
    Chinese one a face that can draw it."""
    from matplotlib import font_manager
    from matplotlib.figure import Figure
    from matplotlib.text import Text

    if fonts.find_cjk_face() is None:
        pytest.skip("no CJK face installed (e.g. apt-get install fonts-wqy-microhei)")
    chinese = []
    save = Figure.savefig

    def checked_save(fig, *args, **kwargs):
        for text in fig.findobj(Text):
            words = text.get_text()
            if any(ord(c) > 0x7F for c in words):
                chinese.append(words)
                path = font_manager.findfont(text.get_fontproperties())
                assert fonts.covers(path, words), (words, path)
        return save(fig, *args, **kwargs)

    monkeypatch.setattr(Figure, "savefig", checked_save)
    np.save(tmp_path / "x.npy", X)
    with caplog.at_level(logging.INFO, logger="matplotlib.font_manager"):
        assert main(command, tmp_path / "x.npy", "--fs", FS, "--out", tmp_path, "--figure") == 0
    assert chinese
    assert not [r for r in caplog.records if r.levelno >= logging.WARNING], caplog.text


def test_pictures_are_saved_without_a_display_by_the_installed_program(tmp_path):
    """The console script of the environment, with neither DISPLAY nor
    MPLBACKEND set."""
    script = Path(sysconfig.get_path("scripts")) / "modesift"
    assert script.is_file(), "the console script is not installed"
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "MPLBACKEND")}
    np.save(tmp_path / "x.npy", X)
    proc = subprocess.run([script, "decompose", "x.npy", "--fs", "500", "--out", "pictures", "--figure"],
                          cwd=tmp_path, env=env, capture_output=True, text=True, timeout=300)
    quiet = "" if fonts.find_cjk_face() else "modesift: x.npy: warning: %s\n" % cli.NO_CJK_FACE
    assert (proc.returncode, proc.stderr) == (0, quiet)
    assert proc.stdout == "x.npy -> pictures/x.npz pictures/x.png\n"
    rows = len(modesift.kEMD(X)) + 1
    image = matplotlib.image.imread(tmp_path / "pictures" / "x.png")
    assert image.shape[0] >= 100 * rows and image.shape[1] == 1000


# -- on a Dask cluster ------------------------------------------------------------------

@pytest.mark.slow
@pytest.mark.parametrize("tls", [False, True], ids=["tcp", "tls"])
def test_on_a_dask_cluster_the_files_are_read_and_written_here(tmp_path, tls):
    pytest.importorskip("distributed")
    from modesift_tools import batch

    args, security = [], None
    if tls:
        import shutil

        import cluster_hosts

        if shutil.which("openssl") is None:
            pytest.skip("no openssl program to make the test certificates")
        certs = cluster_hosts.make_certificates(str(tmp_path / "certs"))
        security = batch.tls_security(certs["ca"], certs["cert"], certs["key"])
        args = ["--tls-ca-file", certs["ca"], "--tls-cert", certs["cert"], "--tls-key", certs["key"]]
    np.save(tmp_path / "a.npy", X)
    write_csv(tmp_path / "b.csv", Y)
    (tmp_path / "c.csv").write_text("1\nx\n")
    with batch.local_cluster(2, security=security, starts=1) as cluster:
        proc = program("spectrum", "a.npy", "b.csv", "c.csv", "--fs", FS, "--out", "out", "--figure",
                       "--lang", "en", "--scheduler", cluster.scheduler_address, *args, cwd=tmp_path)
    assert proc.returncode == 1, proc.stderr
    assert proc.stderr == "modesift: c.csv: line 2: 'x' is not a number\n"
    # As each file is done: in any order.
    assert sorted(proc.stdout.splitlines()) == ["a.npy -> out/a.npz out/a.png", "b.csv -> out/b.npz out/b.png"]
    for name, x in (("a", X), ("b", Y)):
        amp, fre = modesift.kFFT(x, FS)
        assert_npz(tmp_path / "out" / (name + ".npz"), amp=amp, fre=fre, fs=np.float64(FS))


@pytest.mark.slow
def test_a_cluster_lost_mid_run_counts_the_run_s_unfinished_files(tmp_path):
    """The scheduler killed mid-run: every file not done has a line that
    counts the run's unfinished files (not those of the group of files at
    hand), and nothing on stderr but the program's own lines."""
    pytest.importorskip("distributed")
    import cluster_hosts

    names = []
    for k in range(40):
        np.save(tmp_path / ("f%d.npy" % k), noise(20_000, k))
        names.append("f%d.npy" % k)
    env = cluster_hosts.dask_environment({})
    info = tmp_path / "scheduler.json"
    scheduler = subprocess.Popen(cluster_hosts.dask_command(
        "dask_scheduler", "--host", "127.0.0.1", "--port", 0, "--no-dashboard", "--scheduler-file", info),
        cwd=tmp_path, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    worker = None
    try:
        cluster_hosts.wait_for_file(str(info), scheduler)
        address = __import__("json").loads(info.read_text())["address"]
        worker = subprocess.Popen(cluster_hosts.dask_command(
            "dask_worker", address, "--no-nanny", "--nthreads", 1, "--host", "127.0.0.1"),
            cwd=tmp_path, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        proc = start_program(tmp_path, "decompose", *names, "--fs", FS, "--out", "out", "--scheduler", address)
        try:
            wait_until(lambda: len((tmp_path / "stdout").read_text().splitlines()) >= 3, 240, "no file was done")
            scheduler.kill()
            assert proc.wait(timeout=240) == 1
        finally:
            end_session(proc)
    finally:
        for p in (scheduler, worker):
            if p is not None and p.poll() is None:
                p.kill()
            if p is not None:
                p.wait(timeout=60)
    done = (tmp_path / "stdout").read_text().splitlines()
    lines = (tmp_path / "stderr").read_text().splitlines()
    assert lines and all(line.startswith("modesift: f") for line in lines), lines
    counted = {re.search(r"; (\d+) of 40 files unfinished$", line).group(1) for line in lines}
    assert counted == {str(len(lines))} and len(done) + len(lines) == 40, lines
    assert all("not done: the cluster failed (" in line for line in lines), lines
