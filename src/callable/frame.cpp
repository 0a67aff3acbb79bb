// The out-of-line parts of Frame: the failure path and the rarer operations.
#include "callable/frame.hpp"

namespace modesift {

// The line is still that of the first failed statement, because at() stops moving it once ok_ is
// false.
bool Frame::conclude() noexcept {
    if (!ok_) add_traceback(where_, line_, globals_);
    return ok_;
}

Ref Frame::slice(PyObject *obj, PyObject *start, PyObject *stop) noexcept {
    if (!ok_) return Ref();
    PyMappingMethods *mapping = Py_TYPE(obj)->tp_as_mapping;
    // Types without mp_subscript are refused before a slice object is made, with no fallback to
    // the sequence protocol.
    if (!mapping || !mapping->mp_subscript) {
        PyErr_Format(PyExc_TypeError, "'%.200s' object is unsliceable", Py_TYPE(obj)->tp_name);
        fail();
        return Ref();
    }
    Ref range = take(PySlice_New(start, stop, nullptr));
    return ok_ ? take(mapping->mp_subscript(obj, range)) : Ref();
}

Ref Frame::call_kw(PyObject *callable, std::initializer_list<PyObject *> args, PyObject *key,
                   PyObject *value) noexcept {
    if (!ok_) return Ref();
    Ref positional = take(PyTuple_New(static_cast<Py_ssize_t>(args.size())));
    if (!ok_) return Ref();
    Py_ssize_t i = 0;
    for (PyObject *arg : args) {
        // The tuple steals a reference to each item, and args only borrows them.
        Py_INCREF(arg);
        PyTuple_SET_ITEM(positional.get(), i++, arg);
    }
    Ref keywords = dict();
    // If dict() failed, store() sees ok_ false and never touches the null dict.
    if (!store(keywords, key, value)) return Ref();
    return take(call_tuple(callable, positional, keywords));
}

Ref Frame::list(PyObject *item) noexcept {
    Ref result = list();
    // When the append fails, the new list is released and an empty reference returned.
    if (ok_ && PyList_Append(result, item) < 0) fail();
    return ok_ ? result : Ref();
}

}  // namespace modesift
