// The statements of a running body: their lines, their operations and the
// one way a failure leaves the body.
#pragma once

#include <Python.h>

#include <initializer_list>
#include <type_traits>

#include "callable/call.hpp"
#include "callable/lookup.hpp"
#include "callable/ref.hpp"
#include "callable/traceback.hpp"

namespace modesift {

/// A body runs its statements through `Statements`. `at(line)` tags the
/// statement about to run; each operation below is one host call. The first
/// failing call marks the run failed, and from then on every operation is a
/// no-op that yields an empty reference, so a body reads as its straight list
/// of statements and its failure becomes one traceback entry, in `conclude()`.
///
/// C++ leaves the order of a call's arguments unspecified, so an operation
/// takes at most one fresh result (an unnamed `Ref`) among its operands; a
/// second one does not compile. Where two host calls feed one operation, the
/// body names the first in a statement of its own. (`f(a).g(b)` is safe: the
/// object expression runs before the arguments.)
class Statements {
    /// Operands deduced as `Ref` are fresh results, unnamed.
    template <class... Operands>
    static constexpr void check_order() noexcept {
        static_assert(((std::is_same_v<Operands, Ref> ? 1 : 0) + ... + 0) <= 1,
                      "two operations in one argument list run in an unspecified order: name one first");
    }

public:
    Statements(TracebackEntries &entries, const Scope &scope) noexcept : entries_(entries), scope_(scope) {}
    Statements(const Statements &) = delete;
    Statements &operator=(const Statements &) = delete;

    /// The statement that runs next carries `line`; after a failure the line stays.
    Statements &at(int line) noexcept {
        if (ok_) line_ = line;
        return *this;
    }

    bool ok() const noexcept { return ok_; }

    /// Adds the traceback entry if a statement failed; true if none did.
    bool conclude() noexcept {
        if (!ok_) entries_.add(line_, scope_.globals);
        return ok_;
    }

    /// The body's result, or null after its traceback entry has been added.
    PyObject *finish(Ref result) noexcept { return conclude() ? result.release() : nullptr; }

    /// Takes the new reference a host call returned; null marks the failure.
    Ref take(PyObject *result) noexcept {
        if (!result) ok_ = false;
        return Ref::steal(result);
    }

    /// Marks the statement failed, its error already raised.
    void fail() noexcept { ok_ = false; }

    /// Takes the status a host call returned (negative: failed).
    bool status(int rc) noexcept {
        if (rc < 0) ok_ = false;
        return ok_;
    }

    /// Runs `step`, which returns a new reference, unless a statement has failed.
    template <class Step>
    Ref ref_from(Step &&step) noexcept {
        return ok_ ? take(step()) : Ref();
    }

    /// Runs `step`, which returns a status, unless a statement has failed.
    template <class Step>
    bool status_from(Step &&step) noexcept {
        return ok_ && status(step());
    }

    // -- names and attributes -----------------------------------------------

    Ref global(GlobalSite &site) noexcept { return ok_ ? take(site.lookup(scope_)) : Ref(); }

    template <class... Operands>
    Ref attr(Operands &&...operands) noexcept {
        check_order<Operands...>();
        return ok_ ? take(PyObject_GetAttr(raw(operands)...)) : Ref();
    }

    template <class... Operands>
    Ref item(Operands &&...operands) noexcept {
        check_order<Operands...>();
        return ok_ ? take(PyObject_GetItem(raw(operands)...)) : Ref();
    }

    /// `obj[start:stop]` through the type's own subscription.
    template <class... Operands>
    Ref slice(Operands &&...operands) noexcept {
        check_order<Operands...>();
        return ok_ ? slice_of(raw(operands)...) : Ref();
    }

    /// The first `n` entries of `obj`.
    template <class Operand>
    Ref head(Operand &&obj, Py_ssize_t n) noexcept {
        return ok_ ? take(PySequence_GetSlice(raw(obj), 0, n)) : Ref();
    }

    // -- calls ----------------------------------------------------------------

    /// `callable(args...)`, positional arguments only.
    template <class Callable, class... Args>
    Ref call(Callable &&callable, Args &&...args) noexcept {
        check_order<Callable, Args...>();
        if (!ok_) return Ref();
        PyObject *slots[] = {nullptr, raw(args)...};  // slot 0: room for a bound method's object
        return take(call_vector(raw(callable), slots + 1, sizeof...(Args)));
    }

    /// `obj.name(args...)`: the attribute, then the call.
    template <class Object, class... Args>
    Ref call_method(Object &&obj, Obj name, Args &&...args) noexcept {
        check_order<Object, Args...>();
        Ref method = attr(raw(obj), name);
        return call(method, args...);
    }

    /// `callable(args..., key=value)`, `keyword` the 1-tuple `(key,)` made at
    /// load; every operand already named.
    template <class... Args>
    Ref call_kw(Obj callable, Obj keyword, Obj value, const Args &...args) noexcept {
        if (!ok_) return Ref();
        PyObject *slots[] = {nullptr, raw(args)..., value.get()};
        return take(call_vector(callable.get(), slots + 1, sizeof...(Args), keyword.get()));
    }

    // -- the interpreter's own operators --------------------------------------

    template <class... Operands>
    Ref add(Operands &&...operands) noexcept {
        check_order<Operands...>();
        return ok_ ? take(PyNumber_Add(raw(operands)...)) : Ref();
    }

    template <class... Operands>
    Ref subtract(Operands &&...operands) noexcept {
        check_order<Operands...>();
        return ok_ ? take(PyNumber_Subtract(raw(operands)...)) : Ref();
    }

    template <class... Operands>
    Ref multiply(Operands &&...operands) noexcept {
        check_order<Operands...>();
        return ok_ ? take(PyNumber_Multiply(raw(operands)...)) : Ref();
    }

    template <class... Operands>
    Ref true_divide(Operands &&...operands) noexcept {
        check_order<Operands...>();
        return ok_ ? take(PyNumber_TrueDivide(raw(operands)...)) : Ref();
    }

    template <class Operand>
    Ref absolute(Operand &&a) noexcept {
        return ok_ ? take(PyNumber_Absolute(raw(a))) : Ref();
    }

    template <class... Operands>
    Ref equals(Operands &&...operands) noexcept {
        check_order<Operands...>();
        return ok_ ? take(PyObject_RichCompare(raw(operands)..., Py_EQ)) : Ref();
    }

    /// The truth value; false after a failure.
    template <class Operand>
    bool truth(Operand &&obj) noexcept {
        if (!ok_) return false;
        PyObject *value = raw(obj);
        if (value == Py_True || value == Py_False) return value == Py_True;
        const int rc = PyObject_IsTrue(value);
        return status(rc) && rc == 1;
    }

    /// `len(obj)` as a machine integer (-1 after a failure).
    Py_ssize_t size(Obj obj) noexcept {
        if (!ok_) return -1;
        const Py_ssize_t n = PyObject_Size(obj.get());
        if (n < 0) ok_ = false;
        return n;
    }

    /// `len(obj)` as an integer object.
    Ref length(Obj obj) noexcept { return integer(size(obj)); }

    Ref integer(Py_ssize_t value) noexcept { return ok_ ? take(PyLong_FromSsize_t(value)) : Ref(); }

    /// `int(obj)`
    template <class Operand>
    Ref to_int(Operand &&obj) noexcept {
        return ok_ ? take(PyNumber_Long(raw(obj))) : Ref();
    }

    /// `format % arg`, `format` being a str.
    template <class... Operands>
    Ref format(Operands &&...operands) noexcept {
        check_order<Operands...>();
        return ok_ ? take(PyUnicode_Format(raw(operands)...)) : Ref();
    }

    // -- new containers -------------------------------------------------------

    /// `(a, b)`
    template <class A, class B>
    Ref pack(A &&a, B &&b) noexcept {
        check_order<A, B>();
        if (!ok_) return Ref();
        PyObject *pair = PyTuple_New(2);
        if (pair) {
            PyObject *first = raw(a), *second = raw(b);
            Py_INCREF(first);
            Py_INCREF(second);
            PyTuple_SET_ITEM(pair, 0, first);
            PyTuple_SET_ITEM(pair, 1, second);
        }
        return take(pair);
    }

    Ref list() noexcept { return ok_ ? take(PyList_New(0)) : Ref(); }
    Ref list(Obj item) noexcept;
    Ref dict() noexcept { return ok_ ? take(PyDict_New()) : Ref(); }

    // -- stores ---------------------------------------------------------------

    template <class... Operands>
    bool store(Obj dict, Operands &&...key_value) noexcept {
        check_order<Operands...>();
        return ok_ && status(PyDict_SetItem(dict.get(), raw(key_value)...));
    }

    template <class... Operands>
    bool set_item(Operands &&...operands) noexcept {
        check_order<Operands...>();
        return ok_ && status(PyObject_SetItem(raw(operands)...));
    }

private:
    Ref slice_of(PyObject *obj, PyObject *start, PyObject *stop) noexcept;

    TracebackEntries &entries_;
    const Scope &scope_;
    int line_ = 0;
    bool ok_ = true;
};

}  // namespace modesift
