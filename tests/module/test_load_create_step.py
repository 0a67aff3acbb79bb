"""The create step reads the ModuleSpec: which of its attributes become which
module attributes, and how missing ones are handled. The spec is a stand-in
object handed straight to the host's extension loader (_imp.create_dynamic),
so its attributes are under the test's control."""
import pytest

# The host itself reads `origin` to find the shared object before calling the
# create step, and only the create step reads `loader`; so an `origin` that
# disappears once `loader` has been read is missing for the create step alone.
SPEC_CLASS = """
import _imp, importlib.util
real = importlib.util.find_spec("modesift")
MISSING = object()
SAME = object()
reads = []

class Spec:
    def __init__(self, create_origin=SAME, **attrs):
        self._attrs = attrs
        self._create_origin = create_origin

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        reads.append(name)
        if name == "origin" and "loader" in reads and self._create_origin is not SAME:
            value = self._create_origin
        else:
            value = self._attrs.get(name, MISSING)
        if value is MISSING:
            raise AttributeError(name)
        if isinstance(value, BaseException):
            raise value
        return value
"""

# id, spec attributes (Python source), expected attributes after the load.
# In the expectations, "ABSENT" means the key is not in the module's dict.
CASES = [
    ("normal",
     "loader=real.loader, origin=real.origin, parent='', submodule_search_locations=None",
     {"__loader__": "LOADER", "__file__": "ORIGIN", "__package__": "", "__path__": "ABSENT"}),
    ("no-origin",
     "loader=real.loader, origin=real.origin, create_origin=MISSING, parent='',"
     " submodule_search_locations=None",
     {"__loader__": "LOADER", "__file__": "ABSENT", "__package__": ""}),
    ("origin-None-copied",
     "loader=real.loader, origin=real.origin, create_origin=None, parent='',"
     " submodule_search_locations=None",
     {"__file__": None}),
    ("None-values-copied",
     "loader=None, origin=real.origin, parent=None, submodule_search_locations=None",
     {"__loader__": None, "__package__": None, "__path__": "ABSENT"}),
    ("no-loader-no-parent-no-locations",
     "origin=real.origin",
     {"__loader__": None, "__package__": None, "__file__": "ORIGIN", "__path__": "ABSENT"}),
    ("search-locations-become-path",
     "loader=real.loader, origin=real.origin, parent='modesift',"
     " submodule_search_locations=['/nowhere']",
     {"__path__": ["/nowhere"], "__package__": "modesift"}),
]


@pytest.mark.parametrize("attrs, expected", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_create_step_copies_spec_attributes(child, attrs, expected):
    report = child(
        SPEC_CLASS
        + f"""
spec = Spec(name="modesift", {attrs})
mod = _imp.create_dynamic(spec)
d = mod.__dict__
def shown(key):
    if key not in d:
        return "ABSENT"
    value = d[key]
    if value is real.loader:
        return "LOADER"
    if value == real.origin:
        return "ORIGIN"
    return value
REPORT["before_exec"] = {{k: shown(k) for k in {sorted(expected)!r}}}
REPORT["name"] = mod.__name__
_imp.exec_dynamic(mod)
REPORT["after_exec"] = {{k: shown(k) for k in {sorted(expected)!r}}}
REPORT["registered"] = sys.modules.get("modesift") is mod
REPORT["works"] = works(mod)
"""
    )
    assert report["name"] == "modesift"
    assert report["before_exec"] == expected
    assert report["after_exec"] == expected
    assert report["registered"]
    assert report["works"] == [[2.0, 0.0], [0.0, 1.0]]


def test_create_step_reads_spec_attributes_in_order(child):
    report = child(
        SPEC_CLASS
        + """
spec = Spec(name="modesift", loader=real.loader, origin=real.origin, parent="",
            submodule_search_locations=None)
mod = _imp.create_dynamic(spec)
REPORT["reads"] = reads[reads.index("loader") - 1:]
"""
    )
    assert report["reads"] == ["name", "loader", "origin", "parent", "submodule_search_locations"]


def test_failing_spec_read_fails_the_create_step(child):
    report = child(
        SPEC_CLASS
        + """
spec = Spec(name="modesift", loader=real.loader, origin=real.origin,
            parent=KeyError("parent unreadable"), submodule_search_locations=None)
try:
    _imp.create_dynamic(spec)
except BaseException as e:
    REPORT["error"] = describe(e)
else:
    REPORT["error"] = None
REPORT["registered"] = "modesift" in sys.modules
# Nothing was held: an ordinary import afterwards loads normally.
mod, exc = attempt()
REPORT["retry_error"] = exc and describe(exc)
REPORT["works"] = mod is not None and works(mod)
"""
    )
    error = report["error"]
    assert error is not None
    assert (error["type"], error["message"]) == ("KeyError", "'parent unreadable'")
    assert not [e for e in error["entries"] if e["file"] == "modesift.py"]
    assert not report["registered"]
    assert report["retry_error"] is None
    assert report["works"] == [[2.0, 0.0], [0.0, 1.0]]


def test_existing_sys_modules_entry_is_left_alone(child):
    report = child(
        SPEC_CLASS
        + """
placeholder = object()
sys.modules["modesift"] = placeholder
spec = Spec(name="modesift", loader=real.loader, origin=real.origin, parent="",
            submodule_search_locations=None)
mod = _imp.create_dynamic(spec)
_imp.exec_dynamic(mod)
REPORT["kept"] = sys.modules["modesift"] is placeholder
REPORT["works"] = works(mod)
"""
    )
    assert report["kept"]
    assert report["works"] == [[2.0, 0.0], [0.0, 1.0]]
