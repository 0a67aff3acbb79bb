"""The wheel of this interpreter's version, built and repaired to a manylinux
tag as `make wheels` does (tools/build-wheel.sh), works on its own: installed
into a fresh virtual environment of the same version with that version's
pinned dependencies, the module imports from there (not from the build tree
or the development environment), all four functions compute and draw, the
engine gives kEMD's rows, and the `modesift` program runs."""
import json
import os
import re
import sys
import tarfile
import zipfile
from pathlib import Path

import pytest

from user_helpers import ROOT, isolated_env, run

pytestmark = pytest.mark.slow

VERSION = "%d.%d" % sys.version_info[:2]
ABI = "cp%d%d" % sys.version_info[:2]

CHILD = r'''
import json, os, sys, warnings
import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt
import numpy as np
import modesift
import modesift_tools.hht as hht
from modesift_tools import sift

n, fs, k0 = 64, 64.0, 5
t = np.arange(n) / fs
x = 1.5 * np.cos(2 * np.pi * k0 * t) + 0.25 * t
amp, fre = modesift.kFFT(x, fs)
imf = modesift.kEMD(x)
with warnings.catch_warnings():
    # Agg cannot show a window: the blocking display returns at once.
    warnings.filterwarnings("ignore", message=".*non-interactive, and thus cannot be shown")
    one = modesift.pEMD(x, fs)
    one_axes = len(plt.gcf().axes)
    two = modesift.pEMDandFFT(x, t)
    two_axes = len(plt.gcf().axes)
_, tone_frequency = hht.instantaneous(np.cos(2 * np.pi * 8 * t), fs)
print(json.dumps({
    "prefix": sys.prefix,
    "module": os.path.realpath(modesift.__file__),
    "numpy": os.path.realpath(np.__file__),
    "amp_k0": float(amp[k0]), "fre_k0": float(fre[k0]), "bins": len(amp),
    "imf_shape": list(imf.shape),
    "imf_sum_error": float(np.max(np.abs(imf.sum(axis=0) - x))),
    "drawn_rows": [one.shape[0], two.shape[0]],
    "axes": [one_axes, two_axes],
    "figures": len(plt.get_fignums()),
    "companion": os.path.realpath(hht.__file__),
    "tone_frequency": float(np.median(tone_frequency)),
    "engine": os.path.realpath(sift._sift.__file__),
    "engine_is_kemd": sift.emd(x).tobytes() == imf.tobytes(),
}))
'''


def base_interpreter():
    """The interpreter the development environment was made from."""
    version = "python" + VERSION
    for path in (Path(sys.base_prefix, "bin", version), Path(sys.base_prefix, "bin", "python3"),
                 Path(sys.base_prefix, "python.exe")):
        if path.is_file():
            return path
    pytest.fail("no base interpreter found under " + sys.base_prefix)


@pytest.fixture(scope="module")
def wheel(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("wheel")
    # The development environment provides the build backend, cmake, ninja and
    # auditwheel; a private build tree keeps this build apart from the installed one.
    env = isolated_env(MODESIFT_VENV=sys.prefix, PYVERSION=VERSION,
                       MODESIFT_WHEEL_BUILD_DIR=str(tmp / "build"))
    run(["bash", ROOT / "tools" / "build-wheel.sh", tmp / "dist"], timeout=900, env=env, cwd=ROOT)
    wheels = list((tmp / "dist").glob("modesift-*.whl"))
    assert len(wheels) == 1, wheels
    return wheels[0]


def test_wheel_is_tagged_for_this_version_and_manylinux(wheel):
    name, version, python, abi, platform = wheel.name[:-len(".whl")].split("-")
    assert (name, version) == ("modesift", "0.1.0")
    assert (python, abi) == (ABI, ABI)
    # Installable wherever glibc is 2.28 or newer: manylinux1, 2010 and 2014
    # stand for 2_5, 2_12 and 2_17.
    glibc = {"manylinux1": 5, "manylinux2010": 12, "manylinux2014": 17}
    for tag in platform.split("."):
        legacy = re.fullmatch(r"(manylinux1|manylinux2010|manylinux2014)_x86_64", tag)
        modern = re.fullmatch(r"manylinux_2_(\d+)_x86_64", tag)
        assert legacy or modern, platform
        assert (glibc[legacy.group(1)] if legacy else int(modern.group(1))) <= 28, platform


def test_wheel_holds_the_module_and_its_typing_files(wheel):
    with zipfile.ZipFile(wheel) as zf:
        names = set(zf.namelist())
    for module in ("modesift.", "modesift_tools/_sift."):
        assert [n for n in names if n.startswith(module + ABI.replace("cp", "cpython-")) and n.endswith(".so")]
    assert {"modesift.pyi", "modesift-stubs/__init__.pyi"} <= names
    companion = {p.relative_to(ROOT).as_posix() for p in (ROOT / "modesift_tools").glob("*.py")}
    assert {"modesift_tools/__init__.py", "modesift_tools/hht.py"} <= companion <= names
    # No marker at the top of site-packages, where it would belong to no package.
    assert not [n for n in names if n.endswith("py.typed")]
    # Nothing from the source tree or the build tree rides along, and the
    # repair vendored no shared library.
    assert not [n for n in names if n.startswith(("src/", "build/", "tests/", "examples/"))]
    assert not [n for n in names if ".libs/" in n]


def test_wheel_installs_and_works_in_a_fresh_environment(wheel, tmp_path):
    venv = tmp_path / "fresh"
    env = isolated_env()
    run([base_interpreter(), "-m", "venv", "--without-pip", venv], timeout=300, env=env)
    python = venv / "bin" / "python"
    # The development environment's pip installs into the fresh one; the
    # dependencies come from the index (or pip's cache) at this version's pins.
    pip = [sys.executable, "-m", "pip", "--python", python, "--disable-pip-version-check"]
    run(pip + ["install", "--only-binary=:all:", "-c", ROOT / "constraints" / (VERSION + ".txt"),
               wheel], timeout=900, env=env, cwd=tmp_path)
    run(pip + ["check"], timeout=300, env=env, cwd=tmp_path)

    proc = run([python, "-c", CHILD], timeout=300, cwd=tmp_path,
               env=isolated_env(MPLBACKEND="Agg"))
    report = json.loads(proc.stdout.strip().splitlines()[-1])
    fresh = os.path.realpath(venv)
    assert os.path.realpath(report["prefix"]) == fresh
    assert report["module"].startswith(fresh + os.sep), report["module"]
    assert report["numpy"].startswith(fresh + os.sep), report["numpy"]
    assert report["bins"] == 32 and report["fre_k0"] == 5.0
    assert abs(report["amp_k0"] - 1.5) < 0.05
    rows = report["imf_shape"][0]
    assert rows >= 1 and report["imf_shape"][1] == 64
    assert report["imf_sum_error"] < 1e-9
    # Both drawing functions decomposed the same signal and drew their grids:
    # one column, then two, of a row per component plus the signal's.
    assert report["drawn_rows"] == [rows, rows]
    assert report["axes"] == [rows + 1, 2 * (rows + 1)]
    assert report["figures"] == 2
    assert report["companion"].startswith(fresh + os.sep), report["companion"]
    assert abs(report["tone_frequency"] - 8.0) < 1e-9
    assert report["engine"].startswith(fresh + os.sep) and report["engine_is_kemd"], report["engine"]

    # The wheel's console script, in the fresh environment's bin/.
    proc = run([venv / "bin" / "modesift", "--version"], timeout=120, cwd=tmp_path, env=isolated_env())
    assert proc.stdout == "modesift 0.1.0\n"

    site = Path(report["module"]).parent
    assert (site / "modesift-stubs" / "__init__.pyi").is_file()
    assert (site / "modesift.pyi").is_file() and not (site / "py.typed").exists()


def test_the_sdist_builds_a_wheel_with_the_module_and_the_companion(tmp_path):
    """What `pip install .` and a source distribution give: both packages."""
    build = ("import sys; from scikit_build_core import build; "
             "print(build.build_sdist(sys.argv[1]))")
    env = isolated_env(MODESIFT_VENV=sys.prefix, PYVERSION=VERSION)
    name = run([sys.executable, "-c", build, tmp_path], timeout=300, env=env,
               cwd=ROOT).stdout.strip().splitlines()[-1]
    sdist = tmp_path / name
    with tarfile.open(sdist) as tf:
        members = {m.split("/", 1)[1] for m in tf.getnames() if "/" in m}
    assert {"modesift_tools/__init__.py", "modesift_tools/hht.py", "src/module/load.cpp", "src/sift/emd.cpp",
            "src/sift_binding/module.cpp", "CMakeLists.txt", "python-versions.txt"} <= members
    assert not [m for m in members if m.startswith((".venv/", "build/"))]
    run([sys.executable, "-m", "pip", "wheel", "--no-build-isolation", "--no-deps",
         "--config-settings=build-dir=" + str(tmp_path / "build"), "-w", tmp_path / "dist", sdist],
        timeout=900, env=env, cwd=tmp_path)
    wheels = list((tmp_path / "dist").glob("modesift-*.whl"))
    assert len(wheels) == 1, wheels
    with zipfile.ZipFile(wheels[0]) as zf:
        names = set(zf.namelist())
    assert {"modesift_tools/__init__.py", "modesift_tools/hht.py"} <= names
    assert [n for n in names if n.startswith("modesift.") and n.endswith(".so")]
    assert [n for n in names if n.startswith("modesift_tools/_sift.") and n.endswith(".so")]
