// Derives the time vector and the sampling rate of the drawing functions.
#include "figures/time_axis.hpp"

#include "module/state.hpp"
#include "module/strings.hpp"

namespace modesift {

// Turns FsOrT into a time vector and a sampling rate, passing it through unchanged where it
// already is the wanted one. Neither function tags a line, so both run under the caller's tag.
Ref time_axis(Statements &s, GlobalSite &np_site, PyObject *data, PyObject *FsOrT, bool rate) noexcept {
    if (!rate) return Ref::borrow(FsOrT);
    Method arange = s.method(s.global(np_site), strings.arange);
    Ref start = s.true_divide(constants.one, FsOrT);
    const Py_ssize_t samples = s.size(data);
    Ref stop = s.true_divide(s.add(s.integer(samples), constants.one), FsOrT);
    Ref step = s.true_divide(constants.one, FsOrT);
    // The cut matters when rounding adds an entry: three samples at rate 10 make arange(0.1, 0.4,
    // 0.1), which yields four.
    return s.head(s.call(arange, start, stop, step), samples);
}

Ref sampling_rate(Statements &s, PyObject *FsOrT, Obj t, bool rate) noexcept {
    if (rate) return Ref::borrow(FsOrT);
    Ref second = s.item(t, constants.one);
    Ref first = s.item(t, constants.zero);
    return s.true_divide(constants.one, s.subtract(second, first));
}

}  // namespace modesift
