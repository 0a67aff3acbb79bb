#!/usr/bin/env bash
# Redraw the pictures in docs/ from the demo signal (examples/demo.py):
#   docs/pEMD.png        the one-column figure of pEMD
#   docs/pEMDandFFT.png  the two-column figure of pEMDandFFT
#   docs/hilbert-spectrum.png  the Hilbert spectrum of its components
#                        (modesift_tools.hht.plot_hilbert_spectrum)
# Headless: Matplotlib's Agg backend, so nothing is shown and nothing waits.
# Uses the same figure size and font choice as the demo; for the Chinese
# labels a CJK face must be installed (e.g. apt-get install fonts-noto-cjk).
#   PYVERSION=3.13 tools/make-docs-images.sh   (or: make docs-images)
# The environment is $MODESIFT_VENV, else .venv/$PYVERSION.
set -euo pipefail

# shellcheck source=tools/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
VENV=$(modesift_current_venv)
PY=$VENV/bin/python
[[ -x "$PY" ]] || { echo "error: $PY not found; run 'make setup' first" >&2; exit 1; }

mkdir -p "$ROOT/docs"
MPLBACKEND=Agg "$PY" - "$ROOT" <<'PY'
import os
import sys
import warnings

root = sys.argv[1]
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(root, "examples"))

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt

import demo
import modesift
from modesift_tools import hht

if not (demo.has_face("SimHei") or demo.find_cjk_face()):
    sys.exit("[docs-images] error: no CJK font installed, the Chinese labels would be boxes "
             "(e.g. apt-get install fonts-noto-cjk, then delete Matplotlib's font cache)")
print("[docs-images]", demo.configure_figures())
t, x, parts = demo.example_signal()
for name, draw in [("pEMD", modesift.pEMD), ("pEMDandFFT", modesift.pEMDandFFT)]:
    with warnings.catch_warnings():
        warnings.filterwarnings("ignore", message=".*non-interactive, and thus cannot be shown")
        draw(x, demo.FS)
    path = os.path.join(root, "docs", name + ".png")
    # No version stamp in the file, so the pictures only change when the drawing does.
    plt.gcf().savefig(path, dpi=100, metadata={"Software": None})
    plt.close("all")
    print("[docs-images] wrote", os.path.relpath(path, root))

# The guide's Hilbert spectrum: the demo signal's components up to 30 Hz.
imf = modesift.kEMD(x)
fig, ax = plt.subplots(figsize=(10, 4.5))
hht.plot_hilbert_spectrum(imf, demo.FS, ax=ax, bins=120, fmax=30.0, cmap="magma")
path = os.path.join(root, "docs", "hilbert-spectrum.png")
fig.savefig(path, dpi=100, bbox_inches="tight", metadata={"Software": None})
plt.close("all")
print("[docs-images] wrote", os.path.relpath(path, root))
PY
