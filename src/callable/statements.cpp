// The out-of-line operations of Statements: calls and the rarer ones.
#include "callable/statements.hpp"

#include <utility>

#include "callable/call.hpp"

namespace modesift {

Ref Statements::global(GlobalSite &site) noexcept { return ok_ ? take(site.lookup(scope_)) : Ref(); }

Ref Statements::unary(Unary op, PyObject *a) noexcept { return ok_ ? take(op(a)) : Ref(); }

Ref Statements::binary(Binary op, PyObject *a, PyObject *b) noexcept { return ok_ ? take(op(a, b)) : Ref(); }

Ref Statements::equals_of(PyObject *a, PyObject *b) noexcept {
    return ok_ ? take(PyObject_RichCompare(a, b, Py_EQ)) : Ref();
}

bool Statements::truth_of(PyObject *obj) noexcept {
    if (!ok_) return false;
    if (obj == Py_True || obj == Py_False) return obj == Py_True;
    const int rc = PyObject_IsTrue(obj);
    return status(rc) && rc == 1;
}

Py_ssize_t Statements::size(Obj obj) noexcept {
    if (!ok_) return -1;
    const Py_ssize_t n = PyObject_Size(obj.get());
    if (n < 0) ok_ = false;
    return n;
}

Ref Statements::integer(Py_ssize_t value) noexcept { return ok_ ? take(PyLong_FromSsize_t(value)) : Ref(); }

Ref Statements::call_of(PyObject *callable, PyObject **args, std::size_t nargs, PyObject *kwnames) noexcept {
    return ok_ ? take(call_vector(callable, args, nargs, kwnames)) : Ref();
}

Method Statements::method_of(PyObject *obj, PyObject *name) noexcept {
    if (!ok_) return {};
    PyObject *callable = nullptr;
    const bool goes_first = compat::load_method(obj, name, &callable) == 1;
    Ref found = take(callable);
    return {std::move(found), goes_first ? Ref::borrow(obj) : Ref()};
}

Ref Statements::call_method_of(const Method &method, PyObject **slots, std::size_t nargs, PyObject *kwnames) noexcept {
    if (!ok_) return Ref();
    PyObject *callable = method.callable.get();
    return take(method.self ? call_vector_at_start(callable, slots, nargs + 1, kwnames)
                            : call_vector(callable, slots + 1, nargs, kwnames));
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
    PyMappingMethods *mapping = Py_TYPE(obj)->tp_as_mapping;
    if (!mapping || !mapping->mp_subscript) {
        PyErr_Format(PyExc_TypeError, "'%.200s' object is unsliceable", Py_TYPE(obj)->tp_name);
        fail();
        return Ref();
    }
    Ref range = take(PySlice_New(start, stop, nullptr));
    return ok_ ? take(mapping->mp_subscript(obj, range.get())) : Ref();
}

namespace {

constexpr Py_ssize_t pair_size = 2;

void too_many() noexcept {
    PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)", pair_size);
}

void too_few(Py_ssize_t got) noexcept {
    PyErr_Format(PyExc_ValueError, "need more than %zd value%.1s to unpack", got, got == 1 ? "" : "s");
}

}  // namespace

std::pair<Ref, Ref> Statements::unpack_pair(Ref value) noexcept {
    if (!ok_) return {};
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
    if (!second) {
        if (!PyErr_Occurred()) too_few(first ? 1 : 0);
        fail();
        return {};
    }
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
    if (ok_ && PyList_Append(result.get(), item.get()) < 0) fail();
    return ok_ ? result : Ref();
}

}  // namespace modesift
