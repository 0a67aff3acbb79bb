// Resolves module-level names at the moment a statement runs.
#include "callable/lookup.hpp"

namespace modesift {

namespace {

Constant getattr_hook;    // "__getattr__"
Constant name_attribute;  // "name", of a NameError

/// True if an exact module's attributes come from its dict alone: the module
/// type itself has no attribute of the names a body reads, so without a
/// module-level __getattr__ a name absent from the dict is missing. (A failed
/// read of the hook counts as none.)
bool answered_by_dict(PyObject *dict) noexcept { return !PyDict_GetItemWithError(dict, getattr_hook.get()); }

}  // namespace

GlobalSite *GlobalSite::all_ = nullptr;

/// The attribute `name` of the builtins module; its NameError, if missing.
PyObject *GlobalSite::from_builtins(PyObject *builtins) noexcept {
    PyObject *name = name_.get();
    if (PyModule_CheckExact(builtins)) {
        PyObject *dict = PyModule_GetDict(builtins);
        if (PyObject *value = PyDict_GetItemWithError(dict, name)) {
            Py_INCREF(value);
            return value;
        }
        // A failed read is a NameError whatever the reason, as on the slow path.
        if (PyErr_Occurred() || answered_by_dict(dict)) return missing();
    }
    PyObject *value = PyObject_GetAttr(builtins, name);
    return value ? value : missing();
}

PyObject *GlobalSite::missing() noexcept {
    raise_name_error(name_.get());
    return nullptr;
}

PyObject *GlobalSite::lookup(const Scope &scope) noexcept {
    PyObject *name = name_.get();
    PyObject *value = cache_.find(scope.globals, name);
    if (value) {
        Py_INCREF(value);
        return value;
    }
    return PyErr_Occurred() ? nullptr : from_builtins(scope.builtins);
}

int GlobalSite::make_names() noexcept {
    for (GlobalSite *site = all_; site; site = site->next_) {
        site->name_.reset(PyUnicode_InternFromString(site->text_));
        if (!site->name_) return -1;
    }
    getattr_hook.reset(PyUnicode_InternFromString("__getattr__"));
    name_attribute.reset(PyUnicode_InternFromString("name"));
    return getattr_hook && name_attribute ? 0 : -1;
}

void raise_name_error(PyObject *name) noexcept {
    PyErr_Clear();
    PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
    compat::attach_name(name_attribute.get(), name);
}

}  // namespace modesift
