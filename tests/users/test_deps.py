"""tools/deps.py, which tells the set-up what to install, reads
pyproject.toml with tomllib from 3.11 and with its own small reader before:
both must give the same requirements, or 3.9 and 3.10 would silently miss
some."""
import importlib.util
import sys

import pytest

from user_helpers import ROOT

pytestmark = pytest.mark.skipif(sys.version_info < (3, 11), reason="compares with tomllib (3.11 on)")

# The layouts TOML allows for these arrays that pyproject.toml may come to
# use: one line, a quoted key, comments, trailing commas, "]" and "#" and an
# escaped quote inside strings.
TRICKY_EXTRAS = '''
"dask" = ["dask", "distributed[all]"]  # one line
spare = [
  "a[b]; python_version < \\"3.10\\"",  # a marker
  "c#d",
  "e",  ]
'''


def load_deps():
    spec = importlib.util.spec_from_file_location("modesift_tools_deps", ROOT / "tools" / "deps.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def test_own_reader_agrees_with_tomllib(tmp_path):
    import tomllib

    deps = load_deps()
    real = ROOT / "pyproject.toml"
    text = real.read_text()
    start = text.index("dask = [")
    tricky = tmp_path / "pyproject.toml"
    tricky.write_text(text[:start] + TRICKY_EXTRAS + text[text.index("]", start) + 1:])
    for path in (real, tricky):
        with open(path, "rb") as f:
            data = tomllib.load(f)
        own = deps.read_string_arrays(path)
        assert deps.requirements(own) == deps.requirements(data), path
        assert own["project"]["optional-dependencies"] == data["project"]["optional-dependencies"]
    assert data["project"]["optional-dependencies"]["spare"][0] == 'a[b]; python_version < "3.10"'
