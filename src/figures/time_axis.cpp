// Derives the time vector and the sampling rate of the drawing functions.
#include "figures/time_axis.hpp"

#include "module/state.hpp"
#include "module/strings.hpp"

namespace modesift {

Ref time_axis(Frame &f, PyObject *data, PyObject *FsOrT, bool rate) noexcept {
    if (!rate) return Ref::borrow(FsOrT);
    Ref arange = f.attr(f.global(names.np), S.arange);
    Ref start = f.true_divide(K.one, FsOrT);
    const Py_ssize_t samples = f.size(data);
    Ref stop = f.true_divide(f.add(f.integer(samples), K.one), FsOrT);
    Ref step = f.true_divide(K.one, FsOrT);
    return f.head(f.call(arange, start, stop, step), samples);
}

Ref sampling_rate(Frame &f, PyObject *FsOrT, PyObject *t, bool rate) noexcept {
    if (rate) return Ref::borrow(FsOrT);
    Ref second = f.item(t, K.one);
    Ref first = f.item(t, K.zero);
    return f.true_divide(K.one, f.subtract(second, first));
}

}  // namespace modesift
