// Splits a call's result into two names, with the interpreter's messages.
#include "figures/unpack.hpp"

namespace modesift {

namespace {

// Splits a value into two owned items, reading exact tuples and lists directly and pulling
// anything else through its iterator. A wrong count raises ValueError, and each failure returns an
// empty pair.
constexpr Py_ssize_t expected = 2;

void too_many() noexcept {
    PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)", expected);
}

void too_few(Py_ssize_t got) noexcept {
    // The precision in %.1s caps the suffix at one character; a count of 1 gives "1 value", 0
    // gives "0 values".
    PyErr_Format(PyExc_ValueError, "need more than %zd value%.1s to unpack", got, got == 1 ? "" : "s");
}

}  // namespace

std::pair<Ref, Ref> unpack_pair(Statements &s, Ref value) noexcept {
    if (!s.ok()) return {};
    // Subclasses take the iterator path, since they may override __iter__.
    if (PyTuple_CheckExact(value.get()) || PyList_CheckExact(value.get())) {
        const Py_ssize_t size = PySequence_Fast_GET_SIZE(value.get());
        if (size != expected) {
            size > expected ? too_many() : too_few(size);
            s.fail();
            return {};
        }
        PyObject **items = PySequence_Fast_ITEMS(value.get());
        return {Ref::borrow(items[0]), Ref::borrow(items[1])};
    }
    Ref iterator = s.take(PyObject_GetIter(value.get()));
    if (!s.ok()) return {};
    Ref first = Ref::steal(PyIter_Next(iterator.get()));
    Ref second = first ? Ref::steal(PyIter_Next(iterator.get())) : Ref();
    if (!second) {
        // An exception raised by the iterator itself is kept; only a plain end becomes the count
        // error.
        if (!PyErr_Occurred()) too_few(first ? 1 : 0);
        s.fail();
        return {};
    }
    // A third pull proves the end, so an iterator of five items loses three before it is refused.
    Ref extra = Ref::steal(PyIter_Next(iterator.get()));
    if (extra || PyErr_Occurred()) {
        if (extra) too_many();
        s.fail();
        return {};
    }
    return {std::move(first), std::move(second)};
}

}  // namespace modesift
