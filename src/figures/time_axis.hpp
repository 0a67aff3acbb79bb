// The time axis rule: how FsOrT becomes the time vector and the sampling rate.
#pragma once

#include "callable/statements.hpp"

namespace modesift {

/// The number test: the object's own type is int, float or a subclass of one.
inline bool is_rate(PyObject *FsOrT) noexcept { return PyLong_Check(FsOrT) || PyFloat_Check(FsOrT); }

/// `t`: for a rate, `np.arange(1/FsOrT, (len(data)+1)/FsOrT, 1/FsOrT)` cut to
/// one entry per sample, `np` read at `np_site`; otherwise `FsOrT` itself.
Ref time_axis(Statements &s, GlobalSite &np_site, PyObject *data, PyObject *FsOrT, bool rate) noexcept;

/// `fs`: for a rate, `FsOrT` itself; otherwise `1/(t[1] - t[0])`.
Ref sampling_rate(Statements &s, PyObject *FsOrT, Obj t, bool rate) noexcept;

}  // namespace modesift
