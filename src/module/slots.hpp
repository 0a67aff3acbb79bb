// The two slots of multi-phase initialisation.
#pragma once

#include <Python.h>

namespace modesift {

/// Makes the module object, or hands back the one an earlier load made.
PyObject *create_module(PyObject *spec, PyModuleDef *definition) noexcept;

/// Runs the load sequence: constants, then the module-level statements.
int exec_module(PyObject *module) noexcept;

}  // namespace modesift
