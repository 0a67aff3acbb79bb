// Runs the component loop of the drawing functions.
#include "figures/enumerate.hpp"

#include "module/state.hpp"

namespace modesift {

Enumerate::Enumerate(Statements &s, PyObject *seq) noexcept
    : seq_(Ref::borrow(seq)), counter_(Ref::borrow(constants.zero.get())) {
    if (s.ok() && !PyList_CheckExact(seq) && !PyTuple_CheckExact(seq)) iterator_ = s.take(PyObject_GetIter(seq));
}

bool Enumerate::next(Statements &s) noexcept {
    if (!s.ok()) return false;
    if (iterator_) {
        imfone = Ref::steal(PyIter_Next(iterator_.get()));
        if (!imfone) {
            if (PyErr_Occurred()) s.fail();
            return false;
        }
    } else {
        // The size is read at every pass: a list may change while the loop runs.
        if (index_ >= PySequence_Fast_GET_SIZE(seq_.get())) return false;
        imfone = Ref::borrow(PySequence_Fast_GET_ITEM(seq_.get(), index_++));
    }
    num = counter_;
    counter_ = s.add(counter_, constants.one);
    return s.ok();
}

}  // namespace modesift
