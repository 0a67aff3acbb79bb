// Owned and process-wide references to Python objects.
#pragma once

#include <Python.h>

#include <utility>

namespace modesift {

/// An owned reference, released when its holder goes out of scope, so that
/// every exit path of a body gives back what it took without a line of code.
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
    operator PyObject *() const noexcept { return ptr_; }

    /// Hands the reference to the caller.
    PyObject *release() noexcept { return std::exchange(ptr_, nullptr); }

private:
    PyObject *ptr_ = nullptr;
};

/// A process-wide reference, made at load and never released at exit: static
/// destructors run after the interpreter has gone, so this type has none.
class Constant {
public:
    constexpr Constant() noexcept = default;
    Constant(const Constant &) = delete;
    Constant &operator=(const Constant &) = delete;

    /// Holds `fresh` (a new reference) in place of the previous value.
    void reset(PyObject *fresh = nullptr) noexcept {
        PyObject *old = ptr_;
        ptr_ = fresh;
        Py_XDECREF(old);
    }

    PyObject *get() const noexcept { return ptr_; }
    operator PyObject *() const noexcept { return ptr_; }

private:
    PyObject *ptr_ = nullptr;
};

}  // namespace modesift
