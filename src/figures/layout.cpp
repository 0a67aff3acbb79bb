// The row, label, tick and display rules of the figures.
#include "figures/layout.hpp"

#include "module/state.hpp"
#include "module/strings.hpp"

namespace modesift {

Ref row_axes(Statements &s, Obj axes, Obj num) noexcept { return s.item(axes, s.add(num, constants.one)); }

Ref cell_axes(Statements &s, Obj axes, Obj num, Obj column) noexcept {
    // The sum is nested inside the pair, so each call has one fresh operand; if the addition
    // fails, `pack` and `item` do nothing.
    return s.item(axes, s.pack(s.add(num, constants.one), column));
}

Ref component_label(Statements &s, Obj num) noexcept {
    // Labels count from one: `num` 0 gives "IMF 1".
    return s.format(strings.component_format, s.add(num, constants.one));
}

bool is_last_row(Statements &s, Obj num, Obj imfNum) noexcept {
    // With `imfNum` 4 this holds for `num` 3.
    return s.truth(s.equals(num, s.subtract(imfNum, constants.one)));
}

void remove_xticks(Statements &s, Ref ax) noexcept {
    // Naming the method first fixes the order: attribute lookup, then the new list.
    Method set_xticks = s.method(ax, strings.set_xticks);
    s.call(set_xticks, s.list());
}

void show_blocking(Statements &s, GlobalSite &site) noexcept {
    Method show = s.method(s.global(site), strings.show);
    s.call_kw(show, constants.block_keyword, Py_True);
}

}  // namespace modesift
