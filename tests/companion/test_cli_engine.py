"""The program's decompositions by the native engine: kEMD's rows to the
bit by default, the module's own kEMD with --engine module, EEMD and
CEEMDAN with their settings, and the engine's progress on a terminal."""
import fcntl
import os
import pty
import select
import struct
import subprocess
import sys
import termios
import time

import numpy as np
import pytest

import modesift
from modesift_tools import cli, sift

FS = 1000.0
T = np.arange(1, 3001) / FS
TONE = np.sin(2 * np.pi * 40 * T)                       # a pure tone: kEMD leaves out its residue
TONES = TONE + 0.6 * np.sin(2 * np.pi * 7 * T) + 0.3 * T


def run(*args):
    return cli.main([str(a) for a in args])


def loaded(path):
    with np.load(path) as f:
        return {k: f[k] for k in f.files}


@pytest.mark.parametrize("signal, residue", [(TONE, False), (TONES, True)], ids=["tone", "tones and a trend"])
def test_decompose_gives_kemd_s_rows_and_knows_its_residue(tmp_path, signal, residue):
    np.save(tmp_path / "x.npy", signal)
    for engine in ("sift", "module"):
        assert run("decompose", tmp_path / "x.npy", "--fs", FS, "--out", tmp_path / engine, "--engine", engine) == 0
        got = loaded(tmp_path / engine / "x.npz")
        assert got["imf"].tobytes() == modesift.kEMD(signal).tobytes(), engine
        assert bool(got["residue"]) is residue, engine


def test_the_ensembles_are_the_engine_s_with_the_settings_given(tmp_path):
    np.save(tmp_path / "x.npy", TONES)
    assert run("decompose", tmp_path / "x.npy", "--fs", FS, "--out", tmp_path / "e", "--method", "eemd",
               "--trials", 6, "--seed", 11, "--noise-width", 0.1, "--threads", 2) == 0
    eemd = loaded(tmp_path / "e" / "x.npz")
    np.testing.assert_array_equal(eemd["imf"], sift.eemd(TONES, trials=6, seed=11, noise_width=0.1))
    assert not eemd["residue"]                          # every row a mean over the trials
    assert run("hht", tmp_path / "x.npy", "--fs", FS, "--out", tmp_path / "c", "--method", "ceemdan",
               "--trials", 4, "--seed", 5, "--epsilon", 0.01) == 0
    ceemdan = loaded(tmp_path / "c" / "x.hht.npz")
    imf = sift.ceemdan(TONES, trials=4, seed=5, epsilon=0.01)
    np.testing.assert_array_equal(ceemdan["imf"], imf)
    assert ceemdan["residue"] and len(ceemdan["frequency"]) == len(imf) - 1


@pytest.mark.parametrize("args, message", [
    (["--engine", "module", "--method", "eemd"], "--method eemd is computed by the engine"),
    (["--trials", "5"], "--trials is for --method eemd or ceemdan"),
    (["--seed", "1"], "--seed is for --method eemd or ceemdan"),
    (["--method", "ceemdan", "--noise-width", "0.1"], "--noise-width is for --method eemd"),
    (["--method", "eemd", "--epsilon", "0.1"], "--epsilon is for --method ceemdan"),
    (["--method", "eemd", "--seed", "-1"], "must be 0 to 2\\*\\*32 - 1"),
    (["--method", "eemd", "--threads", "0"], "must be 1 or more"),
])
def test_decomposition_options_that_do_not_fit_are_usage_errors(tmp_path, capsys, args, message):
    np.save(tmp_path / "x.npy", TONES)
    with pytest.raises(SystemExit) as exit_:
        run("decompose", tmp_path / "x.npy", "--fs", FS, "--out", tmp_path, *args)
    assert exit_.value.code == 2
    assert __import__("re").search(message, capsys.readouterr().err)
    assert not list(tmp_path.glob("*.npz"))


def run_on_a_terminal(args, cwd, timeout=300):
    """The program with stderr on a pseudo-terminal: (status, what stderr showed)."""
    leader, follower = pty.openpty()
    # A terminal of 80 columns: tqdm draws nothing on one of no size.
    fcntl.ioctl(follower, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
    proc = subprocess.Popen([sys.executable, "-m", "modesift_tools", *args], cwd=cwd, stdout=subprocess.PIPE,
                            stderr=follower, stdin=subprocess.DEVNULL)
    os.close(follower)
    shown, deadline = b"", time.monotonic() + timeout
    while time.monotonic() < deadline:
        ready, _, _ = select.select([leader], [], [], 1)
        if ready:
            try:
                chunk = os.read(leader, 4096)
            except OSError:  # the terminal's other end closed: the program ended
                break
            if not chunk:
                break
            shown += chunk
        elif proc.poll() is not None:
            break
    os.close(leader)
    return proc.wait(timeout=60), shown.decode(errors="replace")


def test_one_long_file_shows_the_engine_s_progress_on_a_terminal(tmp_path):
    np.save(tmp_path / "x.npy", TONES)
    status, shown = run_on_a_terminal(["decompose", "x.npy", "--fs", str(FS)], tmp_path)
    assert status == 0, shown
    assert "component" in shown, shown
    # Not on a pipe, and not with --engine module (kEMD reports nothing).
    proc = subprocess.run([sys.executable, "-m", "modesift_tools", "decompose", "x.npy", "--fs", str(FS),
                           "--out", "pipe"], cwd=tmp_path, capture_output=True, text=True, timeout=300)
    assert (proc.returncode, proc.stderr) == (0, "")
    status, shown = run_on_a_terminal(["decompose", "x.npy", "--fs", str(FS), "--engine", "module", "--out", "m"],
                                      tmp_path)
    assert (status, "component" in shown) == (0, False), shown
