// Figure conventions shared by both drawing functions: rows, labels, ticks.
#pragma once

#include "callable/frame.hpp"

namespace modesift {

/// `axes[num + 1]`, fetched afresh.
Ref row_axes(Frame &f, PyObject *axes, PyObject *num) noexcept;

/// `axes[num + 1, column]`, fetched afresh with a new index pair.
Ref cell_axes(Frame &f, PyObject *axes, PyObject *num, PyObject *column) noexcept;

/// `"IMF %s" % (num + 1)`
Ref component_label(Frame &f, PyObject *num) noexcept;

/// `num == imfNum - 1`, by its truth value.
bool is_last_row(Frame &f, PyObject *num, PyObject *imfNum) noexcept;

/// `ax.set_xticks([])`: every row but the last loses its x ticks.
void remove_xticks(Frame &f, PyObject *ax) noexcept;

/// `plt.show(block=True)`
void show_blocking(Frame &f) noexcept;

}  // namespace modesift
