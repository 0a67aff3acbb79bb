// Resolves module-level names at the moment a statement runs.
#include "callable/lookup.hpp"

#include "callable/join.hpp"

namespace modesift {

namespace {

Constant getattr_hook;    // "__getattr__"
Constant name_attribute;  // "name", of a NameError
Constant message_head;    // "name '"
Constant message_tail;    // "' is not defined"

/// "name '%U' is not defined", joined from its parts: a NameError costs no
/// more than the interpreter's own.
PyObject *name_error_message(PyObject *name) noexcept {
    return joined(message_head.get(), name, message_tail.get());
}

/// Raises NameError with `message` (null: the error that made it stands).
void raise_with(PyObject *message, PyObject *name) noexcept {
    if (!message) return;
    PyErr_SetObject(PyExc_NameError, message);
    compat::attach_name(name_attribute.get(), name);
}

/// True if an exact module's attributes come from its dict alone: the module
/// type itself has no attribute of the names a body reads, so without a
/// module-level __getattr__ a name absent from the dict is missing. (A failed
/// read of the hook counts as none.)
bool answered_by_dict(PyObject *dict) noexcept { return !PyDict_GetItemWithError(dict, getattr_hook.get()); }

}  // namespace

/// The attribute `name` of the builtins module; its NameError, if missing.
PyObject *GlobalSite::from_builtins(PyObject *builtins) noexcept {
    PyObject *name = name_->get();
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
    PyErr_Clear();
    if (!missing_) missing_.reset(name_error_message(name_->get()));
    raise_with(missing_.get(), name_->get());
    return nullptr;
}

PyObject *GlobalSite::lookup(const Scope &scope) noexcept {
    PyObject *name = name_->get();
    PyObject *value = cache_.find(scope.globals, name);
    if (value) {
        Py_INCREF(value);
        return value;
    }
    return PyErr_Occurred() ? nullptr : from_builtins(scope.builtins);
}

int make_lookup_texts() noexcept {
    getattr_hook.reset(PyUnicode_InternFromString("__getattr__"));
    name_attribute.reset(PyUnicode_InternFromString("name"));
    message_head.reset(PyUnicode_FromString("name '"));
    message_tail.reset(PyUnicode_FromString("' is not defined"));
    return getattr_hook && name_attribute && message_head && message_tail ? 0 : -1;
}

void raise_name_error(PyObject *name) noexcept {
    PyErr_Clear();
    Ref message = Ref::steal(name_error_message(name));
    raise_with(message.get(), name);
}

}  // namespace modesift
