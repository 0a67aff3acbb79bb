// References to Python objects: owned, process-wide and borrowed.
//
// Rules of use:
// - `Ref` owns one reference and gives it back when it goes out of scope, so
//   every exit path of a body releases what it took without a line of code.
//   Made by `Ref::steal` (takes over a new reference) or `Ref::borrow` (takes
//   one more reference to a borrowed object).
// - `Constant` holds a reference made at load for the rest of the process; it
//   has no destructor, since static destructors run after the interpreter.
// - `Obj` borrows an object for the duration of one call: what an operation or
//   helper takes as an operand.
// None of them converts to a raw `PyObject *` by itself: the raw pointer is
// reached by name (`get()`, `release()`), so it cannot slip into `Py_DECREF`
// or outlive its owner.
#pragma once

#include <Python.h>

#include <utility>

namespace modesift {

class Ref {
public:
    Ref() noexcept = default;
    Ref(const Ref &other) noexcept : ptr_(other.ptr_) { Py_XINCREF(ptr_); }
    Ref(Ref &&other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    ~Ref() { Py_XDECREF(ptr_); }

    Ref &operator=(Ref other) noexcept {
        std::swap(ptr_, other.ptr_);
        return *this;
    }

    /// Takes over a new reference (or null).
    static Ref steal(PyObject *ptr) noexcept {
        Ref ref;
        ref.ptr_ = ptr;
        return ref;
    }

    /// Takes one more reference to a borrowed object (or null).
    static Ref borrow(PyObject *ptr) noexcept {
        Py_XINCREF(ptr);
        return steal(ptr);
    }

    PyObject *get() const noexcept { return ptr_; }
    explicit operator bool() const noexcept { return ptr_ != nullptr; }

    /// Hands the reference to the caller.
    PyObject *release() noexcept { return std::exchange(ptr_, nullptr); }

    /// Gives the reference back now: its last use has passed.
    void reset() noexcept { Py_CLEAR(ptr_); }

private:
    PyObject *ptr_ = nullptr;
};

class Constant {
public:
    constexpr Constant() noexcept = default;
    Constant(const Constant &) = delete;
    Constant &operator=(const Constant &) = delete;

    /// Holds `fresh` (a new reference, or null) in place of the previous value.
    void reset(PyObject *fresh = nullptr) noexcept {
        PyObject *old = ptr_;
        ptr_ = fresh;
        Py_XDECREF(old);
    }

    PyObject *get() const noexcept { return ptr_; }
    explicit operator bool() const noexcept { return ptr_ != nullptr; }

private:
    PyObject *ptr_ = nullptr;
};

class Obj {
public:
    Obj(PyObject *ptr) noexcept : ptr_(ptr) {}
    Obj(const Ref &ref) noexcept : ptr_(ref.get()) {}
    Obj(const Constant &constant) noexcept : ptr_(constant.get()) {}
    /// A fresh result is an operation of its own: name it in a statement
    /// first, so that the order of the host calls is the order of the lines.
    Obj(Ref &&) = delete;

    PyObject *get() const noexcept { return ptr_; }

private:
    PyObject *ptr_;
};

/// The raw pointer behind any of the above, for the operations' own use.
inline PyObject *raw(PyObject *ptr) noexcept { return ptr; }
inline PyObject *raw(const Ref &ref) noexcept { return ref.get(); }
inline PyObject *raw(const Constant &constant) noexcept { return constant.get(); }
inline PyObject *raw(Obj obj) noexcept { return obj.get(); }

}  // namespace modesift
