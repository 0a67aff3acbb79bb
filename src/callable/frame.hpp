// The running body of a module function: its statement line and its failure.
#pragma once

#include <Python.h>

#include <initializer_list>

#include "callable/call.hpp"
#include "callable/lookup.hpp"
#include "callable/ref.hpp"
#include "callable/traceback.hpp"

namespace modesift {

/// A body runs its statements through a Frame. `at(line)` tags the statement
/// about to run; each operation below is one host call. The first failing call
/// marks the frame failed, and from then on every operation is a no-op that
/// yields an empty reference, so a body reads as its straight list of
/// statements and its failure becomes one traceback entry, in `conclude()`.
class Frame {
public:
    Frame(const Where &where, PyObject *globals) noexcept : where_(where), globals_(globals) {}
    Frame(const Frame &) = delete;
    Frame &operator=(const Frame &) = delete;

    /// The statement that runs next carries `line`; after a failure the line stays.
    Frame &at(int line) noexcept {
        if (ok_) line_ = line;
        return *this;
    }

    bool ok() const noexcept { return ok_; }

    /// Adds the traceback entry if a statement failed; true if none did.
    bool conclude() noexcept;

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

    /// Runs a step that returns a new reference, unless a statement has failed.
    template <class Step>
    Ref apply(Step &&step) noexcept {
        return ok_ ? take(step()) : Ref();
    }

    /// Runs a step that returns a status, unless a statement has failed.
    template <class Step>
    bool run(Step &&step) noexcept {
        return ok_ && status(step());
    }

    // Names and attributes.
    Ref global(Global &name) noexcept { return ok_ ? take(lookup_global(globals_, name)) : Ref(); }
    Ref attr(PyObject *obj, PyObject *name) noexcept { return ok_ ? take(PyObject_GetAttr(obj, name)) : Ref(); }
    Ref item(PyObject *obj, PyObject *key) noexcept { return ok_ ? take(PyObject_GetItem(obj, key)) : Ref(); }
    /// `obj[start:stop]` through the type's own subscription.
    Ref slice(PyObject *obj, PyObject *start, PyObject *stop) noexcept;
    /// The first `n` entries of `obj`.
    Ref head(PyObject *obj, Py_ssize_t n) noexcept { return ok_ ? take(PySequence_GetSlice(obj, 0, n)) : Ref(); }

    // Calls: positional arguments, or a tuple and one keyword.
    template <class... Args>
    Ref call(PyObject *callable, const Args &...args) noexcept {
        if (!ok_) return Ref();
        PyObject *slots[] = {nullptr, static_cast<PyObject *>(args)...};
        return take(call_vector(callable, slots + 1, sizeof...(Args)));
    }
    Ref call_kw(PyObject *callable, std::initializer_list<PyObject *> args, PyObject *key,
                PyObject *value) noexcept;
    /// `obj.name(args...)`: the attribute, then the call.
    template <class... Args>
    Ref call_method(PyObject *obj, PyObject *name, const Args &...args) noexcept {
        Ref method = attr(obj, name);
        return call(method, args...);
    }

    // Arithmetic and comparison, as the interpreter's own operators.
    Ref add(PyObject *a, PyObject *b) noexcept { return ok_ ? take(PyNumber_Add(a, b)) : Ref(); }
    Ref subtract(PyObject *a, PyObject *b) noexcept { return ok_ ? take(PyNumber_Subtract(a, b)) : Ref(); }
    Ref multiply(PyObject *a, PyObject *b) noexcept { return ok_ ? take(PyNumber_Multiply(a, b)) : Ref(); }
    Ref true_divide(PyObject *a, PyObject *b) noexcept { return ok_ ? take(PyNumber_TrueDivide(a, b)) : Ref(); }
    Ref absolute(PyObject *a) noexcept { return ok_ ? take(PyNumber_Absolute(a)) : Ref(); }
    Ref equals(PyObject *a, PyObject *b) noexcept { return ok_ ? take(PyObject_RichCompare(a, b, Py_EQ)) : Ref(); }
    /// The truth value; false after a failure.
    bool truth(PyObject *obj) noexcept {
        if (!ok_) return false;
        const int rc = PyObject_IsTrue(obj);
        return status(rc) && rc == 1;
    }
    /// `len(obj)` as a machine integer (-1 after a failure).
    Py_ssize_t size(PyObject *obj) noexcept {
        if (!ok_) return -1;
        const Py_ssize_t n = PyObject_Size(obj);
        if (n < 0) ok_ = false;
        return n;
    }
    /// `len(obj)` as an integer object.
    Ref length(PyObject *obj) noexcept { return integer(size(obj)); }
    Ref integer(Py_ssize_t value) noexcept { return ok_ ? take(PyLong_FromSsize_t(value)) : Ref(); }
    /// `int(obj)`
    Ref to_int(PyObject *obj) noexcept { return ok_ ? take(PyNumber_Long(obj)) : Ref(); }
    /// `format % arg`, `format` being a str.
    Ref format(PyObject *format, PyObject *arg) noexcept { return ok_ ? take(PyUnicode_Format(format, arg)) : Ref(); }

    // New containers.
    Ref pack(PyObject *a, PyObject *b) noexcept { return ok_ ? take(PyTuple_Pack(2, a, b)) : Ref(); }
    Ref list() noexcept { return ok_ ? take(PyList_New(0)) : Ref(); }
    Ref list(PyObject *item) noexcept;
    Ref dict() noexcept { return ok_ ? take(PyDict_New()) : Ref(); }

    // Stores.
    bool store(PyObject *dict, PyObject *key, PyObject *value) noexcept {
        return ok_ && status(PyDict_SetItem(dict, key, value));
    }
    bool set_item(PyObject *obj, PyObject *key, PyObject *value) noexcept {
        return ok_ && status(PyObject_SetItem(obj, key, value));
    }

private:
    const Where &where_;
    PyObject *globals_;
    int line_ = 0;
    bool ok_ = true;
};

}  // namespace modesift
