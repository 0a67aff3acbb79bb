"""examples/demo.py, the README's first command: headless it prints the
decomposition and saves the figure without waiting; with a display it shows
the window and ends when the window is closed."""
import os
import re
import struct
import subprocess
import sys
import time

import pytest

from user_helpers import EXAMPLES, load_example

DEMO = EXAMPLES / "demo.py"
ROW = re.compile(r"^\s+(IMF \d+|res)\s+(\d+\.\d) %\s+(\d+\.\d) Hz$", re.M)


def png_size(path):
    data = path.read_bytes()[:24]
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG file"
    return struct.unpack(">II", data[16:24])


def parse_report(stdout):
    count = re.search(r"^kEMD: (\d+) components \((\d+) IMFs \+ residue\)$", stdout, re.M)
    assert count, stdout
    rows = ROW.findall(stdout)
    return int(count.group(1)), int(count.group(2)), rows


@pytest.fixture(scope="module")
def demo():
    return load_example("demo")


@pytest.fixture(scope="module")
def headless_run(tmp_path_factory):
    out = tmp_path_factory.mktemp("demo") / "figure.png"
    # A private font cache: one made before a font was installed would hide it.
    env = dict(os.environ, MPLBACKEND="Agg",
               MPLCONFIGDIR=str(tmp_path_factory.mktemp("matplotlib")))
    env.pop("DISPLAY", None)
    proc = subprocess.run([sys.executable, str(DEMO), "--out", str(out)], capture_output=True,
                          text=True, env=env, timeout=180, stdin=subprocess.DEVNULL)
    return proc, out


def test_headless_run_prints_the_decomposition(headless_run):
    proc, _ = headless_run
    assert proc.returncode == 0, proc.stdout + proc.stderr
    count, imfs, rows = parse_report(proc.stdout)
    assert count >= 2 and imfs == count - 1
    names = [r[0] for r in rows]
    assert names == ["IMF %d" % k for k in range(1, count)] + ["res"]
    shares = [float(r[1]) for r in rows]
    # Rounded to 0.1 each, so the printed shares may miss 100 by count * 0.05.
    assert abs(sum(shares) - 100.0) <= 0.05 * count + 1e-9
    assert re.search(r"^\s+total\s+100\.0 %$", proc.stdout, re.M), proc.stdout


def test_example_signal_separates_into_its_ingredients(headless_run):
    """The point of the example: the two tones come out as the first two
    components, the chirp next, and the trend stays in the residue."""
    proc, _ = headless_run
    count, _, rows = parse_report(proc.stdout)
    peaks = [float(r[2]) for r in rows]
    assert count == 4, proc.stdout
    assert peaks[:2] == [20.0, 8.0]
    assert 1.0 <= peaks[2] <= 3.0
    assert peaks[3] == 0.0


def test_headless_run_saves_the_figure(headless_run, demo):
    proc, out = headless_run
    assert "saved: %s" % out in proc.stdout
    assert out.is_file()
    assert png_size(out) == (demo.FIGSIZE[0] * 100, demo.FIGSIZE[1] * 100)
    assert "non-interactive" not in proc.stderr


def test_headless_run_draws_chinese_text_when_a_cjk_face_exists(headless_run):
    proc, _ = headless_run
    assert re.search(r"^font: ", proc.stdout, re.M)
    if "font: neither SimHei nor another CJK face is installed" in proc.stdout:
        pytest.skip("no CJK font installed (e.g. apt-get install fonts-wqy-microhei)")
    # Matplotlib warns for every character that the chosen font lacks.
    assert "missing from font" not in proc.stderr, proc.stderr
    assert "findfont" not in proc.stderr, proc.stderr


def test_font_fallback_keeps_simhei_first(demo, monkeypatch):
    import matplotlib.pyplot as plt

    import modesift  # noqa: F401 - sets the SimHei preference

    monkeypatch.setitem(plt.rcParams, "font.sans-serif", ["SimHei"])
    monkeypatch.setattr(demo, "has_face", lambda name: False)
    monkeypatch.setattr(demo, "find_cjk_face", lambda: "Some CJK Face")
    message = demo.ensure_cjk_font()
    assert plt.rcParams["font.sans-serif"] == ["SimHei", "Some CJK Face"]
    assert "Some CJK Face" in message and "SimHei" in message

    monkeypatch.setitem(plt.rcParams, "font.sans-serif", ["SimHei"])
    monkeypatch.setattr(demo, "has_face", lambda name: name == "SimHei")
    demo.ensure_cjk_font()
    assert plt.rcParams["font.sans-serif"] == ["SimHei"]


def test_with_a_display_the_demo_shows_the_window_and_waits(display, tmp_path):
    out = tmp_path / "never.png"
    env = dict(os.environ, DISPLAY=display, MPLBACKEND="TkAgg")
    proc = subprocess.Popen([sys.executable, str(DEMO), "--out", str(out)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            env=env, stdin=subprocess.DEVNULL)
    try:
        window = ""
        deadline = time.monotonic() + 120
        while not window and time.monotonic() < deadline and proc.poll() is None:
            found = subprocess.run(["xdotool", "search", "--name", "^Figure 1$"],
                                   capture_output=True, text=True, env=env, timeout=30)
            window = found.stdout.split()[0] if found.stdout.split() else ""
            if not window:
                time.sleep(0.2)
        assert window, "no figure window appeared"
        time.sleep(0.5)
        assert proc.poll() is None, "the demo did not wait for the window"
        # Matplotlib closes a figure on the key q.
        subprocess.run(["xdotool", "windowfocus", "--sync", window, "key", "q"],
                       env=env, timeout=30, check=True)
        stdout, stderr = proc.communicate(timeout=60)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.communicate(timeout=30)
    assert proc.returncode == 0, stdout + stderr
    assert "showing the figure" in stdout and "close its window" in stdout
    assert "saved:" not in stdout and not out.exists()
