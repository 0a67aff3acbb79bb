"""A test that hangs is stopped and named, and the others still run: the
suite's pytest-timeout settings (pyproject.toml), with a short limit."""
import subprocess
import sys

from user_helpers import ROOT, isolated_env

HANGS = '''
import threading
import time


def test_waits_for_ever():
    threading.Event().wait()


def test_sleeps_for_ever():
    time.sleep(10 ** 6)


def test_after_them():
    pass
'''


def test_a_hung_test_fails_by_name_and_the_run_goes_on(tmp_path):
    (tmp_path / "test_hangs.py").write_text(HANGS)
    proc = subprocess.run(
        [sys.executable, "-m", "pytest", "-c", ROOT / "pyproject.toml", "--rootdir", tmp_path,
         "-p", "no:cacheprovider", "-ra", "-o", "timeout=2", tmp_path / "test_hangs.py"],
        capture_output=True, text=True, cwd=tmp_path, env=isolated_env(), timeout=120)
    assert proc.returncode == 1, proc.stdout[-3000:] + proc.stderr[-3000:]
    for name in ("test_waits_for_ever", "test_sleeps_for_ever"):
        assert "FAILED test_hangs.py::%s - Failed: Timeout (>2.0s)" % name in proc.stdout, \
            proc.stdout[-3000:]
    assert "2 failed, 1 passed" in proc.stdout, proc.stdout[-3000:]
