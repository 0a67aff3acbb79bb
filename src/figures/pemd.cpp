// pEMD: the signal and each component against time, one column, then shown.
#include "figures/figures.hpp"
#include "figures/rules.hpp"
#include "tables/tables.hpp"

namespace modesift {

namespace {

// The module-level names the body reads, and the places that read them.
namespace name {
constexpr char np[] = "np", kEMD[] = "kEMD", plt[] = "plt";
}
GlobalSite &np_at_75 = Global<name::np, 75>::site;
GlobalSite &kEMD_at_79 = Global<name::kEMD, 79>::site;
GlobalSite &plt_at_83 = Global<name::plt, 83>::site;
GlobalSite &plt_at_100 = Global<name::plt, 100>::site;

}  // namespace

Ref pEMD(Statements &s, PyObject *data, PyObject *FsOrT) noexcept {
    // t = np.arange(1/FsOrT, (len(data)+1)/FsOrT, 1/FsOrT)[:len(data)], or t = FsOrT
    Ref t = time_axis(s, 75, np_at_75, data, FsOrT, is_rate(FsOrT));
    // imf = kEMD(data)
    Ref imf = s.at(79).call(s.global(kEMD_at_79), data);
    // imfNum = imf.shape[0]
    Ref imfNum = s.at(82).item(s.attr(imf, strings.shape), constants.zero);
    // fig, axes = plt.subplots(imfNum + 1)
    Method subplots = s.at(83).method(s.global(plt_at_83), strings.subplots);
    auto [fig, axes] = s.unpack_pair(s.call(subplots, s.add(imfNum, constants.one)));
    // fig.suptitle("EMD分解")
    s.at(84).call_method(fig, strings.suptitle, strings.figure_title);
    // axes[0].plot(t, data)
    s.at(87).call_method(s.item(axes, constants.zero), strings.plot, t, data);
    // axes[0].set_ylabel("原始数据")
    s.at(88).call_method(s.item(axes, constants.zero), strings.set_ylabel, strings.signal_label);
    // axes[0].set_xticks([])
    remove_xticks(s, 89, axes, constants.zero);
    // for num, imfone in enumerate(imf):
    for (Enumerate row{s, 91, imf}; row.next();) {
        // axes[num + 1].plot(t, imfone, label="IMF %s" % (num + 1))
        Method plot = s.at(92).method(row_axes(s, axes, row.num), strings.plot);
        Ref label = component_label(s, row.num);
        s.call_kw(plot, constants.label_keyword, label, t, row.imfone);
        // if num == imfNum - 1:
        if (is_last_row(s, 93, row.num, imfNum)) {
            // axes[num + 1].set_xlabel("时间(s)")
            s.at(94).call_method(row_axes(s, axes, row.num), strings.set_xlabel, strings.time_label);
            // axes[num + 1].set_ylabel("res")
            s.at(95).call_method(row_axes(s, axes, row.num), strings.set_ylabel, strings.res);
        } else {
            // axes[num + 1].set_xticks([])
            remove_row_xticks(s, 97, axes, row.num);
            // axes[num + 1].set_ylabel("IMF %s" % (num + 1))
            Method set_ylabel = s.at(98).method(row_axes(s, axes, row.num), strings.set_ylabel);
            s.call(set_ylabel, component_label(s, row.num));
        }
    }
    // plt.show(block=True)
    show_blocking(s, 100, plt_at_100);
    // return imf
    return imf;
}

}  // namespace modesift
