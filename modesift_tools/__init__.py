"""Companions of the `modesift` extension module.

The extension's four functions stay exactly as they are; what goes beyond
them lives here, one module per job:

- `modesift_tools.hht`: the Hilbert-Huang analysis of kEMD's components
  (instantaneous amplitude and frequency, the Hilbert and marginal spectra,
  and the picture of the Hilbert spectrum).
- `modesift_tools.figures`: the module's figures drawn into a figure of
  your own and returned, never shown.
- `modesift_tools.fonts`: an installed face for the Chinese labels.
- `modesift_tools.batch`: many signals on a pool of worker processes or a
  Dask cluster, every result or an exception.

Unlike the extension, these functions check their input first and say
plainly what is wrong, follow NumPy's and Matplotlib's conventions
(`ax=`, returning artists) and never block.
"""

from importlib import metadata as _metadata

__all__ = ["batch", "figures", "fonts", "hht"]

try:
    # The installed modesift's, as Dask up to 2024.8 reads a package's
    # version (from its module) when batch checks a cluster.
    __version__ = _metadata.version("modesift")
except _metadata.PackageNotFoundError:  # run from a checkout that is not installed
    __version__ = None
