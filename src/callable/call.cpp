// The module's one way of calling into other objects.
#include "callable/call.hpp"

namespace modesift {

namespace {

constexpr const char *guard_where = " while calling a Python object";

// Callers such as Frame::take only note a null result and raise nothing, so a callee that returns
// null without an exception gets a SystemError here.
PyObject *checked(PyObject *result) noexcept {
    if (!result && !PyErr_Occurred())
        PyErr_SetString(PyExc_SystemError, "NULL result without error in PyObject_Call");
    return result;
}

PyObject *call_tuple_from(PyObject *callable, PyObject **args, std::size_t nargs, PyObject *kwnames) noexcept;

}  // namespace

PyObject *call_tuple(PyObject *callable, PyObject *args, PyObject *kwargs) noexcept {
    ternaryfunc call = Py_TYPE(callable)->tp_call;
    if (!call) return PyObject_Call(callable, args, kwargs);  // the host's "not callable"
    // Calling tp_call directly skips the guard inside PyObject_Call, so it is entered here. A
    // failed entry has already raised and must not be paired with a leave.
    if (Py_EnterRecursiveCall(guard_where)) return nullptr;
    PyObject *result = call(callable, args, kwargs);
    Py_LeaveRecursiveCall();
    return checked(result);
}

/// The tuple-and-dict form of a vector call, for callables without vectorcall.
namespace {

// Keyword values follow the positional ones in args: with nargs 2 and one name in kwnames, args[2]
// is that name's value.
[[gnu::cold]] PyObject *call_tuple_from(PyObject *callable, PyObject **args, std::size_t nargs,
                                            PyObject *kwnames) noexcept {
    const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    PyObject *tuple = PyTuple_New(static_cast<Py_ssize_t>(nargs));
    if (!tuple) return nullptr;
    for (std::size_t i = 0; i < nargs; ++i) {
        // PyTuple_SET_ITEM steals a reference, while the entries of args still belong to the
        // caller.
        Py_INCREF(args[i]);
        PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(i), args[i]);
    }
    PyObject *kwargs = nkw ? PyDict_New() : nullptr;
    // A failed store clears kwargs, which ends the loop; the test below then tells that failure
    // from a call without keywords.
    for (Py_ssize_t i = 0; kwargs && i < nkw; ++i) {
        if (PyDict_SetItem(kwargs, PyTuple_GET_ITEM(kwnames, i), args[nargs + static_cast<std::size_t>(i)]) < 0)
            Py_CLEAR(kwargs);
    }
    PyObject *result = (nkw && !kwargs) ? nullptr : call_tuple(callable, tuple, kwargs);
    Py_XDECREF(kwargs);
    Py_DECREF(tuple);
    return result;
}

PyObject *vector_call(PyObject *callable, PyObject **args, std::size_t nargsf, PyObject *kwnames) noexcept {
    if (vectorcallfunc vectorcall = PyVectorcall_Function(callable)) {
        if (Py_EnterRecursiveCall(guard_where)) return nullptr;
        PyObject *result = vectorcall(callable, args, nargsf, kwnames);
        Py_LeaveRecursiveCall();
        return checked(result);
    }
    // nargsf may carry the offset flag in its top bit, so it is stripped to get the plain count.
    return call_tuple_from(callable, args, static_cast<std::size_t>(PyVectorcall_NARGS(nargsf)), kwnames);
}

}  // namespace

// The flag lets the callee overwrite args[-1] during the call, which spares a bound method from
// copying the arguments.
PyObject *call_vector(PyObject *callable, PyObject **args, std::size_t nargs, PyObject *kwnames) noexcept {
    return vector_call(callable, args, nargs | PY_VECTORCALL_ARGUMENTS_OFFSET, kwnames);
}

// Without the flag the callee must leave the slot before args[0] alone.
PyObject *call_vector_at_start(PyObject *callable, PyObject **args, std::size_t nargs, PyObject *kwnames) noexcept {
    return vector_call(callable, args, nargs, kwnames);
}

}  // namespace modesift
