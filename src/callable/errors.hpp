// Raising the module's own errors from texts made at load.
#pragma once

#include <Python.h>

namespace modesift {

/// Raises `type` with the text `head + middle + tail`: a message of the
/// interpreter's own wording without formatting one at call time.
void raise_joined(PyObject *type, PyObject *head, PyObject *middle, PyObject *tail) noexcept;

}  // namespace modesift
