// The module itself: its definition, the create slot, and the exec slot,
// whose load sequence reads top to bottom as the module's script.
#include <Python.h>

#include <cstdint>
#include <cstdio>

#include "callable/function_type.hpp"
#include "callable/statements.hpp"
#include "module/functions.hpp"
#include "tables/tables.hpp"

namespace modesift {

namespace {

/// What a load records and holds, one copy per process. Only one interpreter
/// may ever use it.
struct Process {
    std::int64_t interpreter = -1;  // -1 until the first create step
    Constant module;                // held from the exec step on; emptied by a failed load
    Constant ns;                    // the module's dict: globals of every body
    Constant builtins;              // fallback of the module-level name lookup
};
Process process;

// -- the interpreter version test ----------------------------------------------

/// "3.9" for the headers the module is compiled against; a test build can
/// claim another version to exercise the mismatch warning.
const char *build_version() noexcept {
#ifdef MODESIFT_BUILD_VERSION_TEXT
    return MODESIFT_BUILD_VERSION_TEXT;
#else
    static char text[16];
    if (!text[0]) std::snprintf(text, sizeof text, "%d.%d", PY_MAJOR_VERSION, PY_MINOR_VERSION);
    return text;
#endif
}

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

/// 3.9 agrees with 3.9.13 but not with 3.90, over at most four characters.
bool versions_agree(const char *running) noexcept {
    const char *build = build_version();
    for (int i = 0; i < 4; ++i) {
        if (build[i] == '\0') return !is_digit(running[i]);
        if (build[i] != running[i]) return false;
    }
    return true;
}

/// Warns (RuntimeWarning) when the running interpreter is not the one the
/// module was built for; -1 if the warning filters turned that into an error.
int check_interpreter_version() noexcept {
    const char *running = Py_GetVersion();
    if (versions_agree(running)) return 0;
    // The running short version: digits and at most one point, four characters at most.
    char short_version[5] = {};
    for (int i = 0, points = 0; i < 4; ++i) {
        const char c = running[i];
        if (!is_digit(c) && (c != '.' || points++ > 0)) break;
        short_version[i] = c;
    }
    char message[200];
    std::snprintf(message, sizeof message, "compiletime version %s of module '%.100s' does not match runtime version %s",
                  build_version(), "modesift", short_version);
    return PyErr_WarnEx(PyExc_RuntimeWarning, message, 1);
}

// -- the create slot ------------------------------------------------------------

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

/// The create slot: one interpreter per process, one module object per
/// success; a later import gets the module an earlier load made.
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

// -- the exec slot --------------------------------------------------------------

TracebackEntries init_entries{"init ", "modesift"};
// The module-level names the body reads, and the places that read them.
namespace name {
constexpr char plt[] = "plt";
}
GlobalSite &plt_at_15 = Global<name::plt, 15>::site;
GlobalSite &plt_at_16 = Global<name::plt, 16>::site;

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
    s.status_from(GlobalSite::make_names);
    s.status_from(make_numbers);
    s.status_from([&] { return register_module(module); });
    s.status_from(check_enumerate);
    s.status_from(make_keyword_names);
    s.status_from(make_names_and_code_objects);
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
    for (const Record &record : module_functions()) {
        s.at(record.def_line).store(ns, record.qualname, s.ref_from([&] {
            return make_function(record, strings.modesift.get(), scope);
        }));
    }
    // __test__ = {}
    s.at(1).store(ns, strings.test, s.dict());
}

/// The exec slot: the constants, then the module-level statements.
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

}  // namespace

}  // namespace modesift

// -- the definition ------------------------------------------------------------

namespace {

PyModuleDef_Slot slots[] = {
    {Py_mod_create, reinterpret_cast<void *>(modesift::create_module)},
    {Py_mod_exec, reinterpret_cast<void *>(modesift::exec_module)},
    {0, nullptr},
};

// No docstring, no per-module state and no methods: the load binds the
// functions into the namespace itself.
PyModuleDef definition = {
    PyModuleDef_HEAD_INIT,
    "modesift",
    nullptr,
    0,
    nullptr,
    slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_modesift(void) { return PyModuleDef_Init(&definition); }
