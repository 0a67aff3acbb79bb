// The module's one way of calling into other objects.
#include "callable/call.hpp"

namespace modesift {

namespace {

constexpr const char *guard_where = " while calling a Python object";

PyObject *checked(PyObject *result) noexcept {
    if (!result && !PyErr_Occurred())
        PyErr_SetString(PyExc_SystemError, "NULL result without error in PyObject_Call");
    return result;
}

}  // namespace

PyObject *call_tuple(PyObject *callable, PyObject *args, PyObject *kwargs) noexcept {
    ternaryfunc call = Py_TYPE(callable)->tp_call;
    if (!call) return PyObject_Call(callable, args, kwargs);  // the host's "not callable"
    if (Py_EnterRecursiveCall(guard_where)) return nullptr;
    PyObject *result = call(callable, args, kwargs);
    Py_LeaveRecursiveCall();
    return checked(result);
}

PyObject *call_vector(PyObject *callable, PyObject **args, std::size_t nargs) noexcept {
    if (vectorcallfunc vectorcall = PyVectorcall_Function(callable)) {
        if (Py_EnterRecursiveCall(guard_where)) return nullptr;
        PyObject *result = vectorcall(callable, args, nargs | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
        Py_LeaveRecursiveCall();
        return checked(result);
    }
    PyObject *tuple = PyTuple_New(static_cast<Py_ssize_t>(nargs));
    if (!tuple) return nullptr;
    for (std::size_t i = 0; i < nargs; ++i) {
        Py_INCREF(args[i]);
        PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(i), args[i]);
    }
    PyObject *result = call_tuple(callable, tuple, nullptr);
    Py_DECREF(tuple);
    return result;
}

}  // namespace modesift
