// Module-level name lookup: the namespace, then the builtins, else NameError.
#pragma once

#include <Python.h>

#include <cstdint>

#include "callable/ref.hpp"

namespace modesift {

/// One module-level name with the last outcome of its namespace lookup. Dict
/// version tags are unique across all dicts and change with every change of a
/// dict, so an outcome stays valid exactly while the tag is unchanged.
struct Global {
    const Constant *name;        // interned, hash precomputed
    std::uint64_t version = 0;   // 0 is never a dict's tag
    PyObject *value = nullptr;   // borrowed from the dict; null: absent from it
};

/// The names the bodies and the load sequence reach at run time.
struct ModuleNames {
    Global EMD, np, plt, kEMD, kFFT;
};
extern ModuleNames names;

/// A new reference to the value of `name`, or null with the error set.
PyObject *lookup_global(PyObject *globals, Global &name) noexcept;

}  // namespace modesift
