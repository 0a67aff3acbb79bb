"""The typing files (stubs/modesift.pyi) against the module: they are
installed (without a py.typed marker), mypy uses them for a script that
imports the module and reports there the calls that fail at run time, they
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

def installed_site():
    site = sysconfig.get_paths()["platlib"]
    assert any(n.startswith("modesift.") and (n.endswith(".so") or n.endswith(".pyd"))
               for n in os.listdir(site)), "modesift is not installed in " + site
    return site


@pytest.mark.parametrize("installed", ["modesift.pyi", "modesift-stubs/__init__.pyi"])
def test_typing_files_are_installed_beside_the_extension(installed):
    path = os.path.join(installed_site(), installed)
    assert os.path.isfile(path), path + " is missing (reinstall the module)"
    with open(path, encoding="utf-8") as f:
        assert f.read() == STUB.read_text(encoding="utf-8"), (
            path + " is out of date with stubs/modesift.pyi (reinstall the module)")


def test_no_py_typed_marker_is_installed():
    # At the top of site-packages it would mark no package and could clash
    # with another distribution's file; the complete stub-only package needs
    # none (PEP 561).
    site = installed_site()
    assert not os.path.exists(os.path.join(site, "py.typed"))
    assert os.listdir(os.path.join(site, "modesift-stubs")) == ["__init__.pyi"]


# ---- mypy ------------------------------------------------------------------

USE = '''\
from typing import Any

import numpy as np
import numpy.typing as npt
import modesift
from modesift import kEMD, kFFT, pEMD, pEMDandFFT

# How this NumPy spells the array types the stubs promise.
f64: npt.NDArray[np.float64] = np.zeros(1)
reveal_type(f64)  # REF: f64
x = np.sin(np.linspace(0.0, 10.0, 200))
t = np.arange(1, 201) / 200
loaded: Any = x
reveal_type(kEMD(x))  # R: f64
amp, fre = kFFT(x, 200)
reveal_type(amp)  # R: f64
reveal_type(kFFT(data=x, fs=200.0)[1])  # R: f64
reveal_type(pEMD(x, 200))  # R: f64
reveal_type(pEMDandFFT(x, FsOrT=t))  # R: f64
reveal_type(modesift.np.fft.fft(x))  # R: numpy.ndarray[
reveal_type(modesift.plt.rcParams)  # R: matplotlib.RcParams

# Calls that work at run time.
kEMD(np.asarray([1.0, 2.0, 3.0, 2.0]))
kEMD(np.arange(50))
kEMD(x.astype(np.float32))
kEMD(loaded)
kFFT([1.0, 2.0, 3.0, 2.0], 4)
kFFT(x, np.float32(200))
kFFT(x, np.int64(200))
kFFT(fs=200, data=x)
pEMD(x, 200.0)
pEMD(x, np.float64(200))
pEMD(x, True)
pEMD(x, FsOrT=t)
pEMD(x, list(t))
pEMDandFFT(x, 200)
pEMDandFFT(x, tuple(t))
pEMDandFFT(data=x, FsOrT=np.float64(200))

# Calls that fail at run time.
kEMD([1.0, 2.0, 3.0, 2.0])  # E: arg-type
pEMD([1.0, 2.0, 3.0], 200)  # E: arg-type
pEMD(x, np.float32(200))  # E: arg-type
pEMDandFFT(x, np.float32(200))  # E: arg-type
pEMD(x, np.int64(200))  # E: arg-type
pEMDandFFT(x, np.int64(200))  # E: arg-type
pEMD(x, "200")  # E: arg-type
pEMDandFFT(x, "200")  # E: arg-type
kFFT(x, "200")  # E: arg-type
kFFT(x, fs="200")  # E: arg-type
kFFT(200, x)  # E: arg-type
kEMD(data=x)  # E: call-arg
kEMD(x, 200)  # E: call-arg
kFFT(x)  # E: call-arg
kFFT(x, Fs=200)  # E: call-arg
pEMD(x, 200, 3)  # E: call-arg
pEMDandFFT(x, fs=200)  # E: call-arg

# Mistakes only a checker sees.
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
    # The array types are compared with NumPy's own spelling of them, which
    # changes between NumPy 1.x and 2.x.
    assert reveals.keys() == expected_reveals.keys(), proc.stdout
    named = {name: reveals[number] for number, name in references.items()}
    assert named["f64"].startswith("numpy.ndarray["), named
    for number, expected in expected_reveals.items():
        expected = named.get(expected, expected)
        assert reveals[number].startswith(expected), (number, reveals[number])
    assert errors == expected_errors, proc.stdout


def use_section(title):
    """The statements of one section of USE, with their line numbers."""
    lines = USE.splitlines()
    start = lines.index("# " + title) + 1
    end = next((i for i in range(start, len(lines)) if not lines[i].strip()), len(lines))
    return [(number, line.split("  # ")[0]) for number, line in enumerate(lines[start:end], start + 1)]


@pytest.mark.filterwarnings("ignore:np.find_common_type:DeprecationWarning")  # PyEMD, int input
def test_the_calls_the_stubs_accept_work_and_those_they_reject_fail():
    """The mypy expectations above are about run time: each accepted call
    returns, each rejected one raises (the module's own behaviour, unchanged)."""
    setup = USE.split("\n# Calls that work at run time.\n")[0]
    space = {}
    exec(compile(setup.replace("reveal_type", "(lambda value: value)"), "use_modesift.py", "exec"),
         space)
    for number, statement in use_section("Calls that work at run time."):
        exec(statement, space)
    for number, statement in use_section("Calls that fail at run time."):
        with pytest.raises(Exception):
            exec(statement, space)
            pytest.fail("line %d ran: %s" % (number, statement))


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
