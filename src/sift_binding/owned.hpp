// The binding's references and buffers. An `Owned` holds one reference
// and gives it back when it goes out of scope; a `View` holds a buffer
// export and releases it the same way. Neither converts to a raw pointer
// by itself: `get()` and `release()` name the raw pointer where it is used.
#pragma once

#include <Python.h>

#include <utility>

namespace sift_binding {

class Owned {
public:
    Owned() noexcept = default;
    explicit Owned(PyObject *fresh) noexcept : ptr_(fresh) {}
    Owned(Owned &&other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    Owned(const Owned &) = delete;
    Owned &operator=(Owned other) noexcept {
        std::swap(ptr_, other.ptr_);
        return *this;
    }
    ~Owned() { Py_XDECREF(ptr_); }

    PyObject *get() const noexcept { return ptr_; }
    PyObject *release() noexcept { return std::exchange(ptr_, nullptr); }
    explicit operator bool() const noexcept { return ptr_ != nullptr; }

private:
    PyObject *ptr_ = nullptr;
};

/// A C-contiguous buffer of the object, or a Python error.
class View {
public:
    View() noexcept = default;
    View(const View &) = delete;
    View &operator=(const View &) = delete;
    ~View() {
        if (held_) PyBuffer_Release(&buffer_);
    }

    /// False with a Python error set where `object` has no such buffer.
    bool take(PyObject *object) noexcept {
        held_ = PyObject_GetBuffer(object, &buffer_, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) == 0;
        return held_;
    }

    const Py_buffer &operator*() const noexcept { return buffer_; }
    const Py_buffer *operator->() const noexcept { return &buffer_; }

private:
    Py_buffer buffer_{};
    bool held_ = false;
};

}  // namespace sift_binding
