// The out-of-line operations of Statements, and the module's one way of
// calling into other objects: through the host's recursion guard, by the
// fastest path whose outcome, errors included, equals the tuple-and-dict
// protocol's.
#include "callable/statements.hpp"

#include <cstddef>
#include <utility>

namespace modesift {

// -- outgoing calls -------------------------------------------------------------

namespace {

constexpr const char *guard_where = " while calling a Python object";

// A callee that returns null without raising would leave a failure with no exception to report, so
// a SystemError fills the gap. An exception already set is kept.
PyObject *checked(PyObject *result) noexcept {
    if (!result && !PyErr_Occurred())
        PyErr_SetString(PyExc_SystemError, "NULL result without error in PyObject_Call");
    return result;
}

/// `callable(*args, **kwargs)`, `kwargs` a dict or null.
PyObject *call_tuple(PyObject *callable, PyObject *args, PyObject *kwargs) noexcept {
    ternaryfunc call = Py_TYPE(callable)->tp_call;
    // A type without `tp_call` has nothing to call directly; PyObject_Call raises the TypeError
    // for it.
    if (!call) return PyObject_Call(callable, args, kwargs);  // the host's "not callable"
    // A nonzero result means RecursionError is already raised and no level was entered, so this
    // path must not call Py_LeaveRecursiveCall.
    if (Py_EnterRecursiveCall(guard_where)) return nullptr;
    PyObject *result = call(callable, args, kwargs);
    Py_LeaveRecursiveCall();
    return checked(result);
}

/// The tuple-and-dict form of a vector call, for callables without vectorcall.
[[gnu::cold]] PyObject *call_tuple_from(PyObject *callable, PyObject **args, std::size_t nargs,
                                        PyObject *kwnames) noexcept {
    const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    PyObject *tuple = PyTuple_New(static_cast<Py_ssize_t>(nargs));
    if (!tuple) return nullptr;
    for (std::size_t i = 0; i < nargs; ++i) {
        // PyTuple_SET_ITEM steals a reference while `args` stays the caller's, so each item gains
        // one first.
        Py_INCREF(args[i]);
        PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(i), args[i]);
    }
    PyObject *kwargs = nkw ? PyDict_New() : nullptr;
    // Keyword values follow the positional ones: with `nargs` 2 and one name, the value is
    // `args[2]`. A failed insertion clears `kwargs`, which also ends the loop.
    for (Py_ssize_t i = 0; kwargs && i < nkw; ++i) {
        if (PyDict_SetItem(kwargs, PyTuple_GET_ITEM(kwnames, i), args[nargs + static_cast<std::size_t>(i)]) < 0)
            Py_CLEAR(kwargs);
    }
    // Null `kwargs` means either no keywords or a failed dict; `nkw` tells them apart, so the call
    // is skipped just for the failure, whose error is already set.
    PyObject *result = (nkw && !kwargs) ? nullptr : call_tuple(callable, tuple, kwargs);
    Py_XDECREF(kwargs);
    Py_DECREF(tuple);
    return result;
}

/// Calls `callable` with the positional arguments of `nargsf`, followed in
/// `args` by the values of the keywords named in `kwnames` (a tuple of str,
/// or null for none). With PY_VECTORCALL_ARGUMENTS_OFFSET in `nargsf`,
/// `args[-1]` is writable scratch space: a bound method puts its object there.
PyObject *vector_call(PyObject *callable, PyObject **args, std::size_t nargsf, PyObject *kwnames) noexcept {
    if (vectorcallfunc vectorcall = PyVectorcall_Function(callable)) {
        if (Py_EnterRecursiveCall(guard_where)) return nullptr;
        PyObject *result = vectorcall(callable, args, nargsf, kwnames);
        Py_LeaveRecursiveCall();
        return checked(result);
    }
    // PyVectorcall_NARGS strips the offset flag, a high bit that would otherwise be read as part
    // of the tuple's size.
    return call_tuple_from(callable, args, static_cast<std::size_t>(PyVectorcall_NARGS(nargsf)), kwnames);
}

}  // namespace

// -- operations -----------------------------------------------------------------

Ref Statements::global(GlobalSite &site) noexcept { return ok_ ? take(site.lookup(scope_)) : Ref(); }

// Once a statement has failed, `a` may be the null of an empty reference; testing `ok_` first
// keeps it from reaching `op`.
Ref Statements::unary(Unary op, PyObject *a) noexcept { return ok_ ? take(op(a)) : Ref(); }

Ref Statements::binary(Binary op, PyObject *a, PyObject *b) noexcept { return ok_ ? take(op(a, b)) : Ref(); }

Ref Statements::equals_of(PyObject *a, PyObject *b) noexcept {
    return ok_ ? take(PyObject_RichCompare(a, b, Py_EQ)) : Ref();
}

bool Statements::truth_of(PyObject *obj) noexcept {
    if (!ok_) return false;
    // The two bool singletons are answered by identity, without a host call.
    if (obj == Py_True || obj == Py_False) return obj == Py_True;
    const int rc = PyObject_IsTrue(obj);
    // An error (-1) and a false value (0) both return false; `ok()` tells them apart afterwards.
    return status(rc) && rc == 1;
}

Py_ssize_t Statements::size(Obj obj) noexcept {
    if (!ok_) return -1;
    const Py_ssize_t n = PyObject_Size(obj.get());
    if (n < 0) ok_ = false;
    return n;
}

// `length()` passes on the -1 of a failed `size()`, but `ok_` is false by then, so no integer
// object is made from it.
Ref Statements::integer(Py_ssize_t value) noexcept { return ok_ ? take(PyLong_FromSsize_t(value)) : Ref(); }

// `args` must point one past the start of a writable array, since the flag lets the callee
// overwrite `args[-1]`; `call` and `call_kw` reserve slot 0 for this.
Ref Statements::call_of(PyObject *callable, PyObject **args, std::size_t nargs, PyObject *kwnames) noexcept {
    return ok_ ? take(vector_call(callable, args, nargs | PY_VECTORCALL_ARGUMENTS_OFFSET, kwnames)) : Ref();
}

Method Statements::method_of(PyObject *obj, PyObject *name) noexcept {
    if (!ok_) return {};
    PyObject *callable = nullptr;
    const bool goes_first = compat::load_method(obj, name, &callable) == 1;
    // `callable` stays null if the lookup sets nothing, and `take` then records the failure.
    Ref found = take(callable);
    return {std::move(found), goes_first ? Ref::borrow(obj) : Ref()};
}

Ref Statements::call_method_of(const Method &method, PyObject **slots, std::size_t nargs, PyObject *kwnames) noexcept {
    if (!ok_) return Ref();
    PyObject *callable = method.callable.get();
    // With two arguments and an object, the call passes three from `slots[0]`, without the flag
    // because nothing before slot 0 is ours to lend. Without an object it passes two from
    // `slots[1]`, and slot 0 becomes the scratch space.
    return take(method.self ? vector_call(callable, slots, nargs + 1, kwnames)
                            : vector_call(callable, slots + 1, nargs | PY_VECTORCALL_ARGUMENTS_OFFSET, kwnames));
}

Ref Statements::pair_of(PyObject *a, PyObject *b) noexcept {
    if (!ok_) return Ref();
    PyObject *pair = PyTuple_New(2);
    if (pair) {
        Py_INCREF(a);
        Py_INCREF(b);
        PyTuple_SET_ITEM(pair, 0, a);
        PyTuple_SET_ITEM(pair, 1, b);
    }
    return take(pair);
}

bool Statements::store_of(PyObject *dict, PyObject *key, PyObject *value) noexcept {
    return ok_ && status(PyDict_SetItem(dict, key, value));
}

bool Statements::set_item_of(PyObject *obj, PyObject *key, PyObject *value) noexcept {
    return ok_ && status(PyObject_SetItem(obj, key, value));
}

Ref Statements::slice_of(PyObject *obj, PyObject *start, PyObject *stop) noexcept {
    if (!ok_) return Ref();
    // Just the mapping slot is consulted, so a type offering sequence methods alone gets the
    // TypeError.
    PyMappingMethods *mapping = Py_TYPE(obj)->tp_as_mapping;
    if (!mapping || !mapping->mp_subscript) {
        PyErr_Format(PyExc_TypeError, "'%.200s' object is unsliceable", Py_TYPE(obj)->tp_name);
        fail();
        return Ref();
    }
    Ref range = take(PySlice_New(start, stop, nullptr));
    // `ok_` is tested again because making the slice may have failed, leaving `range` empty.
    return ok_ ? take(mapping->mp_subscript(obj, range.get())) : Ref();
}

namespace {

constexpr Py_ssize_t pair_size = 2;

void too_many() noexcept {
    PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)", pair_size);
}

void too_few(Py_ssize_t got) noexcept {
    // The precision in `%.1s` prints at most the "s": 1 gives "1 value", 0 gives "0 values".
    PyErr_Format(PyExc_ValueError, "need more than %zd value%.1s to unpack", got, got == 1 ? "" : "s");
}

}  // namespace

std::pair<Ref, Ref> Statements::unpack_pair(Ref value) noexcept {
    if (!ok_) return {};
    // Subclasses are excluded because they may define their own iteration, which reading by
    // position would bypass.
    if (PyTuple_CheckExact(value.get()) || PyList_CheckExact(value.get())) {
        const Py_ssize_t size = PySequence_Fast_GET_SIZE(value.get());
        if (size != pair_size) {
            size > pair_size ? too_many() : too_few(size);
            fail();
            return {};
        }
        PyObject **items = PySequence_Fast_ITEMS(value.get());
        return {Ref::borrow(items[0]), Ref::borrow(items[1])};
    }
    Ref iterator = take(PyObject_GetIter(value.get()));
    if (!ok_) return {};
    Ref first = Ref::steal(PyIter_Next(iterator.get()));
    Ref second = first ? Ref::steal(PyIter_Next(iterator.get())) : Ref();
    // PyIter_Next returns null both at the end and on an error. A pending exception is kept;
    // otherwise the count is 1 if `first` was obtained, else 0.
    if (!second) {
        if (!PyErr_Occurred()) too_few(first ? 1 : 0);
        fail();
        return {};
    }
    // A third fetch must find the end: an item means too many values, while an error raised by the
    // iterator itself is passed on unchanged.
    Ref extra = Ref::steal(PyIter_Next(iterator.get()));
    if (extra || PyErr_Occurred()) {
        if (extra) too_many();
        fail();
        return {};
    }
    return {std::move(first), std::move(second)};
}

Ref Statements::list(Obj item) noexcept {
    Ref result = list();
    // After an earlier failure `result` is empty, so `ok_` is tested before the append.
    if (ok_ && PyList_Append(result.get(), item.get()) < 0) fail();
    return ok_ ? result : Ref();
}

}  // namespace modesift
