"""On an interpreter the sources do not support, the build stops while CMake
configures, with one line naming the supported versions, before any compiler
runs (instead of pages of compiler errors)."""
import os
import shutil
import subprocess
import sys

import pytest

from user_helpers import ROOT, isolated_env

pytestmark = pytest.mark.slow

SUPPORTED = "modesift builds on CPython 3.9, 3.10, 3.11, 3.12, 3.13, not "


def find_cpython(version):
    """A CPython `version` interpreter on PATH or under pyenv, or None."""
    candidates = [shutil.which("python" + version)]
    pyenv = shutil.which("pyenv") or os.path.expanduser("~/.pyenv/bin/pyenv")
    if os.access(pyenv, os.X_OK):
        proc = subprocess.run([pyenv, "prefix", version], capture_output=True, text=True)
        if proc.returncode == 0 and proc.stdout.strip():
            candidates.append(os.path.join(proc.stdout.strip().splitlines()[0], "bin",
                                           "python" + version))
    for path in filter(None, candidates):
        try:
            out = subprocess.run([path, "-c", "import sys; print('%d.%d' % sys.version_info[:2])"],
                                 capture_output=True, text=True, timeout=60).stdout.strip()
        except OSError:
            continue
        if out == version:
            return path
    return None


@pytest.mark.parametrize("version", ["3.8", "3.14"])
def test_configure_stops_at_once_on_an_unsupported_version(version, tmp_path):
    python = find_cpython(version)
    if python is None:
        pytest.skip(f"no CPython {version} on this machine")
    bindir = os.path.dirname(sys.executable)
    proc = subprocess.run(
        [os.path.join(bindir, "cmake"), "-S", ROOT, "-B", tmp_path / "build", "-G", "Ninja",
         "-DCMAKE_MAKE_PROGRAM=" + os.path.join(bindir, "ninja"), "-DPython_EXECUTABLE=" + python],
        capture_output=True, text=True, timeout=300, env=isolated_env())
    assert proc.returncode != 0
    lines = [ln.strip() for ln in proc.stderr.splitlines() if ln.strip()]
    ours = [ln for ln in lines if ln.startswith(SUPPORTED)]
    assert len(ours) == 1, proc.stderr
    assert ours[0][len(SUPPORTED):].startswith(version + "."), ours[0]
    # The error is the only one: CMake names where it stopped, then the line.
    assert [ln for ln in lines if "Error" in ln] == [lines[lines.index(ours[0]) - 1]], proc.stderr
    # Nothing was generated, so nothing could have been compiled.
    assert not (tmp_path / "build" / "build.ninja").exists()
