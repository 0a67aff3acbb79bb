"""modesift demo: decompose a built-in example signal and draw it.

The example signal is what EMD is for: two steady tones (20 Hz and 8 Hz), a
chirp whose frequency rises from 1 Hz to 3 Hz, and a slow linear trend, 2 s
sampled at 200 Hz. EMD takes it apart into one component per ingredient,
highest frequency first, the trend ending up in the residue.

The demo
  1. decomposes the signal with kEMD and prints the number of components,
     each component's share of the energy and its peak frequency (from kFFT);
  2. draws the two-column figure of pEMDandFFT. Where a display exists the
     window is shown and the demo ends when you close it; on a machine without
     one (or with MPLBACKEND=Agg) the figure is saved to a PNG file instead and
     the demo never waits.

The module points Matplotlib at the font "SimHei" for its Chinese labels. When
no face of that name is installed, the demo (not the module) adds another
installed CJK face after the import, so that its picture reads properly, and
says which.

Usage:  python examples/demo.py [--out PNG]      (or: make demo)
"""
import argparse
import os
import sys
import warnings

import numpy as np

from modesift_tools.fonts import find_cjk_face, has_face

# Where the figure goes when it cannot be shown: build/demo/ of this checkout.
DEFAULT_OUT = os.path.join(
    os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
    "build", "demo", "pEMDandFFT.png")

FS = 200          # sampling rate, Hz
DURATION = 2.0    # seconds
FIGSIZE = (10, 7)  # inches; the module leaves the size to Matplotlib's rcParams


def example_signal(fs=FS, duration=DURATION):
    """Returns (t, x, parts): the time axis the module's figures use for this
    rate (1/fs, 2/fs, ... one entry per sample), the signal, and its
    ingredients by name."""
    n = int(round(fs * duration))
    t = np.arange(1, n + 1) / fs
    parts = {
        "20 Hz tone": 0.5 * np.sin(2 * np.pi * 20 * t),
        "8 Hz tone": 1.0 * np.sin(2 * np.pi * 8 * t),
        # Instantaneous frequency 1 + t Hz: 1 Hz at the start, 3 Hz at 2 s.
        "chirp 1-3 Hz": 1.2 * np.sin(2 * np.pi * (t + 0.5 * t ** 2)),
        "slow trend": 0.6 * t - 0.5,
    }
    return t, sum(parts.values()), parts


def component_names(count):
    """The row labels of the figures: IMF 1 ... IMF count-1, then res."""
    return ["IMF %d" % k for k in range(1, count)] + ["res"]


def energy_shares(imf):
    """Each component's share of the summed component energies, in percent
    (the shares add up to 100)."""
    energy = np.sum(np.asarray(imf, dtype=float) ** 2, axis=1)
    return 100.0 * energy / energy.sum()


def peak_frequencies(modesift, imf, fs):
    """The frequency of the largest bin of each component's spectrum."""
    peaks = []
    for row in imf:
        amp, fre = modesift.kFFT(row, fs)
        peaks.append(float(fre[int(np.argmax(amp))]))
    return peaks


def ensure_cjk_font():
    """Leaves the module's font setting alone when SimHei is installed;
    otherwise puts an installed CJK face after it. Returns a line for the user
    describing what was done."""
    import matplotlib.pyplot as plt

    if has_face("SimHei"):
        return "font: SimHei is installed; the Chinese labels use it."
    face = find_cjk_face()
    if face is None:
        return ("font: neither SimHei nor another CJK face is installed; the "
                "Chinese labels will show as empty boxes (docs/fonts.md tells how "
                "to add one).")
    # SimHei stays first, so the picture switches to it once it is installed.
    plt.rcParams["font.sans-serif"] = ["SimHei", face]
    return ("font: SimHei is not installed; the demo draws the Chinese labels "
            "with %r instead." % face)


def backend_is_interactive():
    import matplotlib
    import matplotlib.pyplot as plt

    name = plt.get_backend().lower()
    try:
        from matplotlib.backends import BackendFilter, backend_registry

        interactive = backend_registry.list_builtin(BackendFilter.INTERACTIVE)
    except ImportError:  # Matplotlib before 3.9
        interactive = [b.lower() for b in matplotlib.rcsetup.interactive_bk]
    return name in interactive


def configure_figures():
    """Figure settings the demo and the documentation pictures share."""
    import matplotlib.pyplot as plt

    plt.rcParams["figure.figsize"] = FIGSIZE
    return ensure_cjk_font()


def report(shares, peaks, out=sys.stdout):
    count = len(shares)
    print("kEMD: %d components (%d IMFs + residue)" % (count, count - 1), file=out)
    print("  %-9s %13s %15s" % ("component", "energy share", "peak frequency"), file=out)
    for name, share, peak in zip(component_names(count), shares, peaks):
        print("  %-9s %11.1f %% %12.1f Hz" % (name, share, peak), file=out)
    print("  %-9s %11.1f %%" % ("total", float(np.sum(shares))), file=out)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", default=DEFAULT_OUT, metavar="PNG",
                        help="where to save the figure when it cannot be shown "
                             "(default: %(default)s)")
    args = parser.parse_args(argv)

    import matplotlib.pyplot as plt

    import modesift

    t, x, parts = example_signal()
    print("modesift demo: %s; %.1f s at %d Hz (%d samples)"
          % (" + ".join(parts), DURATION, FS, len(x)))
    print(configure_figures())

    imf = modesift.kEMD(x)
    report(energy_shares(imf), peak_frequencies(modesift, imf, FS))

    interactive = backend_is_interactive()
    if interactive:
        print("pEMDandFFT: showing the figure (backend %s); close its window to finish."
              % plt.get_backend())
    else:
        print("pEMDandFFT: no display (backend %s); the figure is saved instead."
              % plt.get_backend())
    with warnings.catch_warnings():
        # Expected without a display: the figure is saved below instead.
        warnings.filterwarnings("ignore", message=".*non-interactive, and thus cannot be shown")
        modesift.pEMDandFFT(x, FS)

    # A shown figure is gone once its window is closed; whatever is still open
    # could not be shown.
    if plt.get_fignums():
        out = os.path.abspath(args.out)
        os.makedirs(os.path.dirname(out), exist_ok=True)
        plt.gcf().savefig(out, dpi=100)
        plt.close("all")
        print("saved: %s" % out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
