// The module's own function type, one object per module function.
#pragma once

#include <Python.h>

#include "callable/record.hpp"

namespace modesift {

/// The type, made ready with the host on first use (null with an error set).
PyTypeObject *function_type() noexcept;

/// A new function object for `record`.
PyObject *make_function(const Record &record, PyObject *qualname, PyObject *module_name,
                        PyObject *globals, PyObject *code) noexcept;

}  // namespace modesift
