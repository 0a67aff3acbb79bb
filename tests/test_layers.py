"""The folders of src/ are layers (docs/architecture.md): each file includes
only its own folder and the folders below it, so no include runs back up.
The engine (src/sift) stands apart from the module, with no Python in it;
its binding (src/sift_binding) is the one place that knows both."""
import re
from pathlib import Path

import pytest

SRC = Path(__file__).resolve().parents[1] / "src"

# What a file of each folder may include: a folder, or one file of it.
MAY_INCLUDE = {
    "callable": {"callable"},
    "tables": {"tables", "callable/ref.hpp"},
    "analysis": {"analysis", "tables", "callable"},
    "figures": {"figures", "tables", "callable"},
    "module": {"module", "analysis", "figures", "tables", "callable"},
    "sift": {"sift"},
    "sift_binding": {"sift_binding", "sift"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


def includes(path):
    return INCLUDE.findall(path.read_text(encoding="utf-8"))


def test_every_folder_has_its_layer():
    folders = {p.name for p in SRC.iterdir() if p.is_dir()}
    assert folders == set(MAY_INCLUDE), "a folder of src/ without its row in MAY_INCLUDE"


@pytest.mark.parametrize("folder", sorted(MAY_INCLUDE))
def test_includes_stay_in_their_layer(folder):
    allowed = MAY_INCLUDE[folder]
    wrong = [
        "%s: %s" % (path.relative_to(SRC), name)
        for path in sorted((SRC / folder).rglob("*"))
        if path.suffix in (".hpp", ".cpp", ".h")
        for name in includes(path)
        if name not in allowed and name.split("/")[0] not in allowed
    ]
    assert not wrong, "includes running up a layer (or not named from src/): %s" % wrong


def test_the_engine_has_no_python_in_it():
    python = re.compile(r"#\s*include\s*<Python\.h>|\bPy(_|Object|[A-Z][a-z]+_)\w*")
    found = ["%s: %s" % (path.relative_to(SRC), m.group(0))
             for path in sorted((SRC / "sift").rglob("*")) if path.suffix in (".hpp", ".cpp")
             for m in python.finditer(path.read_text(encoding="utf-8"))]
    assert not found, "the engine names Python: %s" % found
