"""The texts of the companion's pictures, per language: Chinese as in the
module's own figures (the same words, byte for byte), or English."""
from . import _checks

LANGS = ("zh", "en")

TEXTS = {
    "zh": {
        "suptitle": "EMD分解", "signal": "原始数据", "component": "IMF %s", "residue": "res",
        "time": "时间(s)", "spectrum": "对应频谱", "frequency": "频率(Hz)",
        "hilbert": "希尔伯特谱", "amplitude": "幅值", "energy": "能量", "db": "%s(dB)",
    },
    "en": {
        "suptitle": "EMD decomposition", "signal": "Signal", "component": "IMF %s", "residue": "res",
        "time": "Time (s)", "spectrum": "Spectrum", "frequency": "Frequency (Hz)",
        "hilbert": "Hilbert spectrum", "amplitude": "Amplitude", "energy": "Energy", "db": "%s (dB)",
    },
}


def texts(lang):
    """The checked language's texts."""
    return TEXTS[_checks.choice(lang, "lang", LANGS)]


def settle_fonts(artists, lang):
    """Installed faces for every text of `artists`, whatever Matplotlib's
    settings ask for: with Chinese texts, a CJK face where those settings
    name none that is installed (so no "findfont" line, and no boxes where
    a face can draw them)."""
    from . import fonts

    return fonts.settle(artists, fonts.FIGURE_TEXT if lang == "zh" else "")
