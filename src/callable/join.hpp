// One new str from three: what a message made of fixed parts and one
// varying part needs, in a single allocation.
#pragma once

#include <Python.h>

namespace modesift {

/// `head + middle + tail` as a new exact str (null with the error set).
/// `middle` may be a str subclass; `head` and `tail` are exact strs.
PyObject *joined(PyObject *head, PyObject *middle, PyObject *tail) noexcept;

}  // namespace modesift
