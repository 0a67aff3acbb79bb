// kFFT: the scaled magnitudes of bins 0 to N//2 - 1 and their frequencies.
#include "analysis/analysis.hpp"

#include "module/state.hpp"
#include "module/strings.hpp"

namespace modesift {

Ref kFFT(Frame &f, PyObject *data, PyObject *fs) noexcept {
    // int(len(data)//2), the length taken anew at each use
    auto half = [&] { return f.to_int(f.integer(f.size(data) / 2)); };

    // fft_x = np.fft.fft(data)
    Ref fft_x = f.at(50).call(f.attr(f.attr(f.global(names.np), S.fft), S.fft), data);
    // y = abs(fft_x)/len(data)*2
    Ref magnitude = f.at(51).absolute(fft_x);
    Ref y = f.multiply(f.true_divide(magnitude, f.length(data)), K.two);
    // label_x = np.linspace(0, int(len(data)//2)-1, int(len(data)//2))
    Ref linspace = f.at(52).attr(f.global(names.np), S.linspace);
    Ref last = f.subtract(half(), K.one);
    Ref label_x = f.call(linspace, K.zero, last, half());
    // amp = y[0:int(len(data)//2)]
    Ref amp = f.at(53).slice(y, K.zero, half());
    // fre = label_x/len(data)*fs
    Ref fre = f.at(54).multiply(f.true_divide(label_x, f.length(data)), fs);
    // return amp, fre
    return f.at(56).pack(amp, fre);
}

}  // namespace modesift
