// The module's own function type, one object per module function.
#pragma once

#include <Python.h>

#include "callable/record.hpp"

namespace modesift {

/// The type, made ready with the host on first use (null with an error set).
PyTypeObject *function_type() noexcept;

/// A new function object for `record`, whose qualified name and code object
/// the load has made; `scope` gives its globals and the builtins it falls
/// back on.
PyObject *make_function(const Record &record, PyObject *module_name, const Scope &scope) noexcept;

}  // namespace modesift
