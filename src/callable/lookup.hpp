// Module-level name lookup: the namespace, then the builtins, else NameError.
#pragma once

#include <Python.h>

#include "callable/compat.hpp"
#include "callable/ref.hpp"

namespace modesift {

/// Where a body finds its module-level names.
struct Scope {
    PyObject *globals;   // the module namespace
    PyObject *builtins;  // the builtins module, the fallback
};

/// One place in a body that reads a module-level name. Each place keeps its
/// own cache, so two uses of one name are two lookups: a key whose comparison
/// changes without the namespace changing is asked again at the second place.
class GlobalSite {
public:
    constexpr explicit GlobalSite(const Constant &name) noexcept : name_(&name) {}
    GlobalSite(const GlobalSite &) = delete;
    GlobalSite &operator=(const GlobalSite &) = delete;

    /// A new reference to the value, or null with the error set.
    PyObject *lookup(const Scope &scope) noexcept;

private:
    PyObject *from_builtins(PyObject *builtins) noexcept;
    /// Raises this place's NameError; always null.
    PyObject *missing() noexcept;

    const Constant *name_;  // interned, hash computed at load
    compat::NamespaceCache cache_;
};

/// Makes the few texts the lookup itself needs (-1 with an error set).
int make_lookup_texts() noexcept;

/// Raises NameError "name '%U' is not defined" for `name`.
void raise_name_error(PyObject *name) noexcept;

}  // namespace modesift
