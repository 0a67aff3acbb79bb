"""The README's quick start, run as a newcomer would paste it: it ends
cleanly (no `findfont` line, and with a CJK face installed nothing at all on
stderr) on a machine without SimHei, and without its font line it does not."""
import ast
import re
import sys

import pytest

from user_helpers import ROOT, isolated_env, run

README = ROOT / "README.md"
FONT_LINE = re.compile(r'^plt\.rcParams\["font\.sans-serif"\] = \[.*?\]\n', re.M | re.S)


def quick_start():
    text = README.read_text(encoding="utf-8")
    section = text.split("\n## Quick start\n", 1)[1]
    return re.search(r"```python\n(.*?)```", section, re.S).group(1)


def listed_faces():
    line = FONT_LINE.search(quick_start()).group(0)
    return ast.literal_eval(line.split("=", 1)[1].strip())


def has_face(names, env):
    """Whether Matplotlib (in a fresh interpreter with env) knows one of names."""
    proc = run([sys.executable, "-c",
                "import sys; from matplotlib import font_manager as f; "
                "print(bool({e.name for e in f.fontManager.ttflist} & set(sys.argv[1:])))",
                *names], timeout=120, env=env)
    return proc.stdout.strip() == "True"


@pytest.fixture
def headless(tmp_path):
    # A private font cache: one made before a font was installed would hide it.
    return isolated_env(MPLBACKEND="Agg", MPLCONFIGDIR=str(tmp_path / "matplotlib"))


def test_quick_start_runs_cleanly_without_simhei(tmp_path, headless):
    if has_face(["SimHei"], headless):
        pytest.skip("SimHei is installed; the fallback line is not exercised")
    script = tmp_path / "quick_start.py"
    script.write_text(quick_start() + '\nplt.savefig("emd.png")\n', encoding="utf-8")
    proc = run([sys.executable, script], timeout=180, env=headless, cwd=tmp_path)
    assert re.fullmatch(r"\(\d+, 2000\)\n", proc.stdout), proc.stdout
    assert (tmp_path / "emd.png").is_file()
    assert "findfont" not in proc.stderr, proc.stderr
    cjk = [name for name in listed_faces() if name not in ("SimHei", "DejaVu Sans")]
    if not has_face(cjk, headless):
        pytest.skip("no CJK face of the quick start's list is installed, so the labels are "
                    "boxes (e.g. apt-get install fonts-wqy-microhei)")
    assert proc.stderr == ""


def test_without_its_font_line_the_quick_start_complains(tmp_path, headless):
    """The fault the font line is there for, so that the test above means
    something on this machine."""
    if has_face(["SimHei"], headless):
        pytest.skip("SimHei is installed")
    code, count = FONT_LINE.subn("", quick_start())
    assert count == 1
    code = code.replace('logging.getLogger("matplotlib.font_manager").setLevel(logging.ERROR)', "")
    script = tmp_path / "quick_start.py"
    script.write_text(code + '\nplt.savefig("emd.png")\n', encoding="utf-8")
    proc = run([sys.executable, script], timeout=180, env=headless, cwd=tmp_path)
    assert "findfont: Generic family 'sans-serif' not found" in proc.stderr
