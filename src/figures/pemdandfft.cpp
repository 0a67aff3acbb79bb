// pEMDandFFT: pEMD's column beside the amplitude spectrum of every row.
#include <tuple>

#include "figures/figures.hpp"
#include "figures/rules.hpp"
#include "tables/tables.hpp"

namespace modesift {

namespace {

// The module-level names the body reads, and the places that read them.
namespace name {
constexpr char np[] = "np", kEMD[] = "kEMD", plt[] = "plt", kFFT[] = "kFFT";
}
GlobalSite &np_at_119 = Global<name::np, 119>::site;
GlobalSite &kEMD_at_125 = Global<name::kEMD, 125>::site;
GlobalSite &plt_at_129 = Global<name::plt, 129>::site;
GlobalSite &kFFT_at_137 = Global<name::kFFT, 137>::site;
GlobalSite &kFFT_at_143 = Global<name::kFFT, 143>::site;
GlobalSite &plt_at_155 = Global<name::plt, 155>::site;

}  // namespace

Ref pEMDandFFT(Statements &s, PyObject *data, PyObject *FsOrT) noexcept {
    const bool rate = is_rate(FsOrT);
    // t = np.arange(1/FsOrT, (len(data)+1)/FsOrT, 1/FsOrT)[:len(data)], or t = FsOrT
    Ref t = time_axis(s, 119, np_at_119, data, FsOrT, rate);
    // fs = FsOrT, or fs = 1/(t[1] - t[0])
    Ref fs = sampling_rate(s, 123, FsOrT, t, rate);
    // imf = kEMD(data)
    Ref imf = s.at(125).call(s.global(kEMD_at_125), data);
    // imfNum = imf.shape[0]
    Ref imfNum = s.at(128).item(s.attr(imf, strings.shape), constants.zero);
    // fig, axes = plt.subplots(imfNum + 1, 2)
    Method subplots = s.at(129).method(s.global(plt_at_129), strings.subplots);
    auto [fig, axes] = s.unpack_pair(s.call(subplots, s.add(imfNum, constants.one), constants.two));
    // fig.suptitle("EMD分解")
    s.at(130).call_method(fig, strings.suptitle, strings.figure_title);
    // axes[0, 0].plot(t, data)
    s.at(133).call_method(s.item(axes, constants.pair00), strings.plot, t, data);
    // axes[0, 0].set_ylabel("原始数据")
    s.at(134).call_method(s.item(axes, constants.pair00), strings.set_ylabel, strings.signal_label);
    // axes[0, 0].set_xticks([])
    remove_xticks(s, 135, axes, constants.pair00);
    // amp, fre = kFFT(data, fs)
    Ref amp, fre;
    std::tie(amp, fre) = s.at(137).unpack_pair(s.call(s.global(kFFT_at_137), data, fs));
    // axes[0, 1].plot(fre, amp)
    s.at(138).call_method(s.item(axes, constants.pair01), strings.plot, fre, amp);
    // axes[0, 1].set_xticks([])
    remove_xticks(s, 139, axes, constants.pair01);
    // axes[0, 1].set_title("对应频谱")
    s.at(140).call_method(s.item(axes, constants.pair01), strings.set_title, strings.spectrum_title);
    // for num, imfone in enumerate(imf):
    for (Enumerate row{s, 142, imf}; row.next();) {
        // amp, fre = kFFT(imfone, fs)
        std::tie(amp, fre) = s.at(143).unpack_pair(s.call(s.global(kFFT_at_143), row.imfone, fs));
        // axes[num + 1, 0].plot(t, imfone, label="IMF %s" % (num + 1))
        Method plot = s.at(144).method(cell_axes(s, axes, row.num, constants.zero), strings.plot);
        Ref label = component_label(s, row.num);
        s.call_kw(plot, constants.label_keyword, label, t, row.imfone);
        // axes[num + 1, 1].plot(fre, amp)
        s.at(145).call_method(cell_axes(s, axes, row.num, constants.one), strings.plot, fre, amp);
        // if num == imfNum - 1:
        if (is_last_row(s, 146, row.num, imfNum)) {
            // axes[num + 1, 0].set_xlabel("时间(s)")
            s.at(147).call_method(cell_axes(s, axes, row.num, constants.zero), strings.set_xlabel,
                                  strings.time_label);
            // axes[num + 1, 0].set_ylabel("res")
            s.at(148).call_method(cell_axes(s, axes, row.num, constants.zero), strings.set_ylabel, strings.res);
            // axes[num + 1, 1].set_xlabel("频率(Hz)")
            s.at(149).call_method(cell_axes(s, axes, row.num, constants.one), strings.set_xlabel,
                                  strings.frequency_label);
        } else {
            // axes[num + 1, 0].set_xticks([])
            remove_cell_xticks(s, 151, axes, row.num, constants.zero);
            // axes[num + 1, 1].set_xticks([])
            remove_cell_xticks(s, 152, axes, row.num, constants.one);
            // axes[num + 1, 0].set_ylabel("IMF %s" % (num + 1))
            Method set_ylabel = s.at(153).method(cell_axes(s, axes, row.num, constants.zero), strings.set_ylabel);
            s.call(set_ylabel, component_label(s, row.num));
        }
    }
    // plt.show(block=True)
    show_blocking(s, 155, plt_at_155);
    // return imf
    return imf;
}

}  // namespace modesift
