// The statements of a running body: their lines, their operations and the
// one way a failure leaves the body.
#pragma once

#include <Python.h>

#include <cstddef>
#include <type_traits>
#include <utility>

#include "callable/lookup.hpp"
#include "callable/ref.hpp"
#include "callable/traceback.hpp"

namespace modesift {

/// `obj.name` looked up to be called, as the interpreter looks it up for
/// `obj.name(...)`: a plain function of the type comes with the object to pass
/// first, so no bound method is made; anything else is the attribute itself.
struct Method {
    Ref callable;
    Ref self;  // empty: `callable` takes the arguments as they are
};

/// A body runs its statements through `Statements`. `at(line)` tags the
/// statement about to run; each operation below is one host call. The first
/// failing call marks the run failed, and from then on every operation is a
/// no-op that yields an empty reference, so a body reads as its straight list
/// of statements and its failure becomes one traceback entry, in `conclude()`.
///
/// C++ leaves the order of a call's arguments unspecified, so an operation
/// takes at most one fresh result (an unnamed `Ref` or `Method`) among its
/// operands, a call's callable included; a second one does not compile.
/// Where two host calls feed one operation, the body names the first in a
/// statement of its own. (`f(a).g(b)` is safe: the object expression runs
/// before the arguments.) For the same reason a helper that runs a statement
/// takes its line and calls `at` itself, with named operands only, rather
/// than taking `s.at(N)` beside a fresh result.
class Statements {
    /// Operands deduced as `Ref` or `Method` are fresh results, unnamed.
    template <class Operand>
    static constexpr bool is_fresh = std::is_same_v<Operand, Ref> || std::is_same_v<Operand, Method>;

    template <class... Operands>
    static constexpr void check_order() noexcept {
        static_assert(((is_fresh<Operands> ? 1 : 0) + ... + 0) <= 1,
                      "two operations in one argument list run in an unspecified order: name one first");
    }

    template <class Operand>
    using if_method = std::enable_if_t<std::is_same_v<std::decay_t<Operand>, Method>, int>;
    template <class Operand>
    using unless_method = std::enable_if_t<!std::is_same_v<std::decay_t<Operand>, Method>, int>;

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

    Ref global(GlobalSite &site) noexcept;

    template <class... Operands>
    Ref attr(Operands &&...operands) noexcept {
        check_order<Operands...>();
        return binary(PyObject_GetAttr, raw(operands)...);
    }

    /// `obj.name` about to be called; see `Method`.
    template <class Object>
    Method method(Object &&obj, Obj name) noexcept {
        return method_of(raw(obj), name.get());
    }

    template <class... Operands>
    Ref item(Operands &&...operands) noexcept {
        check_order<Operands...>();
        return binary(PyObject_GetItem, raw(operands)...);
    }

    /// `obj[start:stop]` through the type's own subscription.
    template <class... Operands>
    Ref slice(Operands &&...operands) noexcept {
        check_order<Operands...>();
        return slice_of(raw(operands)...);
    }

    /// The first `n` entries of `obj`.
    template <class Operand>
    Ref head(Operand &&obj, Py_ssize_t n) noexcept {
        return ok_ ? take(PySequence_GetSlice(raw(obj), 0, n)) : Ref();
    }

    // -- calls ----------------------------------------------------------------

    /// `callable(args...)`, positional arguments only.
    template <class Callable, class... Args, unless_method<Callable> = 0>
    Ref call(Callable &&callable, Args &&...args) noexcept {
        check_order<Callable, Args...>();
        PyObject *slots[] = {nullptr, raw(args)...};  // slot 0: room for a bound method's object
        return call_of(raw(callable), slots + 1, sizeof...(Args), nullptr);
    }

    /// `method(args...)`, positional arguments only.
    template <class M, class... Args, if_method<M> = 0>
    Ref call(M &&method, Args &&...args) noexcept {
        check_order<M, Args...>();
        PyObject *slots[] = {method.self.get(), raw(args)...};  // slot 0: the object, if it goes first
        return call_method_of(method, slots, sizeof...(Args), nullptr);
    }

    /// `obj.name(args...)`: the method, then the call.
    template <class Object, class... Args>
    Ref call_method(Object &&obj, Obj name, Args &&...args) noexcept {
        check_order<Object, Args...>();
        return call(method(raw(obj), name), args...);
    }

    /// `callable(args..., key=value)`, `keyword` the 1-tuple `(key,)` made at
    /// load; the callable and the value already named.
    template <class Callable, class... Args, unless_method<Callable> = 0>
    Ref call_kw(Callable &&callable, Obj keyword, Obj value, Args &&...args) noexcept {
        check_order<Callable, Args...>();
        PyObject *slots[] = {nullptr, raw(args)..., value.get()};
        return call_of(raw(callable), slots + 1, sizeof...(Args), keyword.get());
    }

    /// `method(args..., key=value)`, as `call_kw`.
    template <class M, class... Args, if_method<M> = 0>
    Ref call_kw(M &&method, Obj keyword, Obj value, Args &&...args) noexcept {
        check_order<M, Args...>();
        PyObject *slots[] = {method.self.get(), raw(args)..., value.get()};
        return call_method_of(method, slots, sizeof...(Args), keyword.get());
    }

    // -- the interpreter's own operators --------------------------------------

    template <class... Operands>
    Ref add(Operands &&...operands) noexcept {
        check_order<Operands...>();
        return binary(PyNumber_Add, raw(operands)...);
    }

    template <class... Operands>
    Ref subtract(Operands &&...operands) noexcept {
        check_order<Operands...>();
        return binary(PyNumber_Subtract, raw(operands)...);
    }

    template <class... Operands>
    Ref multiply(Operands &&...operands) noexcept {
        check_order<Operands...>();
        return binary(PyNumber_Multiply, raw(operands)...);
    }

    template <class... Operands>
    Ref true_divide(Operands &&...operands) noexcept {
        check_order<Operands...>();
        return binary(PyNumber_TrueDivide, raw(operands)...);
    }

    template <class Operand>
    Ref absolute(Operand &&a) noexcept {
        return unary(PyNumber_Absolute, raw(a));
    }

    template <class... Operands>
    Ref equals(Operands &&...operands) noexcept {
        check_order<Operands...>();
        return equals_of(raw(operands)...);
    }

    /// The truth value; false after a failure.
    template <class Operand>
    bool truth(Operand &&obj) noexcept {
        return truth_of(raw(obj));
    }

    /// `len(obj)` as a machine integer (-1 after a failure).
    Py_ssize_t size(Obj obj) noexcept;

    /// `len(obj)` as an integer object.
    Ref length(Obj obj) noexcept { return integer(size(obj)); }

    Ref integer(Py_ssize_t value) noexcept;

    /// `int(obj)`
    template <class Operand>
    Ref to_int(Operand &&obj) noexcept {
        return unary(PyNumber_Long, raw(obj));
    }

    /// `format % arg`, `format` being a str.
    template <class... Operands>
    Ref format(Operands &&...operands) noexcept {
        check_order<Operands...>();
        return binary(PyUnicode_Format, raw(operands)...);
    }

    // -- new containers -------------------------------------------------------

    /// `(a, b)`
    template <class A, class B>
    Ref pack(A &&a, B &&b) noexcept {
        check_order<A, B>();
        return pair_of(raw(a), raw(b));
    }

    Ref list() noexcept { return ok_ ? take(PyList_New(0)) : Ref(); }
    Ref list(Obj item) noexcept;
    Ref dict() noexcept { return ok_ ? take(PyDict_New()) : Ref(); }

    /// `a, b = value`: exactly two items, an exact tuple or list by
    /// position, anything else by iteration, which must then end.
    std::pair<Ref, Ref> unpack_pair(Ref value) noexcept;

    // -- stores ---------------------------------------------------------------

    template <class... Operands>
    bool store(Obj dict, Operands &&...key_value) noexcept {
        check_order<Operands...>();
        return store_of(dict.get(), raw(key_value)...);
    }

    template <class... Operands>
    bool set_item(Operands &&...operands) noexcept {
        check_order<Operands...>();
        return set_item_of(raw(operands)...);
    }

private:
    // One out-of-line copy of each kind of step, shared by every statement:
    // the bodies stay small, and so does the code a call runs through.
    using Unary = PyObject *(*)(PyObject *);
    using Binary = PyObject *(*)(PyObject *, PyObject *);
    Ref unary(Unary op, PyObject *a) noexcept;
    Ref binary(Binary op, PyObject *a, PyObject *b) noexcept;
    Ref equals_of(PyObject *a, PyObject *b) noexcept;
    bool truth_of(PyObject *obj) noexcept;
    Ref call_of(PyObject *callable, PyObject **args, std::size_t nargs, PyObject *kwnames) noexcept;
    Method method_of(PyObject *obj, PyObject *name) noexcept;
    /// `slots[0]` holds the method's object, or is free scratch when it has none.
    Ref call_method_of(const Method &method, PyObject **slots, std::size_t nargs, PyObject *kwnames) noexcept;
    Ref pair_of(PyObject *a, PyObject *b) noexcept;
    Ref slice_of(PyObject *obj, PyObject *start, PyObject *stop) noexcept;
    bool store_of(PyObject *dict, PyObject *key, PyObject *value) noexcept;
    bool set_item_of(PyObject *obj, PyObject *key, PyObject *value) noexcept;

    TracebackEntries &entries_;
    const Scope &scope_;
    int line_ = 0;
    bool ok_ = true;
};

}  // namespace modesift
