// The exec slot: the load sequence, read top to bottom as the module's script.
#include "callable/function_type.hpp"
#include "callable/statements.hpp"
#include "module/functions.hpp"
#include "module/slots.hpp"
#include "module/state.hpp"
#include "module/strings.hpp"
#include "module/version.hpp"

namespace modesift {

namespace {

TracebackEntries init_entries{"init modesift"};
GlobalSite plt_at_15{strings.plt}, plt_at_16{strings.plt};

int hold_builtins() noexcept {
    PyObject *builtins = PyImport_AddModule("builtins");  // borrowed
    if (!builtins) return -1;
    Py_INCREF(builtins);
    process.builtins.reset(builtins);
    return 0;
}

/// Adds the module to sys.modules unless an entry of its name exists already.
int register_module(PyObject *module) noexcept {
    PyObject *modules = PyImport_GetModuleDict();
    if (PyDict_GetItemWithError(modules, strings.modesift.get())) return 0;
    return PyErr_Occurred() ? -1 : PyDict_SetItem(modules, strings.modesift.get(), module);
}

int check_enumerate() noexcept {
    Ref enumerate = Ref::steal(PyObject_GetAttr(process.builtins.get(), strings.enumerate.get()));
    if (enumerate) return 0;
    raise_name_error(strings.enumerate.get());
    return -1;
}

/// `import <name>` at level 0, `fromlist` given.
Ref import(Statements &s, PyObject *ns, Obj name, const Ref &fromlist) noexcept {
    Ref locals = s.dict();
    return s.ref_from([&] {
        return PyImport_ImportModuleLevelObject(name.get(), ns, locals.get(), fromlist.get(), 0);
    });
}

/// `from <module_name> import <name>`
Ref import_from(Statements &s, PyObject *ns, Obj module_name, Obj name) noexcept {
    Ref fromlist = s.list(name);
    Ref module = import(s, ns, module_name, fromlist);
    return s.ref_from([&] {
        PyObject *value = PyObject_GetAttr(module.get(), name.get());
        if (!value && PyErr_ExceptionMatches(PyExc_AttributeError))
            PyErr_Format(PyExc_ImportError, "cannot import name %S", name.get());
        return value;
    });
}

void run_statements(Statements &s, Scope &scope, PyObject *module) noexcept {
    PyObject *ns = scope.globals;
    // The builtins and the constants carry statement line 1.
    s.at(1).status_from(hold_builtins);
    scope.builtins = process.builtins.get();
    s.status_from([&] { return PyObject_SetAttrString(module, "__builtins__", scope.builtins); });
    s.status_from(make_strings);
    s.status_from(make_lookup_texts);
    s.status_from(make_integers);
    s.status_from([&] { return register_module(module); });
    s.status_from(check_enumerate);
    s.status_from(make_index_pairs);
    s.status_from(make_code_objects);
    // from PyEMD import EMD
    s.at(9).store(ns, strings.EMD, import_from(s, ns, strings.PyEMD, strings.EMD));
    // import numpy as np
    Ref no_names = s.at(12).list();
    s.store(ns, strings.np, import(s, ns, strings.numpy, no_names));
    // from scipy.signal import hilbert
    s.at(13).store(ns, strings.hilbert, import_from(s, ns, strings.scipy_signal, strings.hilbert));
    // import pylab as plt
    no_names = s.at(14).list();
    s.store(ns, strings.plt, import(s, ns, strings.pylab, no_names));
    // plt.rcParams["font.sans-serif"] = ["SimHei"]
    Ref fonts = s.at(15).list(strings.SimHei);
    s.set_item(s.attr(s.global(plt_at_15), strings.rcParams), strings.font_sans_serif, fonts);
    // plt.rcParams["axes.unicode_minus"] = False
    s.at(16).set_item(s.attr(s.global(plt_at_16), strings.rcParams), strings.axes_unicode_minus, Py_False);
    // def kEMD(data): ..., def kFFT(data, fs): ..., def pEMD(...): ..., def pEMDandFFT(...): ...
    for (Record &record : module_functions()) {
        s.at(record.def_line).store(ns, record.qualname, s.ref_from([&] {
            return make_function(record, strings.modesift.get(), scope);
        }));
    }
    // __test__ = {}
    s.at(1).store(ns, strings.test, s.dict());
}

}  // namespace

int exec_module(PyObject *module) noexcept {
    if (process.module) {
        if (process.module.get() == module) return 0;
        PyErr_SetString(PyExc_RuntimeError,
                        "Module 'modesift' has already been imported. Re-initialisation is not supported.");
        return -1;
    }
    if (check_interpreter_version() < 0 || make_empty_values() < 0 || !function_type()) return -1;

    Py_INCREF(module);
    process.module.reset(module);
    PyObject *ns = PyModule_GetDict(module);
    if (!ns) {
        process.module.reset();
        return -1;
    }
    Py_INCREF(ns);
    process.ns.reset(ns);
    compat::watch_namespace(ns);

    Scope scope{ns, nullptr};  // the builtins come with the first statement
    Statements s{init_entries, scope};
    run_statements(s, scope, module);
    if (s.conclude()) return 0;
    // Nothing already done is undone; the next import starts afresh.
    process.module.reset();
    process.ns.reset();
    return -1;
}

}  // namespace modesift
