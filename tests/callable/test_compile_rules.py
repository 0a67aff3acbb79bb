"""The rules the compiler holds for the bodies: each one-liner that breaks a
rule must fail to compile with the rule's own message, and the same line
written the allowed way must compile (so a failure is the rule's, not the
fixture's). The records' limits are checked on a copy of the real table."""
import pathlib
import re
import shutil
import subprocess
import sysconfig

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
SRC = ROOT / "src"

pytestmark = pytest.mark.skipif(not SRC.is_dir(), reason="needs the source tree")

ORDER = "run in an unspecified order"
PRIVATE = "private within this context"

# A body file of its own: two named operands, a keyword tuple, and one place
# that reads a module-level name, declared as the bodies declare theirs.
PRELUDE = """
#include "callable/statements.hpp"

namespace modesift {
namespace {
namespace name {
constexpr char np[] = "np";
}
GlobalSite &np_at_1 = Global<name::np, 1>::site;
%(outside)s
}  // namespace

Ref body(Statements &s, PyObject *data, Obj keyword, Obj title) noexcept {
    Ref a = s.global(np_at_1);
    Method m = s.method(a, title);
    %(inside)s
    return a;
}

}  // namespace modesift
"""

# (what the line does, the line, where it goes, the message it must fail with or None)
CASES = [
    ("named operands", "Ref r = s.call(a, data);", "inside", None),
    ("two fresh results", "Ref r = s.call(s.global(np_at_1), s.attr(a, title));", "inside", ORDER),
    ("a named method, one fresh argument", "Ref r = s.call(m, s.attr(a, title));", "inside", None),
    ("a fresh method and a fresh argument", "Ref r = s.call(s.method(a, title), s.attr(a, title));", "inside", ORDER),
    ("call_kw, one fresh argument", "Ref r = s.call_kw(m, keyword, data, s.attr(a, title));", "inside", None),
    (
        "call_kw, fresh method and argument",
        "Ref r = s.call_kw(s.method(a, title), keyword, data, s.attr(a, title));",
        "inside",
        ORDER,
    ),
    ("call_kw, fresh callable and argument", "Ref r = s.call_kw(s.global(np_at_1), keyword, data, s.attr(a, title));",
     "inside", ORDER),
    ("a place read in a body", "Ref r = s.global(Global<name::np, 2>::site);", "inside", None),
    ("a place declared in a body", 'GlobalSite local{"np"}; Ref r = s.global(local);', "inside", PRIVATE),
    ("a static place in a body", 'static GlobalSite local{"np"}; Ref r = s.global(local);', "inside", PRIVATE),
    ("a place declared by hand outside", 'GlobalSite by_hand{"np"};', "outside", PRIVATE),
]


def compiler():
    cxx = shutil.which("g++") or shutil.which("c++")
    if not cxx:
        pytest.skip("no C++ compiler")
    return cxx


def compile_source(tmp_path, text, name="probe.cpp"):
    source = tmp_path / name
    source.write_text(text, encoding="utf-8")
    includes = {sysconfig.get_paths()["include"], sysconfig.get_paths()["platinclude"]}
    command = [compiler(), "-std=c++17", "-fsyntax-only", "-I", str(SRC)]
    command += [f"-I{path}" for path in sorted(includes)]
    # Any bounds that admit the running version: the gate is tested elsewhere.
    command += ["-DMODESIFT_PY_OLDEST_HEX=0", "-DMODESIFT_PY_BEYOND_HEX=0x7FFFFFFF", str(source)]
    return subprocess.run(command, capture_output=True, text=True, timeout=120)


@pytest.mark.parametrize("what, line, where, message", CASES, ids=[case[0] for case in CASES])
def test_a_body_line_compiles_only_by_the_rules(tmp_path, what, line, where, message):
    fills = {"inside": "", "outside": ""}
    fills[where] = line
    result = compile_source(tmp_path, PRELUDE % fills)
    if message is None:
        assert result.returncode == 0, result.stderr
    else:
        assert result.returncode != 0, f"{what} compiled"
        assert message in result.stderr, result.stderr


FUNCTIONS = SRC / "module" / "functions.cpp"


def limit(name):
    header = (SRC / "callable" / "traceback.hpp").read_text(encoding="utf-8")
    return int(re.search(rf"\b{name} = (\d+);", header).group(1))


def kemd_record(last_line=36, name="kEMD"):
    return f'{{"{name}", 19, {last_line},'


@pytest.mark.parametrize(
    "record, message",
    [
        (lambda: kemd_record(), None),
        (lambda: kemd_record(last_line=limit("max_line") - 1), None),
        (lambda: kemd_record(last_line=limit("max_line")), "reaches TracebackEntries::max_line"),
        # "modesift." + name and its NUL: one byte more than the buffer
        (lambda: kemd_record(name="k" * (limit("name_size") - len("modesift."))), "does not fit TracebackEntries::name_size"),
    ],
    ids=["as shipped", "last line below the limit", "last line at the limit", "name past the buffer"],
)
def test_the_records_fit_the_traceback_limits(tmp_path, record, message):
    shipped = FUNCTIONS.read_text(encoding="utf-8")
    assert kemd_record() in shipped, "kEMD's record is not where this test looks"
    result = compile_source(tmp_path, shipped.replace(kemd_record(), record(), 1), name="functions.cpp")
    if message is None:
        assert result.returncode == 0, result.stderr
    else:
        assert result.returncode != 0
        assert message in result.stderr, result.stderr
