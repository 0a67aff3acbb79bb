// The function type: its table, attributes as host functions show them,
// calls bound by the record's calling form (refusing in the interpreter's
// words), and the body run as its Statements.
#include "callable/function_type.hpp"

#include <cstddef>

#include "callable/compat.hpp"

namespace modesift {

namespace {

struct Function {
    PyObject_HEAD
    const Record *record;
    PyObject *qualname;     // str
    PyObject *module;       // any object; null reads as None
    PyObject *globals;      // the module namespace
    PyObject *builtins;     // the fallback of the name lookup
    PyObject *code;
    PyObject *doc;          // made on first read; null: not yet made
    PyObject *name;         // made on first read
    PyObject *dict;         // made on first use
    PyObject *annotations;  // made on first read
    PyObject *defaults;     // assignable, never used in binding
    PyObject *kwdefaults;
    PyObject *weakrefs;
};

Function *as_function(PyObject *self) noexcept { return reinterpret_cast<Function *>(self); }

PyObject *new_ref(PyObject *obj) noexcept {
    Py_INCREF(obj);
    return obj;
}

PyObject *or_none(PyObject *obj) noexcept { return new_ref(obj ? obj : Py_None); }

/// Replaces a field with a new reference to `value` (or null).
int replace(PyObject *&field, PyObject *value) noexcept {
    Py_XINCREF(value);
    Py_XSETREF(field, value);
    return 0;
}

// -- binding: the two calling forms, and their refusals ----------------------

// Refusals are the rare path: each message is formatted when refusing.

bool refuse_count(const Record &record, Py_ssize_t given) noexcept {
    if (record.argument_count() == 1)
        PyErr_Format(PyExc_TypeError, "%.200s() takes exactly one argument (%zd given)", record.name, given);
    else
        PyErr_Format(PyExc_TypeError, "%.200s() takes exactly 2 positional arguments (%zd given)", record.name,
                     given);
    return false;
}

/// Whether a str (or str subclass) key has the text of a parameter name:
/// identity first, the usual case since the host interns keyword names.
/// -1 with an error set if the comparison fails.
int same_text(PyObject *key, PyObject *name) noexcept {
    if (key == name) return 1;
    const int order = PyUnicode_Compare(key, name);
    if (order == -1 && PyErr_Occurred()) return -1;
    return order == 0;
}

/// Walks the keywords in the caller's order and refuses the first that is not
/// a str, names a parameter already given by position, or names none.
bool scan_extra_keywords(const Record &record, PyObject *kwargs, Py_ssize_t positional,
                         Ref (&bound)[2]) noexcept {
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
        if (!PyUnicode_Check(key)) {
            PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", record.name);
            return false;
        }
        int param = -1;
        for (int i = 0; i < 2 && param < 0; ++i) {
            const int same = same_text(key, record.parameter(i));
            if (same < 0) return false;
            if (same) param = i;
        }
        if (param < 0) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", record.name, key);
            return false;
        }
        // The key has the parameter's text; the message names the parameter.
        if (param < positional) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'", record.name,
                         record.parameter(param));
            return false;
        }
        bound[param] = Ref::borrow(value);
    }
    return true;
}

/// Binds `kEMD(data)`: false with the refusal raised.
bool bind_one_argument(const Record &record, PyObject *args, PyObject *kwargs, Ref &data) noexcept {
    if (kwargs && PyDict_GET_SIZE(kwargs) > 0) {
        PyErr_Format(PyExc_TypeError, "%.200s() takes no keyword arguments", record.name);
        return false;
    }
    const Py_ssize_t given = PyTuple_GET_SIZE(args);
    if (given != 1) return refuse_count(record, given);
    data = Ref::borrow(PyTuple_GET_ITEM(args, 0));
    return true;
}

/// Binds `f(first, second)` by position or by name: false with the refusal raised.
bool bind_two_parameters(const Record &record, PyObject *args, PyObject *kwargs, Ref (&bound)[2]) noexcept {
    const Py_ssize_t positional = PyTuple_GET_SIZE(args);
    if (!kwargs) {
        if (positional != 2) return refuse_count(record, positional);
        bound[0] = Ref::borrow(PyTuple_GET_ITEM(args, 0));
        bound[1] = Ref::borrow(PyTuple_GET_ITEM(args, 1));
        return true;
    }
    if (positional > 2) return refuse_count(record, positional);
    for (Py_ssize_t i = 0; i < positional; ++i) bound[i] = Ref::borrow(PyTuple_GET_ITEM(args, i));
    Py_ssize_t unmatched = PyDict_GET_SIZE(kwargs);
    // A missing parameter is reported before any other fault of the keywords.
    // The names are exact str with their hash computed at load.
    for (Py_ssize_t i = positional; i < 2; ++i) {
        PyObject *value = PyDict_GetItemWithError(kwargs, record.parameter(static_cast<int>(i)));
        if (!value) return PyErr_Occurred() ? false : refuse_count(record, i);
        bound[i] = Ref::borrow(value);
        --unmatched;
    }
    return unmatched == 0 || scan_extra_keywords(record, kwargs, positional, bound);
}

// -- calls -----------------------------------------------------------------

PyObject *call(PyObject *self, PyObject *args, PyObject *kwargs) noexcept {
    Function *fn = as_function(self);
    const Record &record = *fn->record;
    if (OneArgumentBody body = record.body.one_argument) {
        Ref data;
        if (!bind_one_argument(record, args, kwargs, data)) return nullptr;
        const Scope scope{fn->globals, fn->builtins};
        Statements s{record.entries, scope};
        return s.finish(body(s, data.get()));
    }
    Ref bound[2];
    if (!bind_two_parameters(record, args, kwargs, bound)) {
        record.entries.add(record.def_line, fn->globals);
        return nullptr;
    }
    const Scope scope{fn->globals, fn->builtins};
    Statements s{record.entries, scope};
    return s.finish(record.body.two_parameters(s, bound[0].get(), bound[1].get()));
}

/// Read through an instance of a class, the function becomes its method.
PyObject *descr_get(PyObject *self, PyObject *obj, PyObject *) noexcept {
    if (!obj || obj == Py_None) return new_ref(self);
    return PyMethod_New(self, obj);
}

PyObject *repr(PyObject *self) noexcept {
    return PyUnicode_FromFormat("<function %U at %p>", as_function(self)->qualname, self);
}

/// Pickles as a reference to `modesift` and the qualified name.
PyObject *reduce(PyObject *self, PyObject *) noexcept { return new_ref(as_function(self)->qualname); }

// -- attributes ------------------------------------------------------------

bool is_str(PyObject *obj) noexcept { return PyUnicode_Check(obj); }
bool is_dict(PyObject *obj) noexcept { return PyDict_Check(obj); }
bool is_tuple(PyObject *obj) noexcept { return PyTuple_Check(obj); }

/// A field that only takes objects passing `check`; deletion is refused too.
int set_required(PyObject *&field, PyObject *value, bool (*check)(PyObject *), const char *message) noexcept {
    if (!value || !check(value)) {
        PyErr_SetString(PyExc_TypeError, message);
        return -1;
    }
    return replace(field, value);
}

/// A field that takes objects passing `check`; None and deletion empty it.
int set_optional(PyObject *&field, PyObject *value, bool (*check)(PyObject *), const char *message) noexcept {
    if (value == Py_None) value = nullptr;
    if (value && !check(value)) {
        PyErr_SetString(PyExc_TypeError, message);
        return -1;
    }
    return replace(field, value);
}

PyObject *get_name(PyObject *self, void *) noexcept {
    Function *fn = as_function(self);
    if (!fn->name && !(fn->name = PyUnicode_InternFromString(fn->record->name))) return nullptr;
    return new_ref(fn->name);
}

int set_name(PyObject *self, PyObject *value, void *) noexcept {
    return set_required(as_function(self)->name, value, is_str, "__name__ must be set to a string object");
}

PyObject *get_qualname(PyObject *self, void *) noexcept { return new_ref(as_function(self)->qualname); }

int set_qualname(PyObject *self, PyObject *value, void *) noexcept {
    return set_required(as_function(self)->qualname, value, is_str, "__qualname__ must be set to a string object");
}

PyObject *get_doc(PyObject *self, void *) noexcept {
    Function *fn = as_function(self);
    if (!fn->doc && !(fn->doc = PyUnicode_FromString(fn->record->doc))) return nullptr;
    return new_ref(fn->doc);
}

int set_doc(PyObject *self, PyObject *value, void *) noexcept {
    return replace(as_function(self)->doc, value ? value : Py_None);
}

PyObject *get_annotations(PyObject *self, void *) noexcept {
    Function *fn = as_function(self);
    if (!fn->annotations && !(fn->annotations = PyDict_New())) return nullptr;
    return new_ref(fn->annotations);
}

int set_annotations(PyObject *self, PyObject *value, void *) noexcept {
    return set_optional(as_function(self)->annotations, value, is_dict, "__annotations__ must be set to a dict object");
}

PyObject *get_defaults(PyObject *self, void *) noexcept { return or_none(as_function(self)->defaults); }

int set_defaults(PyObject *self, PyObject *value, void *) noexcept {
    return set_optional(as_function(self)->defaults, value, is_tuple, "__defaults__ must be set to a tuple object");
}

PyObject *get_kwdefaults(PyObject *self, void *) noexcept { return or_none(as_function(self)->kwdefaults); }

int set_kwdefaults(PyObject *self, PyObject *value, void *) noexcept {
    return set_optional(as_function(self)->kwdefaults, value, is_dict, "__kwdefaults__ must be set to a dict object");
}

PyObject *get_none(PyObject *, void *) noexcept { return new_ref(Py_None); }

PyObject *get_module(PyObject *self, void *) noexcept { return or_none(as_function(self)->module); }

int set_module(PyObject *self, PyObject *value, void *) noexcept {
    return replace(as_function(self)->module, value ? value : Py_None);
}

PyGetSetDef getset[] = {
    {"__name__", get_name, set_name, nullptr, nullptr},
    {"func_name", get_name, set_name, nullptr, nullptr},
    {"__qualname__", get_qualname, set_qualname, nullptr, nullptr},
    {"__doc__", get_doc, set_doc, nullptr, nullptr},
    {"func_doc", get_doc, set_doc, nullptr, nullptr},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {"func_dict", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {"__annotations__", get_annotations, set_annotations, nullptr, nullptr},
    {"__defaults__", get_defaults, set_defaults, nullptr, nullptr},
    {"func_defaults", get_defaults, set_defaults, nullptr, nullptr},
    {"__kwdefaults__", get_kwdefaults, set_kwdefaults, nullptr, nullptr},
    {"__closure__", get_none, nullptr, nullptr, nullptr},
    {"func_closure", get_none, nullptr, nullptr, nullptr},
    {"__self__", get_none, nullptr, nullptr, nullptr},
    {"__module__", get_module, set_module, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Never null, so "readonly attribute" is all a script can meet here.
PyMemberDef members[] = {
    {"__globals__", compat::object_member, offsetof(Function, globals), compat::readonly_member, nullptr},
    {"func_globals", compat::object_member, offsetof(Function, globals), compat::readonly_member, nullptr},
    {"__code__", compat::object_member, offsetof(Function, code), compat::readonly_member, nullptr},
    {"func_code", compat::object_member, offsetof(Function, code), compat::readonly_member, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyMethodDef methods[] = {
    {"__reduce__", reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// -- lifetime --------------------------------------------------------------

int traverse(PyObject *self, visitproc visit, void *arg) noexcept {
    Function *fn = as_function(self);
    for (PyObject *field : {fn->qualname, fn->module, fn->globals, fn->builtins, fn->code, fn->doc,
                            fn->name, fn->dict, fn->annotations, fn->defaults, fn->kwdefaults})
        Py_VISIT(field);
    return 0;
}

int clear(PyObject *self) noexcept {
    Function *fn = as_function(self);
    for (PyObject **field : {&fn->qualname, &fn->module, &fn->globals, &fn->builtins, &fn->code,
                             &fn->doc, &fn->name, &fn->dict, &fn->annotations, &fn->defaults, &fn->kwdefaults})
        Py_CLEAR(*field);
    return 0;
}

void dealloc(PyObject *self) noexcept {
    PyObject_GC_UnTrack(self);
    if (as_function(self)->weakrefs) PyObject_ClearWeakRefs(self);
    clear(self);
    PyObject_GC_Del(self);
}

PyTypeObject type = [] {
    PyTypeObject t{};
    Py_SET_REFCNT(reinterpret_cast<PyObject *>(&t), 1);  // a static type is never freed
    t.tp_name = "modesift.function";
    t.tp_basicsize = sizeof(Function);
    t.tp_dealloc = dealloc;
    t.tp_repr = repr;
    t.tp_call = call;
    t.tp_getattro = PyObject_GenericGetAttr;
    t.tp_setattro = PyObject_GenericSetAttr;
    // No Py_TPFLAGS_BASETYPE and no tp_new: closed to subclassing and to scripts.
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC;
    t.tp_traverse = traverse;
    t.tp_clear = clear;
    t.tp_weaklistoffset = offsetof(Function, weakrefs);
    t.tp_methods = methods;
    t.tp_members = members;
    t.tp_getset = getset;
    t.tp_descr_get = descr_get;
    t.tp_dictoffset = offsetof(Function, dict);
    return t;
}();

}  // namespace

PyTypeObject *function_type() noexcept {
    if (!(type.tp_flags & Py_TPFLAGS_READY) && PyType_Ready(&type) < 0) return nullptr;
    return &type;
}

PyObject *make_function(const Record &record, PyObject *module_name, const Scope &scope) noexcept {
    Function *fn = PyObject_GC_New(Function, &type);
    if (!fn) return nullptr;
    fn->record = &record;
    fn->qualname = new_ref(record.qualname.get());
    fn->module = new_ref(module_name);
    fn->globals = new_ref(scope.globals);
    fn->builtins = new_ref(scope.builtins);
    fn->code = new_ref(record.code.get());
    fn->doc = fn->name = fn->dict = fn->annotations = fn->defaults = fn->kwdefaults = fn->weakrefs = nullptr;
    PyObject_GC_Track(fn);
    return reinterpret_cast<PyObject *>(fn);
}

}  // namespace modesift
