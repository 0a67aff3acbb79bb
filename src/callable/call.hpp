// Outgoing calls: through the host's recursion guard, by the fastest path
// whose outcome, errors included, equals the tuple-and-dict protocol's.
#pragma once

#include <Python.h>

#include <cstddef>

namespace modesift {

/// Calls `callable` with `nargs` positional arguments, followed in `args` by
/// the values of the keywords named in `kwnames` (a tuple of str, or null for
/// none). `args[-1]` must be writable scratch space: a bound method puts its
/// object there.
PyObject *call_vector(PyObject *callable, PyObject **args, std::size_t nargs,
                      PyObject *kwnames = nullptr) noexcept;

/// The same, for arguments that start at the first slot of their array.
PyObject *call_vector_at_start(PyObject *callable, PyObject **args, std::size_t nargs,
                               PyObject *kwnames = nullptr) noexcept;

/// Calls `callable` with a tuple of positional arguments and an optional dict
/// of keyword arguments.
PyObject *call_tuple(PyObject *callable, PyObject *args, PyObject *kwargs) noexcept;

}  // namespace modesift
