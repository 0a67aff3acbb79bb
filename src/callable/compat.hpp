// Everything that differs between the CPython versions the module builds for
// (python-versions.txt). The rest of the sources are free of version tests.
//
// What is still below the public API, and why:
// - `PyDictObject::ma_version_tag` (3.9 to 3.11), read by the per-place lookup
//   cache: the host's own cheap proof that a dict has not changed. From 3.12
//   the tag is deprecated and a dict watcher takes its place (see
//   namespace_stamp).
// - `PyCode_New` (3.9 to 3.11) and `PyUnstable_Code_New` (3.12 on): the only
//   way to make a code object from C; their signature changes with the host.
// - `PyFrame_New` and `PyCode_NewEmpty`: how an extension adds a traceback
//   entry of its own; part of the CPython-specific API on every version.
// - `_PyObject_GetMethod`: the interpreter's own lookup of a method about to
//   be called, exported on every version so far (3.13 moved its declaration
//   into the internal headers, so it is declared here); a build for an
//   interpreter without it uses PyObject_GetAttr (MODESIFT_PUBLIC_METHOD_LOOKUP).
#pragma once

#include <Python.h>

#include <cstdint>

#if PY_VERSION_HEX < 0x030C0000
#include <structmember.h>
#endif

// CMakeLists.txt passes the bounds of python-versions.txt.
#if !defined(MODESIFT_PY_OLDEST_HEX) || !defined(MODESIFT_PY_BEYOND_HEX)
#error "build modesift with its CMakeLists.txt, which passes the supported versions"
#elif PY_VERSION_HEX < MODESIFT_PY_OLDEST_HEX || PY_VERSION_HEX >= MODESIFT_PY_BEYOND_HEX
#error "modesift supports only the CPython versions in python-versions.txt"
#endif

namespace modesift::compat {

/// Member table entries: an object field, read-only. 3.12 moved the names
/// into Python.h and deprecated structmember.h.
#if PY_VERSION_HEX < 0x030C0000
inline constexpr int object_member = T_OBJECT_EX;
inline constexpr int readonly_member = READONLY;
#else
inline constexpr int object_member = Py_T_OBJECT_EX;
inline constexpr int readonly_member = Py_READONLY;
#endif

/// A code object with no bytecode. From 3.11 the host also takes a qualified
/// name (the plain name here) and an exception table (empty).
inline PyObject *new_code(int argcount, int flags, PyObject *empty_bytes, PyObject *empty_tuple,
                          PyObject *varnames, PyObject *filename, PyObject *name, int first_line) noexcept {
    const auto nlocals = static_cast<int>(PyTuple_GET_SIZE(varnames));
#if PY_VERSION_HEX < 0x030B0000
    PyCodeObject *code = PyCode_New(argcount, 0, nlocals, 0, flags, empty_bytes, empty_tuple, empty_tuple,
                                    varnames, empty_tuple, empty_tuple, filename, name, first_line, empty_bytes);
#elif PY_VERSION_HEX < 0x030C0000
    PyCodeObject *code = PyCode_New(argcount, 0, nlocals, 0, flags, empty_bytes, empty_tuple, empty_tuple,
                                    varnames, empty_tuple, empty_tuple, filename, name, name, first_line,
                                    empty_bytes, empty_bytes);
#else
    PyCodeObject *code = PyUnstable_Code_New(argcount, 0, nlocals, 0, flags, empty_bytes, empty_tuple,
                                             empty_tuple, varnames, empty_tuple, empty_tuple, filename, name,
                                             name, first_line, empty_bytes, empty_bytes);
#endif
    return reinterpret_cast<PyObject *>(code);
}

/// Where the lookup caches stand. Up to 3.11 a dict's version tag is unique
/// across all dicts and changes with every change, so an outcome stays valid
/// exactly while the tag is unchanged. From 3.12 the tag is deprecated; the
/// module's namespace is watched instead (PyDict_AddWatcher), and every event
/// on it moves `generation` on, so an outcome stays valid while the
/// generation is unchanged. Without a free watcher nothing is cached.
#if PY_VERSION_HEX >= 0x030C0000
struct WatchedNamespace {
    PyObject *dict = nullptr;     // the one namespace watched; null: none
    std::uint64_t generation = 1; // 0 is never current
};
// One interpreter per process, under its lock: a plain global is enough.
extern WatchedNamespace watched_namespace;
#endif

/// Starts watching `dict`, the module's namespace, where the host needs that
/// for the cache; if it cannot, the lookups stay uncached (no error is left).
void watch_namespace(PyObject *dict) noexcept;

/// What a cached outcome of a lookup in `dict` is valid for; 0: nothing is
/// cached for `dict`.
inline std::uint64_t namespace_stamp(PyObject *dict) noexcept {
#if PY_VERSION_HEX < 0x030C0000
    return reinterpret_cast<PyDictObject *>(dict)->ma_version_tag;  // never 0
#else
    return dict == watched_namespace.dict ? watched_namespace.generation : 0;
#endif
}

#if PY_VERSION_HEX >= 0x030D0000 && !defined(MODESIFT_PUBLIC_METHOD_LOOKUP)
extern "C" PyAPI_FUNC(int) _PyObject_GetMethod(PyObject *obj, PyObject *name, PyObject **method);
#endif

/// `obj.name` looked up to be called, as the interpreter does for `obj.name(...)`:
/// 1 with the type's plain function in `*method`, to be called with `obj` as its
/// first argument (no bound method is made); 0 with the attribute itself, or
/// null with the error set. Where the interpreter does not export its own
/// lookup (CMakeLists.txt asks it), the public attribute lookup gives the
/// same callable, bound: one small object more per call.
inline int load_method(PyObject *obj, PyObject *name, PyObject **method) noexcept {
#ifdef MODESIFT_PUBLIC_METHOD_LOOKUP
    *method = PyObject_GetAttr(obj, name);
    return 0;
#else
    return _PyObject_GetMethod(obj, name, method);
#endif
}

/// The pending exception, set aside while other host calls run.
class SavedError {
public:
    SavedError() noexcept {
#if PY_VERSION_HEX < 0x030C0000
        PyErr_Fetch(&type_, &value_, &traceback_);
#else
        value_ = PyErr_GetRaisedException();
#endif
    }
    SavedError(const SavedError &) = delete;
    SavedError &operator=(const SavedError &) = delete;
    /// An exception not put back is released.
    ~SavedError() {
#if PY_VERSION_HEX < 0x030C0000
        Py_XDECREF(type_);
        Py_XDECREF(traceback_);
#endif
        Py_XDECREF(value_);
    }

    /// Makes it the pending exception again.
    void restore() noexcept {
#if PY_VERSION_HEX < 0x030C0000
        PyErr_Restore(type_, value_, traceback_);
        type_ = traceback_ = nullptr;
#else
        PyErr_SetRaisedException(value_);
#endif
        value_ = nullptr;
    }

private:
#if PY_VERSION_HEX < 0x030C0000
    PyObject *type_ = nullptr, *traceback_ = nullptr;
#endif
    PyObject *value_ = nullptr;
};

/// From 3.10 the host's NameError carries the missing name as `.name` (its
/// "Did you mean" hint reads it); the pending NameError gets it too, stored
/// under `attribute` ("name"). 3.9's NameError has no such attribute.
void attach_name(PyObject *attribute, PyObject *name) noexcept;

}  // namespace modesift::compat
