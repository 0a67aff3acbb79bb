"""An installed face for the Chinese labels.

The extension points Matplotlib at "SimHei", which few machines outside
Windows have; without it every text logs a `findfont` line, and without a
CJK face the Chinese labels are empty boxes. These helpers find installed
faces that can draw them; only `use()` changes Matplotlib's settings, for
figures of your own (the companion's pictures name their faces themselves).

Examples
--------
>>> import matplotlib.pyplot as plt
>>> import modesift
>>> from modesift_tools import fonts
>>> face = fonts.use()          # None where no CJK face is installed
>>> plt.rcParams["font.sans-serif"][-1]
'DejaVu Sans'
"""
import functools
import logging

# Free or bundled faces that cover simplified Chinese, most common first, as
# Matplotlib names them (see `fc-list :lang=zh family` on Linux).
CJK_FACES = [
    "Microsoft YaHei", "Noto Sans CJK SC", "Noto Sans SC", "Source Han Sans SC",
    "Source Han Sans CN", "WenQuanYi Micro Hei", "WenQuanYi Zen Hei",
    "PingFang SC", "Hiragino Sans GB", "Heiti SC", "Heiti TC", "STHeiti",
    "Songti SC", "Arial Unicode MS", "Droid Sans Fallback", "AR PL UMing CN",
    "AR PL UKai CN", "Noto Sans CJK JP", "Noto Sans CJK TC", "SimSun", "KaiTi",
    "FangSong",
]

# Every Chinese character that the module's figures and the companion's draw.
FIGURE_TEXT = "EMD分解原始数据对应频谱时间(s)频率(Hz)希尔伯特谱幅值能量"


def has_face(name):
    """Whether Matplotlib knows a face of this name."""
    from matplotlib import font_manager

    return any(f.name == name for f in font_manager.fontManager.ttflist)


@functools.lru_cache(maxsize=None)
def _charmap(path):
    from matplotlib.ft2font import FT2Font

    try:
        return frozenset(FT2Font(path).get_charmap())
    except (OSError, RuntimeError, ValueError):
        return frozenset()


def covers(path, text):
    """Whether the font file at `path` has a glyph for every non-ASCII
    character of `text`."""
    charmap = _charmap(path)
    return all(ord(c) in charmap for c in text if ord(c) > 0x7F)


def find_cjk_face(text=FIGURE_TEXT):
    """The name of an installed face that can draw `text`, or None. Known
    faces first; otherwise any installed font whose character map covers
    the text."""
    from matplotlib import font_manager

    installed = {}
    for entry in font_manager.fontManager.ttflist:
        installed.setdefault(entry.name, entry.fname)
    for name in CJK_FACES:
        if name in installed and covers(installed[name], text):
            return name
    for name, path in sorted(installed.items()):
        if covers(path, text):
            return name
    return None


def default_face_path():
    """The file of the face that Matplotlib's current settings pick for
    plain text, found without its "not found" messages."""
    from matplotlib import font_manager

    logger = logging.getLogger("matplotlib.font_manager")
    level = logger.level
    logger.setLevel(logging.ERROR)
    try:
        return font_manager.findfont(font_manager.FontProperties())
    finally:
        logger.setLevel(level)


def family_for(text):
    """What a text artist needs as `fontfamily` to draw `text`: None when the
    current settings already pick a face that can, else an installed face
    that can (None when there is none: the text then shows as boxes)."""
    if covers(default_face_path(), text):
        return None
    return find_cjk_face(text)


GENERIC = ("sans-serif", "serif", "monospace", "cursive", "fantasy")
# Matplotlib's own face, always installed: it ends every list, for what the
# faces before it lack.
BUNDLED = "DejaVu Sans"


def families(text=FIGURE_TEXT):
    """Installed faces for a text artist's `fontfamily`, so that `text`
    draws and no face is "not found": the faces Matplotlib's settings ask
    for that are installed (SimHei, after `import modesift`, where it is),
    an installed CJK face first if none of those can draw `text`, and
    DejaVu Sans last."""
    import matplotlib

    asked = []
    for name in matplotlib.rcParams["font.family"]:
        asked += matplotlib.rcParams["font." + name] if name in GENERIC else [name]
    from matplotlib import font_manager

    files = {}
    for entry in font_manager.fontManager.ttflist:
        files.setdefault(entry.name, entry.fname)
    found = list(dict.fromkeys(name for name in asked if name in files))
    if any(ord(c) > 0x7F for c in text) and not any(covers(files[name], text) for name in found):
        face = find_cjk_face(text)
        if face is not None:
            found.insert(0, face)
    return [name for name in found if name != BUNDLED] + [BUNDLED]


def use():
    """Set Matplotlib's settings for figures of your own, the module's
    included: SimHei where it is installed, else an installed CJK face, then
    DejaVu Sans, so that Chinese labels draw and no `findfont` line is
    printed. Call it after `import modesift` (which sets SimHei) and before
    the first figure. Returns the CJK face used, or None where none is
    installed (Chinese labels are then boxes: docs/fonts.md)."""
    import matplotlib

    face = "SimHei" if has_face("SimHei") else find_cjk_face()
    matplotlib.rcParams["font.family"] = ["sans-serif"]
    matplotlib.rcParams["font.sans-serif"] = ([face] if face else []) + [BUNDLED]
    return face


def settle(artists, text=FIGURE_TEXT):
    """Every text of `artists` (axes and figures) given installed faces
    (`families(text)`), tick labels still to come included."""
    from matplotlib.axes import Axes
    from matplotlib.text import Text

    names = families(text)
    for artist in artists:
        for item in artist.findobj(Text):
            item.set_fontfamily(names)
        if isinstance(artist, Axes):
            artist.tick_params(labelfontfamily=names)
    return names
