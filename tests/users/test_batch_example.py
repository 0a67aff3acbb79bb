"""examples/batch.py: the example runs as its docstring says, checks every
result against the serial call (a short list is not identical), and shows
a progress bar only on a terminal; the guide's Dask block runs as pasted
and sets what local_cluster sets."""
import ast
import os
import re
import struct
import subprocess
import sys
import time

import numpy as np
import pytest

from modesift_tools import batch as batch_module
from user_helpers import EXAMPLES, ROOT, isolated_env, load_example, run


@pytest.fixture(scope="module")
def batch():
    return load_example("batch")


def test_a_short_list_is_not_identical(batch):
    a, b = np.arange(3.0), np.arange(4.0)
    assert batch.identical([a, b], [a, b])
    assert not batch.identical([a], [a, b])
    assert not batch.identical([a, a], [a, b])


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
    assert "6/6" not in proc.stderr  # no progress bar where stderr is not a terminal


@pytest.mark.parametrize("quiet", [False, True])
def test_progress_shows_on_a_terminal_unless_quiet(quiet, tmp_path):
    """Done/total, rate and time left on stderr when it is a terminal."""
    pty = pytest.importorskip("pty", reason="no pseudo-terminals on this platform")
    pytest.importorskip("tqdm", reason="tqdm is not installed")
    import fcntl
    import termios
    primary, secondary = pty.openpty()
    try:
        # A terminal of 0 columns would leave no room for the bar.
        fcntl.ioctl(secondary, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 100, 0, 0))
        proc = subprocess.Popen([sys.executable, str(EXAMPLES / "batch.py"), "--count", "6",
                                 "--length", "300", "--workers", "2"] + ["--quiet"] * quiet,
                                stdout=subprocess.PIPE, stderr=secondary, stdin=subprocess.DEVNULL,
                                cwd=tmp_path, env=dict(os.environ, MPLBACKEND="Agg"))
        os.close(secondary)
        secondary = None
        shown = b""
        deadline = time.monotonic() + 300
        while time.monotonic() < deadline:
            try:
                chunk = os.read(primary, 4096)
            except OSError:  # the other end closed
                break
            if not chunk:
                break
            shown += chunk
        assert proc.wait(timeout=max(1, deadline - time.monotonic())) == 0
        proc.stdout.close()
    finally:
        os.close(primary)
        if secondary is not None:
            os.close(secondary)
    text = shown.decode("utf-8", "replace")
    if quiet:
        assert text == ""
    else:
        # The bar's last state: all done, the rate, no time left.
        assert re.search(r"6/6 \[[0-9:]+<00:00, +[0-9.]+signal/s\]", text), text


def guide_dask_block():
    text = (ROOT / "docs" / "guides.md").read_text(encoding="utf-8")
    return next(block for block in text.split("```python\n")[1:]
                if "WORKER_SETTINGS" in block).split("```", 1)[0]


def test_the_guide_gives_the_workers_local_cluster_s_settings():
    """The settings the guide explains are the ones local_cluster uses."""
    assign = next(node for node in ast.parse(guide_dask_block()).body
                  if isinstance(node, ast.Assign) and node.targets[0].id == "WORKER_SETTINGS")
    assert ast.literal_eval(assign.value) == batch_module.WORKER_SETTINGS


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
