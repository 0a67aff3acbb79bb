"""Helpers shared by the user-facing tests: paths, loading the example
scripts, and running other programs in a clean environment."""
import importlib.util
import os
import subprocess
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
EXAMPLES = ROOT / "examples"


def load_example(name):
    """examples/<name>.py as a module (the examples are scripts, not a package)."""
    spec = importlib.util.spec_from_file_location("modesift_example_" + name,
                                                  EXAMPLES / (name + ".py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


# What an outer run may have set up for its own interpreter (a sanitizer
# preload, a module path override) and must not leak into an independent one.
_FOREIGN = ("PYTHONPATH", "PYTHONHOME", "PYTHONSTARTUP", "PYTHONMALLOC", "PYTHONUSERBASE",
            "LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "VIRTUAL_ENV",
            "__PYVENV_LAUNCHER__")


def isolated_env(**extra):
    env = {k: v for k, v in os.environ.items() if k not in _FOREIGN}
    env["PYTHONNOUSERSITE"] = "1"
    env.update(extra)
    return env


def run(cmd, *, timeout, env=None, cwd=None):
    """Runs cmd; a non-zero exit fails the test with the output."""
    proc = subprocess.run([str(c) for c in cmd], capture_output=True, text=True,
                          env=env, cwd=cwd, timeout=timeout)
    assert proc.returncode == 0, (
        "%s exited %d\n--- stdout\n%s\n--- stderr\n%s"
        % (" ".join(map(str, cmd)), proc.returncode, proc.stdout[-4000:], proc.stderr[-4000:]))
    return proc
