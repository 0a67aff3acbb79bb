// Figure conventions shared by both drawing functions: rows, labels, ticks.
//
// Each helper runs its host calls on `s` at the line already tagged; where a
// helper takes a fresh result, the body tags the line in a statement of its
// own first, since the two would run in an unspecified order.
#pragma once

#include "callable/statements.hpp"

namespace modesift {

/// `axes[num + 1]`, fetched afresh.
Ref row_axes(Statements &s, Obj axes, Obj num) noexcept;

/// `axes[num + 1, column]`, fetched afresh with a new index pair.
Ref cell_axes(Statements &s, Obj axes, Obj num, Obj column) noexcept;

/// `"IMF %s" % (num + 1)`
Ref component_label(Statements &s, Obj num) noexcept;

/// `num == imfNum - 1`, by its truth value.
bool is_last_row(Statements &s, Obj num, Obj imfNum) noexcept;

/// `ax.set_xticks([])`: every row but the last loses its x ticks.
void remove_xticks(Statements &s, Ref ax) noexcept;

/// `plt.show(block=True)`, `plt` read at `site`.
void show_blocking(Statements &s, GlobalSite &site) noexcept;

}  // namespace modesift
