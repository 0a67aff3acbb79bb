// Module-level name lookup: the namespace, then the builtins, else NameError.
#pragma once

#include <Python.h>

#include <cstdint>
#include <type_traits>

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
    constexpr NamespaceCache() noexcept = default;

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

/// One place in a body that reads a module-level name, declared as a
/// constant beside the body: `constexpr GlobalSite np_at_50{"np"};`. Each
/// place keeps its own cache, so two uses of one name are two lookups: a key
/// whose comparison changes without the namespace changing is asked again at
/// the second place.
///
/// A place lives as long as the process (what it holds is never given
/// back), so it has static storage: constant-initialised, it holds its own
/// address, which a constant declared inside a function cannot, and the
/// operations take no place that is not a constant.
class GlobalSite {
public:
    constexpr explicit GlobalSite(const char *name) noexcept : text_(name) {}
    GlobalSite(const GlobalSite &) = delete;
    GlobalSite &operator=(const GlobalSite &) = delete;

    /// A new reference to the value, or null with the error set. The name is
    /// interned (its hash computed) on the first lookup.
    PyObject *lookup(const Scope &scope) const noexcept;

    /// Interns the names the lookup itself reads (-1 with an error set).
    static int make_names() noexcept;

private:
    PyObject *from_builtins(PyObject *name, PyObject *builtins) const noexcept;

    const char *text_;
    const GlobalSite *self_ = this;  // a constant only at static storage
    mutable Constant name_;          // `text_` interned, made by the first lookup
    mutable NamespaceCache cache_;
};

/// What the operations take for a place: a constant one.
template <class Site>
constexpr void check_site() noexcept {
    static_assert(std::is_same_v<Site, const GlobalSite>,
                  "a GlobalSite is declared `constexpr GlobalSite name_at_N{\"name\"};` at namespace scope");
}

/// Raises NameError "name '%U' is not defined" for `name`.
void raise_name_error(PyObject *name) noexcept;

}  // namespace modesift
