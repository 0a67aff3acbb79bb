"""Loads repeated many times in one process: every import after the first
hands back the held module, every failed load starts afresh, and neither
moves a reference count of what the load holds. Each case runs in a child
(the `child` fixture), so a load that frees what it still uses fails the
test with the child's exit status instead of ending the test run."""
import pytest

ROUNDS = 200

# What a load holds on to, read in the child: a count that moves by one per
# load frees the object after as many loads as it had references.
COUNTS = """
import builtins
def counts():
    held = sys.modules.get("modesift")
    return {"builtins": sys.getrefcount(builtins),
            "module": held is not None and sys.getrefcount(held)}
"""


def test_reimport_after_del_hands_back_the_held_module_every_time(child):
    report = child(COUNTS + f"""
import gc
import modesift as first
del sys.modules["modesift"]
import modesift
gc.collect()
before = counts()
same = True
for _ in range({ROUNDS}):
    del sys.modules["modesift"]
    import modesift
    same = same and modesift is first
gc.collect()
REPORT["same"] = same
REPORT["counts"] = [before, counts()]
REPORT["works"] = works(modesift)
""")
    assert report["same"]
    before, after = report["counts"]
    assert after == before
    assert report["works"] == [[2.0, 0.0], [0.0, 1.0]]


@pytest.mark.parametrize("refusal", [
    'sys.modules["PyEMD"] = None',
    'import builtins; del builtins.enumerate',
], ids=["PyEMD-refused", "enumerate-missing"])
def test_failed_loads_leave_the_counts_alone(child, refusal):
    # Each failed load takes the builtins module again at its first
    # statement; a take without its reference releases one of the host's.
    report = child(COUNTS + f"""
import builtins, gc
saved_enumerate = builtins.enumerate
saved_pyemd = sys.modules.get("PyEMD")
{refusal}
mod, exc = attempt()
REPORT["error"] = exc and type(exc).__name__
del exc
gc.collect()
before = counts()
failed = 0
for _ in range({ROUNDS}):
    mod, exc = attempt()
    failed += exc is not None
    del exc
gc.collect()
REPORT["failed"] = failed
REPORT["counts"] = [before, counts()]
builtins.enumerate = saved_enumerate
if saved_pyemd is None:
    sys.modules.pop("PyEMD", None)
else:
    sys.modules["PyEMD"] = saved_pyemd
mod, exc = attempt()
REPORT["works"] = exc is None and works(mod)
""")
    assert report["error"] is not None
    assert report["failed"] == ROUNDS
    before, after = report["counts"]
    assert after == before
    assert report["works"] == [[2.0, 0.0], [0.0, 1.0]]
