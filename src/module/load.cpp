// The exec slot: the load sequence, read top to bottom as the module's script.
#include "callable/frame.hpp"
#include "callable/function_type.hpp"
#include "module/code_objects.hpp"
#include "module/functions.hpp"
#include "module/slots.hpp"
#include "module/state.hpp"
#include "module/strings.hpp"
#include "module/version.hpp"

namespace modesift {

namespace {

const Constant *const qualnames[4] = {&S.kEMD, &S.kFFT, &S.pEMD, &S.pEMDandFFT};

int hold_builtins() noexcept {
    PyObject *builtins = PyImport_AddModule("builtins");  // borrowed
    if (!builtins) return -1;
    Py_INCREF(builtins);
    P.builtins.reset(builtins);
    return 0;
}

/// Adds the module to sys.modules unless an entry of its name exists already.
int register_module(PyObject *module) noexcept {
    PyObject *modules = PyImport_GetModuleDict();
    if (PyDict_GetItemWithError(modules, S.modesift)) return 0;
    return PyErr_Occurred() ? -1 : PyDict_SetItem(modules, S.modesift, module);
}

int check_enumerate() noexcept {
    Ref enumerate = Ref::steal(PyObject_GetAttr(P.builtins, S.enumerate));
    if (enumerate) return 0;
    PyErr_Format(PyExc_NameError, "name '%U' is not defined", S.enumerate.get());
    return -1;
}

/// `import <name>` at level 0, `fromlist` given.
Ref import(Frame &f, PyObject *ns, PyObject *name, const Ref &fromlist) noexcept {
    Ref locals = f.dict();
    return f.apply([&] { return PyImport_ImportModuleLevelObject(name, ns, locals, fromlist, 0); });
}

/// `from <module_name> import <name>`
Ref import_from(Frame &f, PyObject *ns, PyObject *module_name, PyObject *name) noexcept {
    Ref module = import(f, ns, module_name, f.list(name));
    return f.apply([&] {
        PyObject *value = PyObject_GetAttr(module, name);
        if (!value && PyErr_ExceptionMatches(PyExc_AttributeError))
            PyErr_Format(PyExc_ImportError, "cannot import name %S", name);
        return value;
    });
}

void run_statements(Frame &f, PyObject *module, PyObject *ns) noexcept {
    // The builtins and the constants carry statement line 1.
    f.at(1);
    f.run(hold_builtins);
    f.run([&] { return PyObject_SetAttrString(module, "__builtins__", P.builtins); });
    f.run(make_strings);
    f.run(make_refusal_texts);
    f.run(make_integers);
    f.run([&] { return register_module(module); });
    f.run(check_enumerate);
    f.run(make_index_pairs);
    f.run(make_code_objects);
    // from PyEMD import EMD
    f.at(9).store(ns, S.EMD, import_from(f, ns, S.PyEMD, S.EMD));
    // import numpy as np
    f.at(12).store(ns, S.np, import(f, ns, S.numpy, f.list()));
    // from scipy.signal import hilbert
    f.at(13).store(ns, S.hilbert, import_from(f, ns, S.scipy_signal, S.hilbert));
    // import pylab as plt
    f.at(14).store(ns, S.plt, import(f, ns, S.pylab, f.list()));
    // plt.rcParams["font.sans-serif"] = ["SimHei"]
    Ref fonts = f.at(15).list(S.SimHei);
    f.set_item(f.attr(f.global(names.plt), S.rcParams), S.font_sans_serif, fonts);
    // plt.rcParams["axes.unicode_minus"] = False
    f.at(16).set_item(f.attr(f.global(names.plt), S.rcParams), S.axes_unicode_minus, Py_False);
    // def kEMD(data): ..., def kFFT(data, fs): ..., def pEMD(...): ..., def pEMDandFFT(...): ...
    for (int i = 0; i < 4; ++i) {
        const Record &record = records[i];
        PyObject *name = *qualnames[i];
        f.at(record.def_line).store(ns, name, f.apply([&] {
            return make_function(record, name, S.modesift, ns, codes[i]);
        }));
    }
    // __test__ = {}
    f.at(1).store(ns, S.test, f.dict());
}

}  // namespace

int exec_module(PyObject *module) noexcept {
    if (P.module) {
        if (P.module.get() == module) return 0;
        PyErr_SetString(PyExc_RuntimeError,
                        "Module 'modesift' has already been imported. Re-initialisation is not supported.");
        return -1;
    }
    if (check_interpreter_version() < 0 || make_empty_values() < 0 || !function_type()) return -1;

    Py_INCREF(module);
    P.module.reset(module);
    PyObject *ns = PyModule_GetDict(module);
    if (!ns) {
        P.module.reset();
        return -1;
    }
    Py_INCREF(ns);
    P.ns.reset(ns);

    Frame f{init_where, ns};
    run_statements(f, module, ns);
    if (f.conclude()) return 0;
    // Nothing already done is undone; the next import starts afresh.
    P.module.reset();
    P.ns.reset();
    return -1;
}

}  // namespace modesift
