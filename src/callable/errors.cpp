// Joins ready texts into an error message and raises it.
#include "callable/errors.hpp"

#include "callable/ref.hpp"
#include "module/state.hpp"

namespace modesift {

void raise_joined(PyObject *type, PyObject *head, PyObject *middle, PyObject *tail) noexcept {
    PyObject *parts[] = {head, middle, tail};
    Ref message = Ref::steal(_PyUnicode_JoinArray(K.empty_str, parts, 3));
    if (message) PyErr_SetObject(type, message);
}

}  // namespace modesift
