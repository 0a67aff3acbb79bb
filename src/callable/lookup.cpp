// Resolves module-level names at the moment a statement runs.
#include "callable/lookup.hpp"

namespace modesift {

namespace {

Constant getattr_hook;    // "__getattr__"
Constant name_attribute;  // "name", of a NameError
Constant message_head;    // "name '"
Constant message_tail;    // "' is not defined"

/// The attribute `name` of the builtins module. An exact module type has no
/// attribute of the names a body reads, so without a module-level
/// __getattr__ its dict alone answers, and a missing name skips raising and
/// clearing an AttributeError.
PyObject *from_builtins(PyObject *builtins, PyObject *name) noexcept {
    if (PyModule_CheckExact(builtins)) {
        PyObject *dict = PyModule_GetDict(builtins);
        if (PyObject *value = PyDict_GetItemWithError(dict, name)) {
            Py_INCREF(value);
            return value;
        }
        // A failed read is a NameError whatever the reason, as on the slow path.
        if (PyErr_Occurred() || !PyDict_GetItemWithError(dict, getattr_hook.get())) {
            raise_name_error(name);
            return nullptr;
        }
    }
    PyObject *value = PyObject_GetAttr(builtins, name);
    if (!value) raise_name_error(name);
    return value;
}

}  // namespace

PyObject *GlobalSite::lookup(const Scope &scope) noexcept {
    PyObject *name = name_->get();
    PyObject *value = cache_.find(scope.globals, name);
    if (value) {
        Py_INCREF(value);
        return value;
    }
    return PyErr_Occurred() ? nullptr : from_builtins(scope.builtins, name);
}

int make_lookup_texts() noexcept {
    getattr_hook.reset(PyUnicode_InternFromString("__getattr__"));
    name_attribute.reset(PyUnicode_InternFromString("name"));
    message_head.reset(PyUnicode_FromString("name '"));
    message_tail.reset(PyUnicode_FromString("' is not defined"));
    return getattr_hook && name_attribute && message_head && message_tail ? 0 : -1;
}

/// "name '%U' is not defined", joined from its parts: a NameError costs no
/// more than the interpreter's own.
void raise_name_error(PyObject *name) noexcept {
    PyErr_Clear();
    Ref head = Ref::steal(PyUnicode_Concat(message_head.get(), name));
    Ref message = head ? Ref::steal(PyUnicode_Concat(head.get(), message_tail.get())) : Ref();
    if (!message) return;
    PyErr_SetObject(PyExc_NameError, message.get());
    compat::attach_name(name_attribute.get(), name);
}

}  // namespace modesift
