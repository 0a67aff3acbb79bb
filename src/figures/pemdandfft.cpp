// pEMDandFFT: pEMD's column beside the amplitude spectrum of every row.
#include <tuple>

#include "figures/enumerate.hpp"
#include "figures/figures.hpp"
#include "figures/layout.hpp"
#include "figures/time_axis.hpp"
#include "figures/unpack.hpp"
#include "module/state.hpp"
#include "module/strings.hpp"

namespace modesift {

Ref pEMDandFFT(Frame &f, PyObject *data, PyObject *FsOrT) noexcept {
    const bool rate = is_rate(FsOrT);
    // t = np.arange(1/FsOrT, (len(data)+1)/FsOrT, 1/FsOrT)[:len(data)], or t = FsOrT
    Ref t = time_axis(f.at(119), data, FsOrT, rate);
    // fs = FsOrT, or fs = 1/(t[1] - t[0])
    Ref fs = sampling_rate(f.at(123), FsOrT, t, rate);
    // imf = kEMD(data)
    Ref imf = f.at(125).call(f.global(names.kEMD), data);
    // imfNum = imf.shape[0]
    Ref imfNum = f.at(128).item(f.attr(imf, S.shape), K.zero);
    // fig, axes = plt.subplots(imfNum + 1, 2)
    Ref subplots = f.at(129).attr(f.global(names.plt), S.subplots);
    auto [fig, axes] = unpack_pair(f, f.call(subplots, f.add(imfNum, K.one), K.two));
    // fig.suptitle("EMD分解")
    f.at(130).call_method(fig, S.suptitle, S.figure_title);
    // axes[0, 0].plot(t, data)
    f.at(133).call_method(f.item(axes, K.pair00), S.plot, t, data);
    // axes[0, 0].set_ylabel("原始数据")
    f.at(134).call_method(f.item(axes, K.pair00), S.set_ylabel, S.signal_label);
    // axes[0, 0].set_xticks([])
    f.at(135);
    remove_xticks(f, f.item(axes, K.pair00));
    // amp, fre = kFFT(data, fs)
    Ref amp, fre;
    f.at(137);
    std::tie(amp, fre) = unpack_pair(f, f.call(f.global(names.kFFT), data, fs));
    // axes[0, 1].plot(fre, amp)
    f.at(138).call_method(f.item(axes, K.pair01), S.plot, fre, amp);
    // axes[0, 1].set_xticks([])
    f.at(139);
    remove_xticks(f, f.item(axes, K.pair01));
    // axes[0, 1].set_title("对应频谱")
    f.at(140).call_method(f.item(axes, K.pair01), S.set_title, S.spectrum_title);
    // for num, imfone in enumerate(imf):
    for (Enumerate row{f.at(142), imf}; row.next(f.at(142));) {
        // amp, fre = kFFT(imfone, fs)
        f.at(143);
        std::tie(amp, fre) = unpack_pair(f, f.call(f.global(names.kFFT), row.imfone, fs));
        // axes[num + 1, 0].plot(t, imfone, label="IMF %s" % (num + 1))
        Ref plot = f.at(144).attr(cell_axes(f, axes, row.num, K.zero), S.plot);
        f.call_kw(plot, {t, row.imfone}, S.label, component_label(f, row.num));
        // axes[num + 1, 1].plot(fre, amp)
        f.at(145).call_method(cell_axes(f, axes, row.num, K.one), S.plot, fre, amp);
        // if num == imfNum - 1:
        if (is_last_row(f.at(146), row.num, imfNum)) {
            // axes[num + 1, 0].set_xlabel("时间(s)")
            f.at(147).call_method(cell_axes(f, axes, row.num, K.zero), S.set_xlabel, S.time_label);
            // axes[num + 1, 0].set_ylabel("res")
            f.at(148).call_method(cell_axes(f, axes, row.num, K.zero), S.set_ylabel, S.res);
            // axes[num + 1, 1].set_xlabel("频率(Hz)")
            f.at(149).call_method(cell_axes(f, axes, row.num, K.one), S.set_xlabel, S.frequency_label);
        } else {
            // axes[num + 1, 0].set_xticks([])
            f.at(151);
            remove_xticks(f, cell_axes(f, axes, row.num, K.zero));
            // axes[num + 1, 1].set_xticks([])
            f.at(152);
            remove_xticks(f, cell_axes(f, axes, row.num, K.one));
            // axes[num + 1, 0].set_ylabel("IMF %s" % (num + 1))
            Ref set_ylabel = f.at(153).attr(cell_axes(f, axes, row.num, K.zero), S.set_ylabel);
            f.call(set_ylabel, component_label(f, row.num));
        }
    }
    // plt.show(block=True)
    f.at(155);
    show_blocking(f);
    // return imf
    return imf;
}

}  // namespace modesift
