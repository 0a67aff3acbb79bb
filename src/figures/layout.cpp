// The row, label, tick and display rules of the figures.
#include "figures/layout.hpp"

#include "module/state.hpp"
#include "module/strings.hpp"

namespace modesift {

Ref row_axes(Frame &f, PyObject *axes, PyObject *num) noexcept { return f.item(axes, f.add(num, K.one)); }

Ref cell_axes(Frame &f, PyObject *axes, PyObject *num, PyObject *column) noexcept {
    return f.item(axes, f.pack(f.add(num, K.one), column));
}

Ref component_label(Frame &f, PyObject *num) noexcept {
    return f.format(S.component_format, f.add(num, K.one));
}

bool is_last_row(Frame &f, PyObject *num, PyObject *imfNum) noexcept {
    return f.truth(f.equals(num, f.subtract(imfNum, K.one)));
}

void remove_xticks(Frame &f, PyObject *ax) noexcept {
    Ref set_xticks = f.attr(ax, S.set_xticks);
    f.call(set_xticks, f.list());
}

void show_blocking(Frame &f) noexcept {
    f.call_kw(f.attr(f.global(names.plt), S.show), {}, S.block, Py_True);
}

}  // namespace modesift
