"""The companion's pictures and fonts.use() where SimHei, which `import
modesift` asks for, is missing: every text drawn with an installed face,
Chinese ones with a CJK face, and no `findfont` line. Each case runs in a
fresh interpreter: Matplotlib says a face is missing only the first time it
looks for it in a process."""
import pytest

from modesift_tools import fonts

OPENING = """
import io, logging
import numpy as np
import matplotlib.pyplot as plt
from matplotlib import font_manager
from matplotlib.text import Text
import modesift
from modesift_tools import figures, fonts, hht
logging.basicConfig(level=logging.INFO)
t = np.arange(1, 1001) / 500
x = np.sin(2 * np.pi * 40 * t) + 0.8 * np.sin(2 * np.pi * 6 * t) + 0.3 * t
"""

CLOSING = """
fig.savefig(io.BytesIO(), format="png")
cjk = fonts.find_cjk_face()
for text in fig.findobj(Text):
    words = text.get_text()
    if cjk and any(ord(c) > 0x7F for c in words):
        path = font_manager.findfont(text.get_fontproperties())
        assert fonts.covers(path, words), (words, path)
print("drawn")
"""

CASES = {
    "decomposition, zh": 'fig = figures.decomposition(modesift.kEMD(x), 500, x)',
    "decomposition, en": 'fig = figures.decomposition(modesift.kEMD(x), 500, x, lang="en")',
    "plot_hilbert_spectrum, zh": 'fig = hht.plot_hilbert_spectrum(modesift.kEMD(x), 500).figure',
    "plot_hilbert_spectrum, en": 'fig = hht.plot_hilbert_spectrum(modesift.kEMD(x), 500, lang="en").figure',
    "fonts.use(), a figure of one's own": 'fonts.use()\nfig, ax = plt.subplots()\nax.plot(t, x)\n'
                                         'ax.set_title("原始数据")',
}


@pytest.fixture
def no_simhei():
    if fonts.has_face("SimHei"):
        pytest.skip("SimHei is installed")


@pytest.mark.parametrize("case", sorted(CASES))
def test_no_findfont_line_and_chinese_in_a_face_that_draws_it(python, no_simhei, case):
    proc = python(OPENING + CASES[case] + CLOSING, timeout=180)
    assert proc.returncode == 0 and proc.stdout == "drawn\n", proc.stderr[-3000:]
    assert "findfont" not in proc.stderr, proc.stderr[-3000:]


def test_without_use_a_figure_of_one_s_own_complains(python, no_simhei):
    """The fault use() is there for, so that the tests above mean something here."""
    proc = python(OPENING + 'fig, ax = plt.subplots()\nax.plot(t, x)\n' + CLOSING, timeout=180)
    assert proc.returncode == 0, proc.stderr[-3000:]
    assert "findfont: Generic family 'sans-serif' not found" in proc.stderr
