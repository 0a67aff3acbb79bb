// pEMD: the signal and each component against time, one column, then shown.
#include "figures/enumerate.hpp"
#include "figures/figures.hpp"
#include "figures/layout.hpp"
#include "figures/time_axis.hpp"
#include "figures/unpack.hpp"
#include "module/state.hpp"
#include "module/strings.hpp"

namespace modesift {

Ref pEMD(Frame &f, PyObject *data, PyObject *FsOrT) noexcept {
    // t = np.arange(1/FsOrT, (len(data)+1)/FsOrT, 1/FsOrT)[:len(data)], or t = FsOrT
    Ref t = time_axis(f.at(75), data, FsOrT, is_rate(FsOrT));
    // imf = kEMD(data)
    Ref imf = f.at(79).call(f.global(names.kEMD), data);
    // imfNum = imf.shape[0]
    Ref imfNum = f.at(82).item(f.attr(imf, S.shape), K.zero);
    // fig, axes = plt.subplots(imfNum + 1)
    Ref subplots = f.at(83).attr(f.global(names.plt), S.subplots);
    auto [fig, axes] = unpack_pair(f, f.call(subplots, f.add(imfNum, K.one)));
    // fig.suptitle("EMD分解")
    f.at(84).call_method(fig, S.suptitle, S.figure_title);
    // axes[0].plot(t, data)
    f.at(87).call_method(f.item(axes, K.zero), S.plot, t, data);
    // axes[0].set_ylabel("原始数据")
    f.at(88).call_method(f.item(axes, K.zero), S.set_ylabel, S.signal_label);
    // axes[0].set_xticks([])
    f.at(89);
    remove_xticks(f, f.item(axes, K.zero));
    // for num, imfone in enumerate(imf):
    for (Enumerate row{f.at(91), imf}; row.next(f.at(91));) {
        // axes[num + 1].plot(t, imfone, label="IMF %s" % (num + 1))
        Ref plot = f.at(92).attr(row_axes(f, axes, row.num), S.plot);
        f.call_kw(plot, {t, row.imfone}, S.label, component_label(f, row.num));
        // if num == imfNum - 1:
        if (is_last_row(f.at(93), row.num, imfNum)) {
            // axes[num + 1].set_xlabel("时间(s)")
            f.at(94).call_method(row_axes(f, axes, row.num), S.set_xlabel, S.time_label);
            // axes[num + 1].set_ylabel("res")
            f.at(95).call_method(row_axes(f, axes, row.num), S.set_ylabel, S.res);
        } else {
            // axes[num + 1].set_xticks([])
            f.at(97);
            remove_xticks(f, row_axes(f, axes, row.num));
            // axes[num + 1].set_ylabel("IMF %s" % (num + 1))
            Ref set_ylabel = f.at(98).attr(row_axes(f, axes, row.num), S.set_ylabel);
            f.call(set_ylabel, component_label(f, row.num));
        }
    }
    // plt.show(block=True)
    f.at(100);
    show_blocking(f);
    return imf;
}

}  // namespace modesift
