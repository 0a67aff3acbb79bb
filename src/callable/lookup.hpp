// Module-level name lookup: the namespace, then the builtins, else NameError.
#pragma once

#include <Python.h>

#include <cstdint>

#include "callable/compat.hpp"
#include "callable/ref.hpp"

namespace modesift {

/// Where a body finds its module-level names.
struct Scope {
    PyObject *globals;   // the module namespace
    PyObject *builtins;  // the builtins module, the fallback
};

/// The last outcome of one place's namespace lookup, valid while the
/// namespace's stamp stays what it was. A stamp only ever moves on, so an
/// outcome kept under a stamp the lookup itself made stale (a key comparison
/// that changed the dict) is never used again: no second reading is needed.
class NamespaceCache {
public:
    /// The value of `name` in `dict` (borrowed), or null: absent, or the
    /// lookup raised (then the error is set, and nothing is kept).
    PyObject *find(PyObject *dict, PyObject *name) noexcept {
        const std::uint64_t stamp = compat::namespace_stamp(dict);
        if (stamp && stamp == stamp_) return value_;
        PyObject *value = PyDict_GetItemWithError(dict, name);
        if (stamp && !PyErr_Occurred()) {
            stamp_ = stamp;
            value_ = value;
        }
        return value;
    }

private:
    std::uint64_t stamp_ = 0;    // 0 is never current
    PyObject *value_ = nullptr;  // borrowed from the dict; null: absent from it
};

/// One place in a body that reads a module-level name. Each place keeps its
/// own cache, so two uses of one name are two lookups: a key whose comparison
/// changes without the namespace changing is asked again at the second place.
/// A body names its place as `Global<name::np, 50>::site`; only `Global` makes one.
class GlobalSite {
public:
    GlobalSite(const GlobalSite &) = delete;
    GlobalSite &operator=(const GlobalSite &) = delete;

    /// A new reference to the value, or null with the error set.
    PyObject *lookup(const Scope &scope) noexcept;

    /// Interns the name of every place (the hash computed with it), and the
    /// names the lookup itself reads (-1 with an error set).
    static int make_names() noexcept;

private:
    template <const char *Name, int Line>
    friend struct Global;

    /// Joins the list of places whose names the load makes.
    explicit GlobalSite(const char *name) noexcept : text_(name), next_(all_) { all_ = this; }

    PyObject *from_builtins(PyObject *builtins) noexcept;
    /// Raises this place's NameError; always null.
    PyObject *missing() noexcept;

    const char *text_;
    GlobalSite *next_;
    Constant name_;  // `text_` interned, made at load
    NamespaceCache cache_;

    static GlobalSite *all_;  // constant-initialised: valid before any place registers
};

/// The place at line `Line` that reads `Name` (a `constexpr char[]` of the
/// body's file). As a static member of a class template it has static storage
/// wherever the body names it, so it has joined the list when the library is
/// loaded, before the load makes the names: a place made by a call would have
/// none. A `GlobalSite` declared by hand, in a function or not, does not compile.
template <const char *Name, int Line>
struct Global {
    static inline GlobalSite site{Name};
};

/// Raises NameError "name '%U' is not defined" for `name`.
void raise_name_error(PyObject *name) noexcept;

}  // namespace modesift
