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

Ref Statements::list(Obj item) noexcept {
    Ref result = list();
    if (ok_ && PyList_Append(result.get(), item.get()) < 0) fail();
    return ok_ ? result : Ref();
}

}  // namespace modesift
