// Argument binding of the two calling forms.
#pragma once

#include <Python.h>

#include "callable/record.hpp"

namespace modesift {

/// Binds `kEMD(data)`: false with the refusal raised.
bool bind_one_argument(const Record &record, PyObject *args, PyObject *kwargs, Ref &data) noexcept;

/// Binds `f(first, second)` by position or by name: false with the refusal raised.
bool bind_two_parameters(const Record &record, PyObject *args, PyObject *kwargs, Ref (&bound)[2]) noexcept;

}  // namespace modesift
