// Runs the component loop of the drawing functions.
#include "figures/enumerate.hpp"

#include "module/state.hpp"

namespace modesift {

Enumerate::Enumerate(Frame &f, PyObject *seq) noexcept
    : seq_(Ref::borrow(seq)), counter_(Ref::borrow(K.zero)) {
    if (f.ok() && !PyList_CheckExact(seq) && !PyTuple_CheckExact(seq)) iterator_ = f.take(PyObject_GetIter(seq));
}

bool Enumerate::next(Frame &f) noexcept {
    if (!f.ok()) return false;
    if (iterator_) {
        imfone = Ref::steal(PyIter_Next(iterator_));
        if (!imfone) {
            if (PyErr_Occurred()) f.fail();
            return false;
        }
    } else {
        const Py_ssize_t size = PyList_CheckExact(seq_) ? PyList_GET_SIZE(seq_.get()) : PyTuple_GET_SIZE(seq_.get());
        if (index_ >= size) return false;
        PyObject *item = PyList_CheckExact(seq_) ? PyList_GET_ITEM(seq_.get(), index_) : PyTuple_GET_ITEM(seq_.get(), index_);
        imfone = Ref::borrow(item);
        ++index_;
    }
    num = counter_;
    counter_ = f.add(counter_, K.one);
    return f.ok();
}

}  // namespace modesift
