// The rules both drawing functions share: the time axis, the component loop,
// rows, labels, ticks and the display.
//
// Two kinds of helper. One that runs a statement of its own takes the
// statement's line and tags it itself, and takes only named operands (`Obj`
// refuses a fresh result), so nothing of the statement can run before its
// tag. One that makes a value inside a statement (`row_axes`, `cell_axes`,
// `component_label`) runs at the line of the operation it is an operand of.
#pragma once

#include "callable/statements.hpp"

namespace modesift {

// -- the time axis ------------------------------------------------------------

/// The number test: the object's own type is int, float or a subclass of one.
inline bool is_rate(PyObject *FsOrT) noexcept { return PyLong_Check(FsOrT) || PyFloat_Check(FsOrT); }

/// `t = np.arange(1/FsOrT, (len(data)+1)/FsOrT, 1/FsOrT)[:len(data)]` for a
/// rate, `np` read at `np_site`; otherwise `t = FsOrT`.
Ref time_axis(Statements &s, int line, GlobalSite &np_site, PyObject *data, PyObject *FsOrT, bool rate) noexcept;

/// `fs = FsOrT` for a rate; otherwise `fs = 1/(t[1] - t[0])`.
Ref sampling_rate(Statements &s, int line, PyObject *FsOrT, Obj t, bool rate) noexcept;

// -- the component loop -------------------------------------------------------

/// `for num, imfone in enumerate(imf):` at `line`: walks `imf` through its
/// iterator, counting from the integer 0.
class Enumerate {
public:
    Enumerate(Statements &s, int line, Obj imf) noexcept;
    Enumerate(const Enumerate &) = delete;
    Enumerate &operator=(const Enumerate &) = delete;

    /// Binds `imfone` and `num` for the next pass and advances the counter;
    /// false at the end of the iteration or on a failure.
    bool next() noexcept;

    Ref num, imfone;

private:
    Statements &s_;
    const int line_;
    Ref iterator_, counter_;
};

// -- rows, labels, ticks ------------------------------------------------------

/// `axes[num + 1]`, fetched afresh.
Ref row_axes(Statements &s, Obj axes, Obj num) noexcept;

/// `axes[num + 1, column]`, fetched afresh with a new index pair.
Ref cell_axes(Statements &s, Obj axes, Obj num, Obj column) noexcept;

/// `"IMF %s" % (num + 1)`
Ref component_label(Statements &s, Obj num) noexcept;

/// `if num == imfNum - 1:`, by its truth value.
bool is_last_row(Statements &s, int line, Obj num, Obj imfNum) noexcept;

/// `axes[index].set_xticks([])`: every row but the last loses its x ticks.
void remove_xticks(Statements &s, int line, Obj axes, Obj index) noexcept;

/// `axes[num + 1].set_xticks([])`.
void remove_row_xticks(Statements &s, int line, Obj axes, Obj num) noexcept;

/// `axes[num + 1, column].set_xticks([])`.
void remove_cell_xticks(Statements &s, int line, Obj axes, Obj num, Obj column) noexcept;

/// `plt.show(block=True)`, `plt` read at `site`.
void show_blocking(Statements &s, int line, GlobalSite &site) noexcept;

}  // namespace modesift
