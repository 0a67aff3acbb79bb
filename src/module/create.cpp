// The create slot: one interpreter per process, one module object per success.
#include <Python.h>

#include "module/slots.hpp"
#include "module/state.hpp"

namespace modesift {

namespace {

/// Copies `spec.<attr>` to the module dict under `key`. A spec without the
/// attribute leaves the key unset; None is copied unless `skip_none`.
int copy_spec_attr(PyObject *spec, const char *attr, PyObject *dict, const char *key, bool skip_none) noexcept {
    Ref value = Ref::steal(PyObject_GetAttrString(spec, attr));
    if (!value) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
        PyErr_Clear();
        return 0;
    }
    if (skip_none && value.get() == Py_None) return 0;
    return PyDict_SetItemString(dict, key, value.get());
}

}  // namespace

PyObject *create_module(PyObject *spec, PyModuleDef *) noexcept {
    const std::int64_t current = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (process.interpreter == -1) {
        process.interpreter = current;
        if (current == -1) return nullptr;
    } else if (process.interpreter != current) {
        PyErr_SetString(PyExc_ImportError,
                        "Interpreter change detected - this module can only be loaded into one interpreter per process.");
        return nullptr;
    }
    if (process.module) return Ref::borrow(process.module.get()).release();

    Ref name = Ref::steal(PyObject_GetAttrString(spec, "name"));
    if (!name) return nullptr;
    Ref module = Ref::steal(PyModule_NewObject(name.get()));
    if (!module) return nullptr;
    PyObject *dict = PyModule_GetDict(module.get());
    if (!dict || copy_spec_attr(spec, "loader", dict, "__loader__", false) < 0 ||
        copy_spec_attr(spec, "origin", dict, "__file__", false) < 0 ||
        copy_spec_attr(spec, "parent", dict, "__package__", false) < 0 ||
        copy_spec_attr(spec, "submodule_search_locations", dict, "__path__", true) < 0)
        return nullptr;
    return module.release();
}

}  // namespace modesift
