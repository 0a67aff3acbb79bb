"""`pip wheel .` builds a wheel that works on its own: installed into a fresh
virtual environment with the pinned dependencies, the module imports from
there (not from the build tree or the development environment) and computes."""
import json
import os
import sys
import zipfile
from pathlib import Path

import pytest

from user_helpers import ROOT, isolated_env, run

pytestmark = pytest.mark.slow

CHILD = r'''
import json, os, sys
import numpy as np
import modesift

n, fs, k0 = 64, 64.0, 5
t = np.arange(n) / fs
x = 1.5 * np.cos(2 * np.pi * k0 * t) + 0.25 * t
amp, fre = modesift.kFFT(x, fs)
imf = modesift.kEMD(x)
print(json.dumps({
    "prefix": sys.prefix,
    "module": os.path.realpath(modesift.__file__),
    "numpy": os.path.realpath(np.__file__),
    "amp_k0": float(amp[k0]), "fre_k0": float(fre[k0]), "bins": len(amp),
    "imf_shape": list(imf.shape),
    "imf_sum_error": float(np.max(np.abs(imf.sum(axis=0) - x))),
}))
'''


def base_interpreter():
    """The interpreter the development environment was made from."""
    version = "python%d.%d" % sys.version_info[:2]
    for path in (Path(sys.base_prefix, "bin", version), Path(sys.base_prefix, "bin", "python3"),
                 Path(sys.base_prefix, "python.exe")):
        if path.is_file():
            return path
    pytest.fail("no base interpreter found under " + sys.base_prefix)


@pytest.fixture(scope="module")
def wheel(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("wheel")
    bindir = os.path.dirname(sys.executable)
    # The development environment provides the build backend, cmake and ninja;
    # a private build tree keeps this build apart from the installed one.
    env = isolated_env(PATH=bindir + os.pathsep + os.environ.get("PATH", ""))
    run([sys.executable, "-m", "pip", "wheel", "--disable-pip-version-check", "--no-deps",
         "--no-build-isolation", "--config-settings=build-dir=" + str(tmp / "build"),
         "-w", tmp / "dist", ROOT], timeout=900, env=env, cwd=tmp)
    wheels = list((tmp / "dist").glob("modesift-*.whl"))
    assert len(wheels) == 1, wheels
    return wheels[0]


def test_wheel_holds_the_module_and_its_typing_files(wheel):
    with zipfile.ZipFile(wheel) as zf:
        names = set(zf.namelist())
    assert [n for n in names if n.startswith("modesift.cpython-39") and n.endswith(".so")]
    assert {"modesift.pyi", "modesift-stubs/__init__.pyi"} <= names
    # No marker at the top of site-packages, where it would belong to no package.
    assert not [n for n in names if n.endswith("py.typed")]
    # Nothing from the source tree or the build tree rides along.
    assert not [n for n in names if n.startswith(("src/", "build/", "tests/", "examples/"))]


def test_wheel_installs_and_works_in_a_fresh_environment(wheel, tmp_path):
    venv = tmp_path / "fresh"
    env = isolated_env()
    run([base_interpreter(), "-m", "venv", "--without-pip", venv], timeout=300, env=env)
    python = venv / "bin" / "python"
    # The development environment's pip installs into the fresh one; the
    # dependencies come from the index (or pip's cache) at the pinned versions.
    pip = [sys.executable, "-m", "pip", "--python", python, "--disable-pip-version-check"]
    run(pip + ["install", "--only-binary=:all:", "-c", ROOT / "constraints.txt", wheel],
        timeout=900, env=env, cwd=tmp_path)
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
    assert report["imf_shape"][0] >= 1 and report["imf_shape"][1] == 64
    assert report["imf_sum_error"] < 1e-9

    site = Path(report["module"]).parent
    assert (site / "modesift-stubs" / "__init__.pyi").is_file()
    assert (site / "modesift.pyi").is_file() and not (site / "py.typed").exists()
