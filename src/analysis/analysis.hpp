// The computing functions: EMD decomposition and amplitude spectrum.
#pragma once

#include "callable/statements.hpp"

namespace modesift {

/// `kEMD(data)`: the IMF array that a fresh `EMD()` makes of the signal.
Ref kEMD(Statements &s, PyObject *data) noexcept;

/// `kFFT(data, fs)`: the one-sided amplitude spectrum and its frequency axis.
Ref kFFT(Statements &s, PyObject *data, PyObject *fs) noexcept;

}  // namespace modesift
