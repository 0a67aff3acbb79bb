// The computing functions: EMD decomposition and amplitude spectrum.
#pragma once

#include "callable/frame.hpp"

namespace modesift {

/// `kEMD(data)`: the IMF array that a fresh `EMD()` makes of the signal.
Ref kEMD(Frame &f, PyObject *data) noexcept;

/// `kFFT(data, fs)`: the one-sided amplitude spectrum and its frequency axis.
Ref kFFT(Frame &f, PyObject *data, PyObject *fs) noexcept;

}  // namespace modesift
