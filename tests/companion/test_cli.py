"""The `modesift` program (modesift_tools.cli): every input format gives
exactly what a direct call gives, a bad file costs one line and not the
others, usage mistakes are refused before any work, an interrupted run
leaves only whole files, and the pictures are saved, with their Chinese
labels, whatever the display."""
import io
import logging
import os
import signal
import struct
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

def write_text(path, text, encoding="utf-8"):
    with open(path, "w", encoding=encoding, newline="") as f:
        f.write(text)


def lines(*columns, sep=",", decimal="."):
    """The rows of `columns` as text, numbers as repr writes them."""
    return "".join(sep.join(repr(float(v)).replace(".", decimal) for v in row) + "\n"
                   for row in zip(*columns))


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


def csv_european(p):
    """A spreadsheet's export in much of Europe: semicolons, decimal commas."""
    write_text(p / "s.csv", "t;x\n" + lines(T, X, sep=";", decimal=","))


def tsv(p):
    write_text(p / "s.tsv", "t\tx\n" + lines(T, X, sep="\t"))


def csv_quoted_header(p):
    write_text(p / "s.csv", '"t, s","x, mV"\n' + lines(T, X))


def csv_comma_in_one_column_header(p):
    write_text(p / "s.csv", "voltage, mV\n" + lines(X))


def csv_units_row(p):
    write_text(p / "s.csv", "t,x\ns,V\n" + lines(T, X))


def csv_spreadsheet_bytes(p):
    """A byte-order mark before the first number, CRLF line ends, a comment
    between the rows and no newline after the last row."""
    rows = lines(T, X).splitlines()
    text = "\ufeff" + "\r\n".join(rows[:200]) + "\r\n# paused\r\n" + "\r\n".join(rows[200:])
    write_text(p / "s.csv", text)


def csv_time_column(p):
    write_text(p / "s.csv", "time,x\n" + lines(T, X))


def npy(p):
    np.save(p / "s.npy", X)


def npy_column(p):
    np.save(p / "s.npy", X[:, np.newaxis])


def npy_rows(p):
    np.save(p / "s.npy", np.vstack([Y, X, -Y]))


def wav_mono(p):
    wavfile.write(p / "s.wav", 8000, int16(X))


def wav_channels(p):
    wavfile.write(p / "s.wav", 8000, np.column_stack([int16(Y), int16(X), int16(-Y)]))


def int24(x):
    return np.round(x * 2 ** 21).astype(np.int32)


def write_wav24(path, rate, samples):
    """A 24-bit PCM WAV, written byte by byte (scipy writes none)."""
    data = b"".join(int(v).to_bytes(3, "little", signed=True) for v in samples)
    fmt = struct.pack("<HHIIHH", 1, 1, rate, rate * 3, 3, 24)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data)


def wav_24bit(p):
    write_wav24(p / "s.wav", 8000, int24(X))


def uint8(x):
    return np.round(128 + x * 50).astype(np.uint8)


def wav_8bit(p):
    wavfile.write(p / "s.wav", 8000, uint8(X))


def wav_32bit(p):
    wavfile.write(p / "s.wav", 8000, np.round(X * 2 ** 29).astype(np.int32))


def wav_float(p):
    wavfile.write(p / "s.wav", 8000, X.astype(np.float32))


def mat_var(p):
    scipy.io.savemat(p / "s.mat", {"x": X, "y": Y, "fs": FS})


def mat_one_vector(p):
    scipy.io.savemat(p / "s.mat", {"x": X, "fs": FS, "grid": np.ones((3, 3))})


def mat_rows(p):
    scipy.io.savemat(p / "s.mat", {"data": np.vstack([Y, X]), "fs": FS})


def write_mat73(path, variables):
    """A MATLAB v7.3 file as MATLAB writes one: HDF5 behind a 512-byte
    header, each array stored transposed."""
    h5py = pytest.importorskip("h5py")
    with h5py.File(path, "w", userblock_size=512) as f:
        for name, value in variables.items():
            f.create_dataset(name, data=np.asarray(value, dtype=np.float64).T)
            f[name].attrs["MATLAB_class"] = np.bytes_("double")
    head = b"MATLAB 7.3 MAT-file, Platform: GLNXA64, Created on: Mon Jan  4 12:00:00 2027 HDF5 schema 1.00 ."
    with open(path, "r+b") as f:
        f.write(head.ljust(116) + b"\0" * 8 + b"\x00\x02IM")


def mat_v73(p):
    write_mat73(p / "s.mat", {"data": np.vstack([Y, X]), "fs": np.array([[FS]])})


# writer, file, options, the samples the file holds, its rate
FORMATS = [
    ("csv", csv_plain, "s.csv", ["--fs", FS], X, FS),
    ("csv with a header", csv_header, "s.csv", ["--fs", FS], X, FS),
    ("csv, a column by name", csv_named, "s.csv", ["--fs", FS, "--column", "x"], X, FS),
    ("csv, a column by number", csv_numbered, "s.csv", ["--fs", FS, "--column", "2"], X, FS),
    ("txt, spaces and a comment", txt_columns, "s.txt", ["--fs", FS, "--column", "3"], X, FS),
    ("csv, semicolons and decimal commas", csv_european, "s.csv", ["--fs", FS, "--column", "x"], X, FS),
    ("csv, --decimal ,", csv_european, "s.csv", ["--fs", FS, "--column", "2", "--decimal", ","], X, FS),
    ("tsv", tsv, "s.tsv", ["--fs", FS, "--column", "x"], X, FS),
    ("csv, quoted names with commas", csv_quoted_header, "s.csv", ["--fs", FS, "--column", "x, mV"], X, FS),
    ("csv, one column named with a comma", csv_comma_in_one_column_header, "s.csv", ["--fs", FS], X, FS),
    ("csv, a units row skipped", csv_units_row, "s.csv", ["--fs", FS, "--column", "x", "--skip-rows", 1], X, FS),
    ("csv, BOM, CRLF, a comment, no last newline", csv_spreadsheet_bytes, "s.csv", ["--fs", FS, "--column", 2],
     X, FS),
    ("csv, the rate from a time column", csv_time_column, "s.csv", ["--time-column", "time"], X, FS),
    ("csv, a time column and --fs agreeing", csv_time_column, "s.csv", ["--time-column", "1", "--fs", FS], X, FS),
    ("npy", npy, "s.npy", ["--fs", FS], X, FS),
    ("npy, one column", npy_column, "s.npy", ["--fs", FS], X, FS),
    ("npy, a row of a 2-D array", npy_rows, "s.npy", ["--fs", FS, "--row", 2], X, FS),
    ("npy, a column of a 2-D array", npy_column, "s.npy", ["--fs", FS, "--column", 1], X, FS),
    ("wav at its own rate", wav_mono, "s.wav", [], int16(X).astype(float), 8000.0),
    ("wav, --fs agreeing", wav_mono, "s.wav", ["--fs", 8000], int16(X).astype(float), 8000.0),
    ("wav, a channel of three", wav_channels, "s.wav", ["--channel", 2], int16(X).astype(float), 8000.0),
    ("wav, 24-bit", wav_24bit, "s.wav", [], int24(X).astype(float), 8000.0),
    ("wav, 8-bit unsigned", wav_8bit, "s.wav", [], uint8(X).astype(float), 8000.0),
    ("wav, 32-bit integers", wav_32bit, "s.wav", [], np.round(X * 2 ** 29), 8000.0),
    ("wav, 32-bit floats", wav_float, "s.wav", [], X.astype(np.float32).astype(float), 8000.0),
    ("mat, --var", mat_var, "s.mat", ["--fs", FS, "--var", "x"], X, FS),
    ("mat, its one vector", mat_one_vector, "s.mat", ["--fs", FS], X, FS),
    ("mat, the rate from --fs-var", mat_var, "s.mat", ["--var", "x", "--fs-var", "fs"], X, FS),
    ("mat, a row of a matrix", mat_rows, "s.mat", ["--fs", FS, "--row", 2], X, FS),
    ("mat v7.3", mat_v73, "s.mat", ["--var", "data", "--row", 2, "--fs-var", "fs"], X, FS),
]


def kemd(samples):
    with warnings.catch_warnings():
        # PyEMD's stopping test divides by zero on some signals of whole numbers.
        warnings.simplefilter("ignore", RuntimeWarning)
        return modesift.kEMD(samples)


@pytest.mark.parametrize("writer, name, options, samples, rate", [c[1:] for c in FORMATS],
                         ids=[c[0] for c in FORMATS])
def test_each_format_gives_kemd_of_its_samples(tmp_path, capsys, writer, name, options, samples, rate):
    writer(tmp_path)
    out = tmp_path / "new" / "folder"
    assert main("decompose", tmp_path / name, *options, "--out", out) == 0
    # Every signal of the table has a trend: kEMD appends its residue.
    assert_npz(out / "s.npz", imf=kemd(samples), residue=np.True_, fs=np.float64(rate))
    captured = capsys.readouterr()
    assert captured.out == "%s -> %s\n" % (tmp_path / name, out / "s.npz")
    # Decimal commas found by the program are said; said by the user, not.
    said = "warning: read with decimal commas" in captured.err
    assert said == (writer is csv_european and "--decimal" not in options), captured.err


def test_stdin_is_read_with_format(tmp_path, capsys, monkeypatch):
    buffer = io.BytesIO()
    np.save(buffer, X)
    monkeypatch.setattr(sys, "stdin", io.TextIOWrapper(io.BytesIO(buffer.getvalue())))
    assert main("hht", "-", "--format", "npy", "--fs", FS, "--out", tmp_path) == 0
    assert capsys.readouterr().out == "- -> %s\n" % (tmp_path / "stdin.hht.npz")
    np.testing.assert_array_equal(loaded(tmp_path / "stdin.hht.npz")["imf"], modesift.kEMD(X))


def test_several_channels_per_file_each_have_their_outputs(tmp_path, capsys):
    write_csv(tmp_path / "log.csv", np.column_stack([T, Y, X]), header=["time", "y", "x/V"])
    wavfile.write(tmp_path / "rec.wav", 8000, np.column_stack([int16(Y), int16(X)]))
    assert main("spectrum", tmp_path / "log.csv", "--time-column", "time", "--all-columns", "--out",
                tmp_path / "a") == 0
    assert main("decompose", tmp_path / "log.csv", "--fs", FS, "--column", "3", "--column", "y", "--out",
                tmp_path / "b") == 0
    assert main("decompose", tmp_path / "rec.wav", "--channel", 2, "--channel", 1, "--out", tmp_path / "c") == 0
    # Names from the header, made safe for a file name ("x/V" is no folder).
    assert sorted(os.listdir(tmp_path / "a")) == ["log.x_V.spectrum.npz", "log.y.spectrum.npz"]
    for name, x in (("x_V", X), ("y", Y)):
        amp, fre = modesift.kFFT(x, FS)
        assert_npz(tmp_path / "a" / ("log.%s.spectrum.npz" % name), amp=amp, fre=fre, fs=np.float64(FS))
    assert sorted(os.listdir(tmp_path / "b")) == ["log.x_V.npz", "log.y.npz"]
    np.testing.assert_array_equal(loaded(tmp_path / "b" / "log.y.npz")["imf"], modesift.kEMD(Y))
    assert sorted(os.listdir(tmp_path / "c")) == ["rec.1.npz", "rec.2.npz"]
    np.testing.assert_array_equal(loaded(tmp_path / "c" / "rec.2.npz")["imf"], kemd(int16(X).astype(float)))
    assert capsys.readouterr().out.splitlines()[-1] == "%s -> %s %s" % (
        tmp_path / "rec.wav", tmp_path / "c" / "rec.2.npz", tmp_path / "c" / "rec.1.npz")


def test_the_commands_of_one_input_write_apart(tmp_path):
    np.save(tmp_path / "x.npy", X)
    for command in ("decompose", "spectrum", "hht"):
        assert main(command, tmp_path / "x.npy", "--fs", FS, "--out", tmp_path / "out", "--figure",
                    "--lang", "en") == 0
    assert sorted(os.listdir(tmp_path / "out")) == [
        "x.hht.npz", "x.hht.png", "x.npz", "x.png", "x.spectrum.npz", "x.spectrum.png"]
    assert "imf" in loaded(tmp_path / "out" / "x.npz")
    assert "amp" in loaded(tmp_path / "out" / "x.spectrum.npz")
    assert "marginal" in loaded(tmp_path / "out" / "x.hht.npz")


def test_spectrum_and_hht_hold_the_direct_calls(tmp_path):
    np.save(tmp_path / "x.npy", X)
    assert main("spectrum", tmp_path / "x.npy", "--fs", FS, "--out", tmp_path) == 0
    amp, fre = modesift.kFFT(X, FS)
    assert_npz(tmp_path / "x.spectrum.npz", amp=amp, fre=fre, fs=np.float64(FS))

    assert main("hht", tmp_path / "x.npy", "--fs", FS, "--out", tmp_path, "--bins", 40, "--fmax", 100) == 0
    imf = modesift.kEMD(X)
    amplitude, frequency = hht.instantaneous(imf, FS)
    edges, marginal = hht.marginal_spectrum(imf, FS, bins=40, fmax=100)
    assert_npz(tmp_path / "x.hht.npz", imf=imf, residue=np.True_, amplitude=amplitude, frequency=frequency,
               edges=edges, marginal=marginal, fs=np.float64(FS))


def test_a_decomposition_is_fed_back_without_a_second_kemd(tmp_path, monkeypatch):
    np.save(tmp_path / "x.npy", X)
    assert main("decompose", tmp_path / "x.npy", "--fs", FS, "--out", tmp_path / "d") == 0
    assert main("hht", tmp_path / "x.npy", "--fs", FS, "--out", tmp_path / "direct", "--bins", 40) == 0

    def no_kemd(x):
        raise AssertionError("kEMD called again")

    monkeypatch.setattr(modesift, "kEMD", no_kemd)
    assert main("hht", tmp_path / "d" / "x.npz", "--out", tmp_path / "d", "--bins", 40) == 0
    assert main("spectrum", tmp_path / "d" / "x.npz", "--out", tmp_path / "d", "--figure") == 0
    assert_npz(tmp_path / "d" / "x.hht.npz", **loaded(tmp_path / "direct" / "x.hht.npz"))
    imf = loaded(tmp_path / "d" / "x.npz")["imf"]
    got = loaded(tmp_path / "d" / "x.spectrum.npz")
    for row, amp in zip(imf, got["amp"]):
        np.testing.assert_array_equal(amp, modesift.kFFT(row, FS)[0])
    np.testing.assert_array_equal(got["fre"], modesift.kFFT(imf[0], FS)[1])


T1K = np.arange(1, 1001) / 1000.0

RESIDUE_CASES = [
    # name, signal, rate, residue appended
    ("a pure tone", np.sin(2 * np.pi * 20 * T), FS, False),
    # Two rows, both IMFs: what is left of the signal is 3e-14.
    ("a sum of tones whose residue vanishes", np.cos(2 * np.pi * 250 * T1K) + np.cos(2 * np.pi * 125 * T1K),
     1000.0, False),
    ("tones and a trend", X, FS, True),
]


@pytest.mark.parametrize("x, rate, appended", [c[1:] for c in RESIDUE_CASES], ids=[c[0] for c in RESIDUE_CASES])
def test_hht_knows_from_the_decomposition_whether_the_last_row_is_a_residue(tmp_path, x, rate, appended):
    """kEMD leaves out a residue that vanishes; the row count never says so."""
    imf = modesift.kEMD(x)
    rows = len(imf) - appended
    assert rows >= 1 and (len(imf) > 1 or not appended)
    np.save(tmp_path / "x.npy", x)
    assert main("decompose", tmp_path / "x.npy", "--fs", rate, "--out", tmp_path) == 0
    assert loaded(tmp_path / "x.npz")["residue"] == appended
    for source in ("x.npy", "x.npz"):
        assert main("hht", tmp_path / source, "--fs", rate, "--out", tmp_path) == 0
        got = loaded(tmp_path / "x.hht.npz")
        assert got["residue"] == appended
        assert got["frequency"].shape == (rows, len(x))
        np.testing.assert_array_equal(got["frequency"], hht.instantaneous(imf, rate, residue=appended)[1])


# -- bad files ------------------------------------------------------------------------

def bad_files(p):
    """(file, what its line says) of files that cannot be done."""
    (p / "sub").mkdir()
    np.save(p / "sub" / "good.npy", X)          # the stem of a good file
    (p / "empty.csv").write_text("")
    (p / "words.csv").write_text("1.0\n2.0\nthree\n")
    (p / "gap.txt").write_text("1.0\nnan\n2.0\n")
    write_csv(p / "wide.csv", np.column_stack([T, X]), header=["t", "x"])
    write_text(p / "units.csv", "x\nV\n" + lines(X))
    write_text(p / "commas.csv", "x\n" + lines(X, decimal=","))
    write_text(p / "mixed.csv", "x\n1.5\n2,5\n3.5\n")
    wavfile.write(p / "stereo.wav", 8000, np.column_stack([int16(X), int16(Y)]))
    wavfile.write(p / "rate.wav", 8000, int16(X))
    raw = (p / "rate.wav").read_bytes()
    (p / "cut.wav").write_bytes(raw[:44 + 2 * 200 + 1])
    # A data chunk of an odd number of bytes for 16-bit samples.
    (p / "odd.wav").write_bytes(raw[:40] + struct.pack("<I", 2 * 500 - 1) + raw[44:-1])
    np.save(p / "one.npy", np.array([1.0]))
    np.save(p / "grid.npy", np.vstack([X, Y]))
    scipy.io.savemat(p / "two.mat", {"x": X, "y": Y})
    (p / "table.xlsx").write_bytes(b"PK\x03\x04")
    os.mkfifo(p / "fifo.csv")
    os.symlink("/dev/zero", p / "zero.npy")
    return [
        ("missing.csv", "no such file"),
        ("empty.csv", "holds no numbers"),
        ("words.csv", "line 3: 'three' is not a number"),
        ("gap.txt", "line 2: 'nan' is not a finite number"),
        ("wide.csv", "has 2 columns (t, x): say which with --column"),
        ("units.csv", "line 2: 'V' is not a number (the numbers start 1 line below: skip it with --skip-rows 1)"),
        ("commas.csv", "its header names 1 column, its lines hold 2 fields (separated by ',') (decimal commas? "
                       "say --decimal ,)"),
        ("mixed.csv", "line 3: '2,5' is not a number (decimal commas? say --decimal ,)"),
        ("stereo.wav", "has 2 channels: say which with --channel (1 to 2)"),
        ("rate.wav", "its own rate is 8000 Hz, not the 500 Hz of --fs"),
        ("cut.wav", "is cut short: its header says 500 samples per channel, the file holds 200"),
        ("odd.wav", "is inconsistent: its data is 999 bytes, not a whole number of 2-byte frames"),
        ("one.npy", "holds only 1 sample"),
        ("grid.npy", "has shape 2 x 500: say which rows or columns with --row or --column"),
        ("two.mat", "holds 2 numeric vectors: say which with --var"),
        ("table.xlsx", "unknown format '.xlsx'"),
        ("fifo.csv", "is a FIFO (named pipe), not a regular file"),
        ("zero.npy", "is a character device, not a regular file"),
        ("sub/good.npy", "its outputs would be those of good.csv (good.*)"),
    ]


def test_bad_files_cost_one_line_each_and_the_others_are_done(tmp_path):
    """On the pool (--workers 2): each worker reads and writes its own files."""
    write_csv(tmp_path / "good.csv", X)
    np.save(tmp_path / "other.npy", Y)
    bad = bad_files(tmp_path)
    names = ["good.csv"] + [name for name, _ in bad[:5]] + ["other.npy"] + [name for name, _ in bad[5:]]
    # A FIFO would hold its reader for ever: refused at once, within the limit.
    proc = program("decompose", *names, "--fs", FS, "--out", "out", "--workers", 2, cwd=tmp_path, timeout=120)
    assert proc.returncode == 1, proc.stderr
    lines = proc.stderr.splitlines()
    assert len(lines) == len(bad), proc.stderr
    for name, why in bad:
        line, = [line for line in lines if line.startswith("modesift: %s: " % name)]
        assert why in line, (line, why)
    assert proc.stdout.splitlines() == ["good.csv -> out/good.npz", "other.npy -> out/other.npz"]
    assert sorted(os.listdir(tmp_path / "out")) == ["good.npz", "other.npz"]
    assert_npz(tmp_path / "out" / "good.npz", imf=modesift.kEMD(X), residue=np.True_, fs=np.float64(FS))
    assert_npz(tmp_path / "out" / "other.npz", imf=modesift.kEMD(Y), residue=np.True_, fs=np.float64(FS))


def repeated_stamp(p):
    t = T.copy()
    t[100] = t[99]
    write_text(p / "s.csv", "t,x\n" + lines(t, X))


def spectrum_output(p):
    amp, fre = modesift.kFFT(X, FS)
    np.savez(p / "s.npz", amp=amp, fre=fre, fs=np.float64(FS))


def decomposition(p):
    np.savez(p / "s.npz", imf=modesift.kEMD(X), residue=np.True_, fs=np.float64(FS))


def trend(p):
    np.save(p / "s.npy", 1 + 0.3 * T)


ONE_FILE = [
    # writer, file, command and options, what its line says
    (mat_one_vector, "s.mat", ["decompose", "--fs", FS, "--var", "X"], "holds no variable 'X' (its variables: "),
    (mat_rows, "s.mat", ["decompose", "--fs", FS], "its variable 'data' has shape 2 x 500: say which rows or "
                                                   "columns with --row or --column"),
    (npy_rows, "s.npy", ["decompose", "--fs", FS, "--row", 4], "its array has shape 3 x 500; there is no row 4"),
    (csv_plain, "s.csv", ["decompose", "--fs", FS, "--column", "x"], "has no header line, so no column has a name"),
    (repeated_stamp, "s.csv", ["decompose", "--time-column", "t", "--column", "x"],
     "its time column (t) must be increasing: time 100 (0.2) does not follow time 99 (0.2) (a repeated time stamp)"),
    (csv_time_column, "s.csv", ["decompose", "--time-column", "time", "--fs", 400],
     "its own rate is 500 Hz, not the 400 Hz of --fs"),
    (decomposition, "s.npz", ["decompose"], "is a decomposition already (modesift decompose writes these): give it "
                                            "to hht or spectrum"),
    (spectrum_output, "s.npz", ["hht"], "is not what modesift decompose writes: it holds no imf or residue"),
    (trend, "s.npy", ["hht", "--fs", FS], "kEMD found no components (its one row is the residue: a trend)"),
]


@pytest.mark.parametrize("writer, name, args, says", ONE_FILE, ids=[" ".join(map(str, c[2])) for c in ONE_FILE])
def test_what_is_wrong_with_a_file_is_its_line(tmp_path, capsys, writer, name, args, says):
    writer(tmp_path)
    command, *options = args
    assert main(command, tmp_path / name, *options, "--out", tmp_path / "out") == 1
    assert capsys.readouterr().err.startswith("modesift: %s: %s" % (tmp_path / name, says))
    assert not (tmp_path / "out").exists() or os.listdir(tmp_path / "out") == []


def test_scipy_s_warnings_of_a_damaged_wav_are_errors_and_the_harmless_ones_quiet(tmp_path, capsys):
    wavfile.write(tmp_path / "s.wav", 8000, int16(X))
    raw = (tmp_path / "s.wav").read_bytes()
    cue = b"cue " + struct.pack("<I", 4) + b"\0\0\0\0"          # a chunk scipy skips, with a warning
    (tmp_path / "cue.wav").write_bytes(raw[:4] + struct.pack("<I", len(raw) - 8 + len(cue)) + raw[8:] + cue)
    # The RIFF header says 100 bytes more than the file holds: cut after its data.
    (tmp_path / "short.wav").write_bytes(raw[:4] + struct.pack("<I", len(raw) - 8 + 100) + raw[8:])
    assert main("spectrum", tmp_path / "cue.wav", tmp_path / "short.wav", "--out", tmp_path, "--workers", 1) == 1
    out, err = capsys.readouterr()
    assert out == "%s -> %s\n" % (tmp_path / "cue.wav", tmp_path / "cue.spectrum.npz")
    assert err == "modesift: %s: is damaged: Reached EOF prematurely; finished at %d bytes, expected %d bytes " \
                  "from header.\n" % (tmp_path / "short.wav", len(raw), len(raw) + 100)


def test_mat_v73_without_h5py_says_what_to_install(tmp_path, capsys, monkeypatch):
    mat_v73(tmp_path)
    monkeypatch.setitem(sys.modules, "h5py", None)
    assert main("decompose", tmp_path / "s.mat", "--fs", FS, "--var", "data", "--row", 2, "--out", tmp_path) == 1
    assert "is a MATLAB v7.3 (HDF5) file, which needs h5py (pip install \"modesift[mat73]\")" in \
        capsys.readouterr().err


def test_a_failure_inside_kemd_is_that_file_s_line(tmp_path, capsys, monkeypatch):
    real = modesift.kEMD

    def kemd(x):
        if len(x) == 300:
            raise FloatingPointError("sifting diverged")
        return real(x)

    monkeypatch.setattr(modesift, "kEMD", kemd)
    np.save(tmp_path / "a.npy", X)
    np.save(tmp_path / "b.npy", X[:300])
    assert main("decompose", "--engine", "module", tmp_path / "a.npy", tmp_path / "b.npy", "--fs", FS, "--out", tmp_path,
                "--workers", 1) == 1
    err = capsys.readouterr().err
    assert err == "modesift: %s: kEMD failed: FloatingPointError: sifting diverged\n" % (tmp_path / "b.npy")
    assert sorted(p.name for p in tmp_path.glob("*.npz")) == ["a.npz"]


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
    (["decompose", "a.npy", "--fs", "0"], "--fs: must be a number > 0"),
    (["decompose", "a.npy", "--fs", "-5"], "--fs: must be a number > 0"),
    (["decompose", "a.npy", "--fs", "nan"], "--fs: must be a number > 0"),
    (["decompose", "a.npy", "--fs", "fast"], "--fs: 'fast' is not a number"),
    (["decompose", "a.npy"], "--fs HZ is needed: a.npy holds no sampling rate"),
    (["spectrum", "a.wav", "b.mat"], "--fs HZ is needed: b.mat"),
    (["decompose", "a.csv", "--fs", "1", "--column", "0"], "columns count from 1"),
    (["decompose", "a.npy", "--fs", "1", "--workers", "0"], "--workers: must be 1 or more"),
    (["decompose", "a.npy", "--fs", "1", "--workers", "2", "--scheduler", "tcp://h:8786"],
     "not allowed with argument"),
    (["decompose", "a.npy", "--fs", "1", "--scheduler", "tls://h:8786", "--tls-cert", "c.pem"],
     "TLS needs all three"),
    (["decompose", "a.npy", "--fs", "1", "--tls-ca-file", "ca", "--tls-cert", "c", "--tls-key", "k"],
     "the --tls options are for --scheduler"),
    (["hht", "a.npy", "--fs", "1", "--bins", "0"], "--bins: must be 1 or more"),
    (["spectrum", "a.npy", "--fs", "1", "--bins", "8"], "unrecognized arguments: --bins"),
    (["decompose", "a.npy", "--fs", "1", "--lang", "fr"], "invalid choice: 'fr'"),
    (["decompose", "a.npy", "--time-column", "t"], "--fs HZ is needed: a.npy"),
    (["decompose", "a.csv", "--fs-var", "fs"], "--fs HZ is needed: a.csv"),
    (["decompose", "-", "--fs", "1"], "- (stdin) needs --format"),
    (["decompose", "-", "-", "--fs", "1", "--format", "csv"], "- (stdin) can be read once"),
    (["decompose", "a.csv", "--fs", "1", "--format", "csv"], "--format is the format of - (stdin)"),
    (["decompose", "a.csv", "--fs", "1", "--column", "x", "--column", "x"], "--column x is given twice"),
    (["decompose", "a.csv", "--fs", "1", "--column", "x", "--all-columns"], "give it or --column, not both"),
    (["decompose", "a.csv", "--time-column", "2", "--column", "2"], "--time-column 2 is also a --column"),
    (["decompose", "a.csv", "--fs", "1", "--skip-rows", "-1"], "--skip-rows must be >= 0"),
    (["decompose", "a.csv", "--fs", "1", "--decimal", ";"], "invalid choice: ';'"),
    (["hht", "a.npy", "--fs", "1", "--scale", "loud"], "invalid choice: 'loud'"),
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
    for word in (".csv .tsv", ".npy", ".wav", ".mat", ".npz", "exit status", "130"):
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


def earlier_outputs(out, names):
    out.mkdir(exist_ok=True)
    for name in names:
        (out / name).write_bytes(b"an earlier run's " + name.encode())


def as_before(out, names):
    return sorted(os.listdir(out)) == sorted(names) and all(
        (out / name).read_bytes() == b"an earlier run's " + name.encode() for name in names)


def fail_on(monkeypatch, function, name, count):
    """`function` of its module raises OSError(28) at its count-th call."""
    module, attribute = function
    real, calls = getattr(module, attribute), []

    def failing(*args, **kwargs):
        calls.append(args)
        if len(calls) == count:
            raise OSError(28, "No space left on device")
        return real(*args, **kwargs)

    monkeypatch.setattr(module, attribute, failing)


def write_fails(monkeypatch, target, count):
    """The count-th write of a `target` file ("npz", "png"), or the count-th
    rename into place ("rename"), fails."""
    calls = []
    if target == "rename":
        real_replace = os.replace

        def replace(src, dst):
            if not str(dst).endswith(".tmp"):
                calls.append(dst)
                if len(calls) == count:
                    raise OSError(13, "Permission denied")
            return real_replace(src, dst)

        monkeypatch.setattr(os, "replace", replace)
        return

    def writing(path, mode="r", *args, **kwargs):
        if "w" in mode and ".%s." % target in os.path.basename(path):
            calls.append(path)
            if len(calls) == count:
                raise OSError(28, "No space left on device")
        return open(path, mode, *args, **kwargs)

    monkeypatch.setattr(cli, "open", writing, raising=False)


UNIT_CASES = [
    # what fails, the options, the outputs of the earlier run
    ("the picture after the .npz", "png", 1, ["--figure"], ["s.npz", "s.png"]),
    ("the second channel's .npz", "npz", 2, ["--all-columns"], ["s.t.npz", "s.x.npz"]),
    ("the second rename into place", "rename", 2, ["--all-columns", "--figure"],
     ["s.t.npz", "s.t.png", "s.x.npz", "s.x.png"]),
]


@pytest.mark.parametrize("target, count, options, before", [c[1:] for c in UNIT_CASES],
                         ids=[c[0] for c in UNIT_CASES])
def test_the_outputs_of_one_input_are_replaced_together_or_not_at_all(tmp_path, capsys, monkeypatch, target,
                                                                     count, options, before):
    write_csv(tmp_path / "s.csv", np.column_stack([T, X]), header=["t", "x"])
    out = tmp_path / "out"
    earlier_outputs(out, before)
    write_fails(monkeypatch, target, count)
    column = [] if "--all-columns" in options else ["--column", "x"]
    assert main("decompose", tmp_path / "s.csv", "--fs", FS, *column, *options, "--out", out) == 1
    err = capsys.readouterr().err
    assert err.startswith("modesift: %s: cannot write %s" % (tmp_path / "s.csv", out)) and err.count("\n") == 1
    assert as_before(out, before)
    # Done again without the fault: every output new.
    monkeypatch.undo()
    assert main("decompose", tmp_path / "s.csv", "--fs", FS, *column, *options, "--out", out) == 0
    assert sorted(os.listdir(out)) == sorted(before)
    assert not any(as_before(out, [name]) for name in before)


def test_skip_existing_resumes_a_run_with_the_files_whose_outputs_are_there(tmp_path, capsys, monkeypatch):
    for name in ("a", "b"):
        np.save(tmp_path / (name + ".npy"), X)
    out = tmp_path / "out"
    assert main("decompose", "--engine", "module", tmp_path / "a.npy", "--fs", FS, "--out", out, "--figure") == 0
    done = {path: os.stat(path).st_mtime_ns for path in out.iterdir()}
    calls = []
    real = modesift.kEMD
    monkeypatch.setattr(modesift, "kEMD", lambda x: calls.append(len(x)) or real(x))
    capsys.readouterr()
    assert main("decompose", "--engine", "module", tmp_path / "a.npy", tmp_path / "b.npy", "--fs", FS, "--out", out, "--figure",
                "--skip-existing", "--workers", 1) == 0
    assert calls == [len(X)]                       # b only
    assert capsys.readouterr().out.splitlines() == [
        "%s -> %s %s (up to date)" % (tmp_path / "a.npy", out / "a.npz", out / "a.png"),
        "%s -> %s %s" % (tmp_path / "b.npy", out / "b.npz", out / "b.png")]
    assert all(os.stat(path).st_mtime_ns == mtime for path, mtime in done.items())
    # An input changed since, or an output missing: done again.
    later = os.stat(out / "a.npz").st_mtime + 10
    os.utime(tmp_path / "a.npy", (later, later))
    (out / "b.png").unlink()
    assert main("decompose", "--engine", "module", tmp_path / "a.npy", tmp_path / "b.npy", "--fs", FS, "--out", out, "--figure",
                "--skip-existing", "--workers", 1) == 0
    assert calls == [len(X)] * 3
    assert sorted(os.listdir(out)) == ["a.npz", "a.png", "b.npz", "b.png"]


@pytest.mark.parametrize("before", [None, "TkAgg"])
def test_main_leaves_the_caller_s_environment_as_it_was(tmp_path, monkeypatch, before):
    if before is None:
        monkeypatch.delenv("MPLBACKEND", raising=False)
    else:
        monkeypatch.setenv("MPLBACKEND", before)
    np.save(tmp_path / "x.npy", X)
    assert main("spectrum", tmp_path / "x.npy", "--fs", FS, "--out", tmp_path) == 0
    assert os.environ.get("MPLBACKEND") == before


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


# The program with one file that never comes: its reader waits for ever.
HELD_PROGRAM = """\
import sys
import time

from modesift_tools import _readers, cli

read = _readers.read


def held(path, *args, **kwargs):
    if str(path).endswith("late.npy"):
        time.sleep(3600)
    return read(path, *args, **kwargs)


# At the top level: the workers start with it too.
_readers.read = held

if __name__ == "__main__":
    sys.exit(cli.main())
"""


def test_ctrl_c_mid_run_leaves_only_whole_files(tmp_path):
    """SIGINT to the whole process group, as Ctrl-C sends it, while a
    worker waits on a file that never comes and the others are done:
    status 130, one line, no worker's traceback, and every file in the
    folder whole."""
    names = []
    for k in range(4):
        np.save(tmp_path / ("s%d.npy" % k), np.roll(X, 37 * k) * (k + 1))
        names.append("s%d.npy" % k)
    np.save(tmp_path / "late.npy", X)
    (tmp_path / "held.py").write_text(HELD_PROGRAM)
    out = tmp_path / "out"
    # Files, not pipes: a child that floods stderr cannot stall on a full pipe.
    with open(tmp_path / "stdout", "w") as stdout, open(tmp_path / "stderr", "w") as stderr:
        proc = subprocess.Popen([sys.executable, "held.py", "decompose", *names, "late.npy",
                                 "--fs", str(FS), "--out", "out", "--workers", "2", "--figure"],
                                cwd=tmp_path, stdout=stdout, stderr=stderr, start_new_session=True)
    try:
        deadline = time.monotonic() + 240
        # Each file's picture is written after its .npz: the four are done.
        while not all((out / (n[:-4] + ".png")).exists() for n in names):
            assert proc.poll() is None, (tmp_path / "stderr").read_text()
            assert time.monotonic() < deadline, "the four files were not done in time"
            time.sleep(0.05)
        os.killpg(proc.pid, signal.SIGINT)
        proc.wait(timeout=120)
    finally:
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
    assert (proc.returncode, (tmp_path / "stderr").read_text()) == (130, "modesift: interrupted\n")
    assert sorted(os.listdir(out)) == sorted(n[:-4] + e for n in names for e in (".npz", ".png"))
    for k, name in enumerate(names):
        assert_npz(out / (name[:-4] + ".npz"), imf=modesift.kEMD(np.roll(X, 37 * k) * (k + 1)),
                   residue=np.True_, fs=np.float64(FS))
        assert matplotlib.image.imread(out / (name[:-4] + ".png")).ndim == 3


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


WORDS = {"decompose": ("原始数据", "Signal"), "spectrum": ("对应频谱", "Spectrum"), "hht": ("希尔伯特谱", "Hilbert spectrum")}


@pytest.fixture
def saved_figures(monkeypatch):
    """The figures the program saves, as they are saved."""
    from matplotlib.figure import Figure

    figures = []
    save = Figure.savefig

    def keep(fig, *args, **kwargs):
        figures.append(fig)
        return save(fig, *args, **kwargs)

    monkeypatch.setattr(Figure, "savefig", keep)
    return figures


@pytest.mark.parametrize("lang", ["zh", "en"])
@pytest.mark.parametrize("command", ["decompose", "spectrum", "hht"])
def test_the_pictures_speak_lang_and_pyplot_holds_none_of_them(tmp_path, saved_figures, command, lang):
    import matplotlib.pyplot as plt
    from matplotlib.text import Text

    np.save(tmp_path / "x.npy", X)
    assert main(command, tmp_path / "x.npy", "--fs", FS, "--out", tmp_path, "--figure", "--lang", lang) == 0
    fig, = saved_figures
    words = [t.get_text() for t in fig.findobj(Text)]
    chinese = [w for w in words if any(ord(c) > 0x7F for c in w)]
    assert bool(chinese) == (lang == "zh"), words
    assert WORDS[command][lang == "en"] in words
    assert plt.get_fignums() == []


def test_the_program_s_pictures_of_many_rows_fit_without_blank_bands(tmp_path, saved_figures, monkeypatch):
    """17 rows: no label past an edge, no band of nothing above or below."""
    import layout

    rows = np.vstack([np.sin(2 * np.pi * (16 - k) * T) for k in range(16)] + [0.3 * T])
    monkeypatch.setattr(modesift, "kEMD", lambda x: rows)
    np.save(tmp_path / "x.npy", rows.sum(axis=0))
    assert main("decompose", "--engine", "module", tmp_path / "x.npy", "--fs", FS, "--out", tmp_path, "--figure") == 0
    fig, = saved_figures
    assert len(fig.axes) == 2 * 18
    assert layout.clipped(fig) == []
    above, below = layout.blank_bands(fig)
    assert above < 0.3 and below < 0.3, (above, below)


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
    assert proc.stdout.splitlines() == ["a.npy -> out/a.spectrum.npz out/a.spectrum.png",
                                        "b.csv -> out/b.spectrum.npz out/b.spectrum.png"]
    for name, x in (("a", X), ("b", Y)):
        amp, fre = modesift.kFFT(x, FS)
        assert_npz(tmp_path / "out" / (name + ".spectrum.npz"), amp=amp, fre=fre, fs=np.float64(FS))
