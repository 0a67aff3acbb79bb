"""The texts of the companion's pictures, per language: Chinese as in the
module's own figures (the same words, byte for byte), or English."""
from . import _checks

LANGS = ("zh", "en")

TEXTS = {
    "zh": {
        "suptitle": "EMD分解", "signal": "原始数据", "component": "IMF %s", "residue": "res",
        "time": "时间(s)", "spectrum": "对应频谱", "frequency": "频率(Hz)",
        "hilbert": "希尔伯特谱", "amplitude": "幅值", "energy": "能量",
    },
    "en": {
        "suptitle": "EMD decomposition", "signal": "Signal", "component": "IMF %s", "residue": "res",
        "time": "Time (s)", "spectrum": "Spectrum", "frequency": "Frequency (Hz)",
        "hilbert": "Hilbert spectrum", "amplitude": "Amplitude", "energy": "Energy",
    },
}


def texts(lang):
    """The checked language's texts."""
    return TEXTS[_checks.choice(lang, "lang", LANGS)]


def font(lang, words):
    """Keywords for the text artists: an installed CJK face where the
    current font cannot draw the Chinese `words`, else none."""
    if lang != "zh":
        return {}
    from . import fonts

    face = fonts.family_for("".join(words))
    return {} if face is None else {"fontfamily": face}
