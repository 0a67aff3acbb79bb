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
        // The size is read at every pass: a list may change while the loop runs.
        if (index_ >= PySequence_Fast_GET_SIZE(seq_.get())) return false;
        imfone = Ref::borrow(PySequence_Fast_GET_ITEM(seq_.get(), index_++));
    }
    num = counter_;
    counter_ = f.add(counter_, K.one);
    return f.ok();
}

}  // namespace modesift
