// The out-of-line operations of Statements: calls and the rarer ones.
#include "callable/statements.hpp"

namespace modesift {

Ref Statements::slice_of(PyObject *obj, PyObject *start, PyObject *stop) noexcept {
    PyMappingMethods *mapping = Py_TYPE(obj)->tp_as_mapping;
    if (!mapping || !mapping->mp_subscript) {
        PyErr_Format(PyExc_TypeError, "'%.200s' object is unsliceable", Py_TYPE(obj)->tp_name);
        fail();
        return Ref();
    }
    Ref range = take(PySlice_New(start, stop, nullptr));
    return ok_ ? take(mapping->mp_subscript(obj, range.get())) : Ref();
}

Ref Statements::call_kw(Obj callable, std::initializer_list<Obj> args, Obj key, Obj value) noexcept {
    if (!ok_) return Ref();
    Ref positional = take(PyTuple_New(static_cast<Py_ssize_t>(args.size())));
    if (!ok_) return Ref();
    Py_ssize_t i = 0;
    for (Obj arg : args) {
        Py_INCREF(arg.get());
        PyTuple_SET_ITEM(positional.get(), i++, arg.get());
    }
    Ref keywords = dict();
    if (!store(keywords, key, value)) return Ref();
    return take(call_tuple(callable.get(), positional.get(), keywords.get()));
}

Ref Statements::list(Obj item) noexcept {
    Ref result = list();
    if (ok_ && PyList_Append(result.get(), item.get()) < 0) fail();
    return ok_ ? result : Ref();
}

}  // namespace modesift
