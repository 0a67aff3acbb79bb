// The time axis, loop, row, label, tick and display rules of the figures.
#include "figures/rules.hpp"

#include "tables/tables.hpp"

namespace modesift {

// Supplies the steps shared by the figure code: a time vector and sampling rate, a counted walk
// over the components, and axes, label, tick and display calls. Python objects pass through
// Statements, which is tagged with the source line before a statement's operations run. Component
// numbers start at 0 and are shifted by one for axes rows and labels, so component 0 is drawn on
// row 1 as number 1.
Ref time_axis(Statements &s, int line, GlobalSite &np_site, PyObject *data, PyObject *FsOrT, bool rate) noexcept {
    if (!rate) return Ref::borrow(FsOrT);
    Method arange = s.at(line).method(s.global(np_site), strings.arange);
    Ref start = s.true_divide(constants.one, FsOrT);
    const Py_ssize_t samples = s.size(data);
    // Four samples at rate 2 give start 0.5, stop (4+1)/2 = 2.5 and step 0.5, hence 0.5, 1.0, 1.5,
    // 2.0, as arange leaves out its stop.
    Ref stop = s.true_divide(s.add(s.integer(samples), constants.one), FsOrT);
    Ref step = s.true_divide(constants.one, FsOrT);
    return s.head(s.call(arange, start, stop, step), samples);
}

// Only the first gap of a time vector counts: entries 0 and 0.25 give 1/0.25 = 4, whatever spacing
// follows.
Ref sampling_rate(Statements &s, int line, PyObject *FsOrT, Obj t, bool rate) noexcept {
    if (rate) return Ref::borrow(FsOrT);
    Ref second = s.at(line).item(t, constants.one);
    Ref first = s.item(t, constants.zero);
    return s.true_divide(constants.one, s.subtract(second, first));
}

// A list or tuple never reaches the loop (`imf.shape` is read first, and
// they have none), so the iterator is the only path.
Enumerate::Enumerate(Statements &s, int line, Obj imf) noexcept
    : s_(s), line_(line), counter_(Ref::borrow(constants.zero.get())) {
    iterator_ = s.at(line).ref_from([&] { return PyObject_GetIter(imf.get()); });
}

bool Enumerate::next() noexcept {
    // The line is tagged again on each pass, because statements in the loop body may have moved
    // it.
    if (!s_.at(line_).ok()) return false;
    imfone = Ref::steal(PyIter_Next(iterator_.get()));
    if (!imfone) {
        // PyIter_Next returns null both at the end and on an error; only the pending exception
        // tells them apart.
        if (PyErr_Occurred()) s_.fail();
        return false;
    }
    // num takes the count before the increment, so the first pass sees 0.
    num = counter_;
    counter_ = s_.add(counter_, constants.one);
    return s_.ok();
}

Ref row_axes(Statements &s, Obj axes, Obj num) noexcept { return s.item(axes, s.add(num, constants.one)); }

// Only the row is shifted: num 0 with column 1 reads axes[1, 1].
Ref cell_axes(Statements &s, Obj axes, Obj num, Obj column) noexcept {
    return s.item(axes, s.pack(s.add(num, constants.one), column));
}

Ref component_label(Statements &s, Obj num) noexcept {
    return s.format(strings.component_format, s.add(num, constants.one));
}

// With imfNum 3 this holds for num 2 alone.
bool is_last_row(Statements &s, int line, Obj num, Obj imfNum) noexcept {
    return s.at(line).truth(s.equals(num, s.subtract(imfNum, constants.one)));
}

namespace {

/// `ax.set_xticks([])`, in the statement already tagged.
void set_no_xticks(Statements &s, Obj ax) noexcept {
    Method set_xticks = s.method(ax, strings.set_xticks);
    s.call(set_xticks, s.list());
}

}  // namespace

void remove_xticks(Statements &s, int line, Obj axes, Obj index) noexcept {
    Ref ax = s.at(line).item(axes, index);
    set_no_xticks(s, ax);
}

void remove_row_xticks(Statements &s, int line, Obj axes, Obj num) noexcept {
    Ref ax = row_axes(s.at(line), axes, num);
    set_no_xticks(s, ax);
}

void remove_cell_xticks(Statements &s, int line, Obj axes, Obj num, Obj column) noexcept {
    Ref ax = cell_axes(s.at(line), axes, num, column);
    set_no_xticks(s, ax);
}

void show_blocking(Statements &s, int line, GlobalSite &site) noexcept {
    Method show = s.at(line).method(s.global(site), strings.show);
    s.call_kw(show, constants.block_keyword, Py_True);
}

}  // namespace modesift
