// The drawing functions: stacked figures of a signal and its components.
#pragma once

#include "callable/statements.hpp"

namespace modesift {

/// `pEMD(data, FsOrT)`: the signal and its components in one column.
Ref pEMD(Statements &s, PyObject *data, PyObject *FsOrT) noexcept;

/// `pEMDandFFT(data, FsOrT)`: the same beside a column of their spectra.
Ref pEMDandFFT(Statements &s, PyObject *data, PyObject *FsOrT) noexcept;

}  // namespace modesift
