"""The typing files (stubs/modesift.pyi, py.typed) against the module: they
are installed, mypy uses them for a script that imports the module, they
describe the runtime objects, and inspect.signature and help() read well."""
import ast
import inspect
import os
import re
import subprocess
import sys
import sysconfig
import textwrap

import pytest

import modesift
from user_helpers import ROOT, run

STUB = ROOT / "stubs" / "modesift.pyi"
FUNCTIONS = ["kEMD", "kFFT", "pEMD", "pEMDandFFT"]
SIGNATURES = {"kEMD": "(data)", "kFFT": "(data, fs)", "pEMD": "(data, FsOrT)",
              "pEMDandFFT": "(data, FsOrT)"}


def stub_tree():
    return ast.parse(STUB.read_text(encoding="utf-8"))


def stub_functions():
    return {node.name: node for node in stub_tree().body if isinstance(node, ast.FunctionDef)}


def stub_public_names():
    names = set()
    for node in stub_tree().body:
        if isinstance(node, ast.FunctionDef):
            names.add(node.name)
        elif isinstance(node, ast.Assign):
            names.update(t.id for t in node.targets if isinstance(t, ast.Name))
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            names.add(node.target.id)
        elif isinstance(node, ast.ImportFrom):
            # Only `from m import x as x` re-exports x from a stub.
            names.update(a.asname for a in node.names if a.asname == a.name)
    return {n for n in names if not n.startswith("_")}


def mypy(tmp_path, *args):
    """mypy on the running interpreter's environment, from an empty directory
    so that only installed typing information is found."""
    cmd = [sys.executable, "-m", "mypy", "--python-executable", sys.executable,
           "--cache-dir", str(tmp_path / ".mypy_cache"), "--no-error-summary",
           "--show-error-codes", "--hide-error-context", "--no-color-output", *args]
    return subprocess.run(cmd, capture_output=True, text=True, cwd=tmp_path, timeout=300,
                          env=dict(os.environ, MYPYPATH=""))


# ---- installed files -------------------------------------------------------

@pytest.mark.parametrize("installed", ["modesift.pyi", "py.typed", "modesift-stubs/__init__.pyi"])
def test_typing_files_are_installed_beside_the_extension(installed):
    site = sysconfig.get_paths()["platlib"]
    assert any(n.startswith("modesift.") and (n.endswith(".so") or n.endswith(".pyd"))
               for n in os.listdir(site)), "modesift is not installed in " + site
    path = os.path.join(site, installed)
    assert os.path.isfile(path), path + " is missing (reinstall the module)"
    if installed.endswith(".pyi"):
        with open(path, encoding="utf-8") as f:
            assert f.read() == STUB.read_text(encoding="utf-8"), (
                path + " is out of date with stubs/modesift.pyi (reinstall the module)")


# ---- mypy ------------------------------------------------------------------

# How mypy spells an array type is NumPy's business and changes between its
# releases (NumPy 2 adds the shape type): the expected types are named by
# the reference lines marked `# REF: name`, whose declared types are the
# ones the stubs promise.
USE = '''\
import numpy as np
import numpy.typing as npt
import modesift
from modesift import kEMD, kFFT, pEMD, pEMDandFFT

f64: npt.NDArray[np.float64]
c128: npt.NDArray[np.complex128]
reveal_type(f64)  # REF: f64
reveal_type(c128)  # REF: c128
x = np.sin(np.linspace(0.0, 10.0, 200))
reveal_type(kEMD(x))  # R: f64
reveal_type(kEMD([1.0, 2.0, 3.0, 2.0]))  # R: f64
amp, fre = kFFT(x, 200)
reveal_type(amp)  # R: f64
reveal_type(kFFT(data=x, fs=200.0)[1])  # R: f64
reveal_type(pEMD(x, 200))  # R: f64
reveal_type(pEMDandFFT(x, FsOrT=np.arange(1, 201) / 200))  # R: f64
reveal_type(modesift.np.fft.fft(x))  # R: c128
reveal_type(modesift.plt.rcParams)  # R: matplotlib.RcParams

kEMD(data=x)  # E: call-arg
kEMD(x, 200)  # E: call-arg
kFFT(x)  # E: call-arg
kFFT(x, fs="200")  # E: arg-type
pEMD(x, 200, 3)  # E: call-arg
pEMDandFFT(x, fs=200)  # E: call-arg
label: str = kFFT(x, 1)[0]  # E: assignment
modesift.kfft  # E: attr-defined
'''


def test_mypy_uses_the_stubs_for_a_script_that_imports_the_module(tmp_path):
    script = tmp_path / "use_modesift.py"
    script.write_text(USE)
    proc = mypy(tmp_path, script.name)
    assert proc.returncode in (0, 1), proc.stdout + proc.stderr  # 2: mypy itself failed

    expected_reveals, expected_errors, references = {}, set(), {}
    for number, line in enumerate(USE.splitlines(), 1):
        if "# REF: " in line:
            references[number] = line.split("# REF: ")[1]
            expected_reveals[number] = ""
        elif "# R: " in line:
            expected_reveals[number] = line.split("# R: ")[1]
        elif "# E: " in line:
            expected_errors.add((number, line.split("# E: ")[1]))

    reveals, errors = {}, set()
    for line in proc.stdout.splitlines():
        m = re.match(r"use_modesift\.py:(\d+): note: Revealed type is \"(.*)\"$", line)
        if m:
            reveals[int(m.group(1))] = m.group(2)
            continue
        m = re.match(r"use_modesift\.py:(\d+): error: .*\[([a-z-]+)\]$", line)
        if m:
            errors.add((int(m.group(1)), m.group(2)))
        elif ": error:" in line:
            errors.add((line, "unexpected"))
    # An expectation may be a prefix: the library's own types are its business.
    assert reveals.keys() == expected_reveals.keys(), proc.stdout
    named = {name: reveals[number] for number, name in references.items()}
    assert named["f64"].startswith("numpy.ndarray["), named
    for number, expected in expected_reveals.items():
        expected = named.get(expected, expected)
        assert reveals[number].startswith(expected), (number, reveals[number])
    assert errors == expected_errors, proc.stdout


def test_stubtest_finds_stub_and_runtime_in_agreement(tmp_path):
    # The runtime code objects do not record that kEMD's parameter is
    # positional-only (its binding refuses keywords; checked below), so the
    # `/` of the stub is the one difference stubtest may report.
    allowlist = tmp_path / "allowlist.txt"
    allowlist.write_text("modesift.kEMD\n")
    proc = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "modesift", "--allowlist", str(allowlist),
         "--mypy-config-file", os.devnull],
        capture_output=True, text=True, cwd=tmp_path, timeout=300,
        env=dict(os.environ, MPLBACKEND="Agg", MYPYPATH=""))
    assert proc.returncode == 0, proc.stdout + proc.stderr


# ---- the stub source against the runtime objects ---------------------------

def test_stub_declares_exactly_the_public_names_of_the_module():
    runtime = {n for n in vars(modesift) if not n.startswith("_")}
    assert stub_public_names() == runtime


@pytest.mark.parametrize("name", FUNCTIONS)
def test_stub_parameters_match_the_runtime_function(name):
    node = stub_functions()[name]
    code = getattr(modesift, name).__code__
    runtime = list(code.co_varnames[:code.co_argcount])
    stub_positional_only = [a.arg for a in node.args.posonlyargs]
    stub_either = [a.arg for a in node.args.args]
    assert stub_positional_only + stub_either == runtime
    assert not node.args.kwonlyargs and not node.args.vararg and not node.args.kwarg
    assert all(d is None for d in node.args.defaults) and not node.args.defaults
    if stub_positional_only:
        # `/` in the stub is right only if the binding refuses keywords.
        with pytest.raises(TypeError, match=r"takes no keyword arguments"):
            getattr(modesift, name)(**{stub_positional_only[0]: [1.0, 2.0]})


@pytest.mark.parametrize("name", FUNCTIONS)
def test_stub_docstring_is_the_runtime_docstring(name):
    stub_doc = ast.get_docstring(stub_functions()[name], clean=True)
    assert stub_doc == inspect.cleandoc(getattr(modesift, name).__doc__)


# ---- inspect.signature and help() ------------------------------------------

@pytest.mark.parametrize("name", FUNCTIONS)
def test_signature_names_the_parameters(name):
    func = getattr(modesift, name)
    sig = inspect.signature(func)
    assert str(sig) == SIGNATURES[name]
    assert all(p.default is p.empty and p.annotation is p.empty for p in sig.parameters.values())
    # The documented call forms bind.
    args = [[1.0, 2.0, 3.0], 10][:len(sig.parameters)]
    sig.bind(*args)
    if name != "kEMD":
        sig.bind(**dict(zip(sig.parameters, args)))


HELP = '''
import sys
import modesift
help(getattr(modesift, sys.argv[1]) if len(sys.argv) > 1 else modesift)
'''


def help_text(*name):
    proc = run([sys.executable, "-c", HELP, *name], timeout=120,
               env=dict(os.environ, MPLBACKEND="Agg", PYTHONIOENCODING="utf-8", PAGER="cat",
                        TERM="dumb"))
    return proc.stdout


@pytest.mark.parametrize("name", FUNCTIONS)
def test_help_on_a_function_shows_its_call_form_and_chinese_docstring(name):
    text = help_text(name)
    lines = text.splitlines()
    # pydoc names the kind of object by its type for anything that is not a
    # Python function; the call form follows on its own line.
    assert lines[0].startswith("Help on ") and lines[0].endswith(" in module modesift:")
    assert lines[2] == name + SIGNATURES[name]
    doc = inspect.cleandoc(getattr(modesift, name).__doc__)
    assert textwrap.indent(doc, "    ") in text.replace("    \n", "\n")
    assert "用于计算" in text


def test_help_on_the_module_lists_the_four_functions():
    text = help_text()
    assert text.startswith("Help on module modesift:")
    functions = text.split("\nFUNCTIONS\n", 1)[1].split("\nDATA\n", 1)[0]
    listed = re.findall(r"^    (\w+)\((.*)\)$", functions, re.M)
    assert listed == [(n, SIGNATURES[n][1:-1]) for n in FUNCTIONS]
