// Resolves module-level names at the moment a statement runs.
#include "callable/lookup.hpp"

#include "callable/errors.hpp"
#include "module/state.hpp"
#include "module/strings.hpp"

namespace modesift {

ModuleNames names{{&S.EMD}, {&S.np}, {&S.plt}, {&S.kEMD}, {&S.kFFT}};

namespace {

Py_hash_t hash_of(PyObject *str) noexcept { return reinterpret_cast<PyASCIIObject *>(str)->hash; }

/// NameError "name '%U' is not defined", joined from texts made at load.
PyObject *not_defined(PyObject *name) noexcept {
    raise_joined(PyExc_NameError, S.name_error_head, name, S.name_error_tail);
    return nullptr;
}

/// The attribute `name` of the builtins module. A plain module with no
/// module-level __getattr__ and no type attribute of that name answers from
/// its dict alone, so that case skips raising and clearing an AttributeError.
PyObject *from_builtins(PyObject *name) noexcept {
    PyObject *builtins = P.builtins;
    if (Py_TYPE(builtins)->tp_getattro == PyModule_Type.tp_getattro &&
        !_PyType_Lookup(Py_TYPE(builtins), name)) {
        PyObject *dict = PyModule_GetDict(builtins);
        PyObject *value = _PyDict_GetItem_KnownHash(dict, name, hash_of(name));
        if (value) {
            Py_INCREF(value);
            return value;
        }
        // A failed read is a NameError whatever the reason, as on the slow path.
        if (PyErr_Occurred() || !_PyDict_GetItem_KnownHash(dict, S.getattr_hook, hash_of(S.getattr_hook)))
            return not_defined(name);
    }
    PyObject *value = PyObject_GetAttr(builtins, name);
    return value ? value : not_defined(name);
}

}  // namespace

PyObject *lookup_global(PyObject *globals, Global &global) noexcept {
    PyObject *name = *global.name;
    const std::uint64_t version = reinterpret_cast<PyDictObject *>(globals)->ma_version_tag;
    PyObject *value = global.value;
    if (global.version != version) {
        value = _PyDict_GetItem_KnownHash(globals, name, hash_of(name));
        if (!value && PyErr_Occurred()) return nullptr;
        // A key comparison may have run code that changed the dict.
        if (reinterpret_cast<PyDictObject *>(globals)->ma_version_tag == version) {
            global.version = version;
            global.value = value;
        }
    }
    if (!value) return from_builtins(name);
    Py_INCREF(value);
    return value;
}

}  // namespace modesift
