"""On an interpreter the sources do not support, the build stops while CMake
configures, with one line naming the supported versions, before any compiler
runs (instead of pages of compiler errors). The supported versions are the
lines of python-versions.txt, which the gate reads."""
import os
import shutil
import subprocess
import sys

import pytest

from user_helpers import ROOT, isolated_env

pytestmark = pytest.mark.slow

def supported_versions(path):
    return [ln.strip() for ln in path.read_text().splitlines()
            if ln.strip() and not ln.startswith("#")]


SUPPORTED = supported_versions(ROOT / "python-versions.txt")
OLDEST_MINOR = int(SUPPORTED[0].split(".")[1])


def find_cpython(version):
    """A CPython `version` interpreter that runs here, found as the tools find
    one (tools/find-python.sh), or None."""
    # Without PYTHON, which would pin the answer to the interpreter under test.
    env = {k: v for k, v in os.environ.items() if k != "PYTHON"}
    proc = subprocess.run(["bash", ROOT / "tools" / "find-python.sh", version],
                          capture_output=True, text=True, env=env, timeout=120)
    path = proc.stdout.strip()
    # "sid-chroot:..." runs only inside the chroot.
    if proc.returncode != 0 or not path or path.startswith("sid-chroot:"):
        return None
    return path


def configure(source, python, build):
    bindir = os.path.dirname(sys.executable)
    return subprocess.run(
        [os.path.join(bindir, "cmake"), "-S", source, "-B", build, "-G", "Ninja",
         "-DCMAKE_MAKE_PROGRAM=" + os.path.join(bindir, "ninja"), "-DPython_EXECUTABLE=" + python],
        capture_output=True, text=True, timeout=300, env=isolated_env())


def assert_stops_at_once(proc, supported, version, build):
    assert proc.returncode != 0
    prefix = "modesift builds on CPython %s, not " % ", ".join(supported)
    lines = [ln.strip() for ln in proc.stderr.splitlines() if ln.strip()]
    ours = [ln for ln in lines if ln.startswith(prefix)]
    assert len(ours) == 1, proc.stderr
    assert ours[0][len(prefix):].startswith(version + "."), ours[0]
    # The error is the only one: CMake names where it stopped, then the line.
    assert [ln for ln in lines if "Error" in ln] == [lines[lines.index(ours[0]) - 1]], proc.stderr
    # Nothing was generated, so nothing could have been compiled.
    assert not (build / "build.ninja").exists()


def test_configure_stops_at_once_on_an_older_version(tmp_path):
    """A real interpreter one version older than the list (3.8 today)."""
    version = "3.%d" % (OLDEST_MINOR - 1)
    python = find_cpython(version)
    if python is None:
        pytest.skip(f"no CPython {version} on this machine")
    build = tmp_path / "build"
    assert_stops_at_once(configure(ROOT, python, build), SUPPORTED, version, build)


def test_configure_reads_the_list(tmp_path):
    """This interpreter struck from a copy of the list: the gate stops it, and
    names the copy's versions (the gate comes before the sources are read)."""
    version = "%d.%d" % sys.version_info[:2]
    source = tmp_path / "source"
    source.mkdir()
    shutil.copy(ROOT / "CMakeLists.txt", source)
    listed = [v for v in SUPPORTED if v != version]
    (source / "python-versions.txt").write_text("# a copy without this version\n"
                                                + "".join(v + "\n" for v in listed))
    build = tmp_path / "build"
    assert_stops_at_once(configure(source, sys.executable, build), listed, version, build)
