// kFFT: the scaled magnitudes of bins 0 to N//2 - 1 and their frequencies.
#include <initializer_list>

#include "analysis/analysis.hpp"
#include "analysis/temporaries.hpp"
#include "module/state.hpp"
#include "module/strings.hpp"

namespace modesift {

namespace {

GlobalSite np_at_50{strings.np}, np_at_52{strings.np};

}  // namespace

/// The arrays are made in the order the interpreter makes them and released
/// when the call ends in the order it releases a function's locals: at large
/// N glibc then hands the same memory back to the next call as it does for
/// the interpreter. (Releasing each array right after its last use doubles
/// the page faults per call.)
Ref kFFT(Statements &s, PyObject *data, PyObject *fs) noexcept {
    // int(len(data)//2), the length taken anew at each use
    auto half = [&] { return s.to_int(s.integer(s.size(data) / 2)); };

    // fft_x = np.fft.fft(data)
    Ref fft_x = s.at(50).call(s.method(s.attr(s.global(np_at_50), strings.fft), strings.fft), data);
    // y = abs(fft_x)/len(data)*2
    Ref magnitude = s.at(51).absolute(fft_x);
    Ref n = s.length(data);
    Ref y = multiply_temporary(s, divide_temporary(s, std::move(magnitude), n), constants.two);
    // label_x = np.linspace(0, int(len(data)//2)-1, int(len(data)//2))
    Method linspace = s.at(52).method(s.global(np_at_52), strings.linspace);
    Ref last = s.subtract(half(), constants.one);
    Ref label_x = s.call(linspace, constants.zero, last, half());
    // amp = y[0:int(len(data)//2)]
    Ref amp = s.at(53).slice(y, constants.zero, half());
    // fre = label_x/len(data)*fs
    Ref quotient = s.at(54).true_divide(label_x, s.length(data));
    Ref fre = multiply_temporary(s, std::move(quotient), fs);
    // return amp, fre
    Ref result = s.at(56).pack(amp, fre);
    for (Ref *local : {&fft_x, &y, &label_x, &amp, &fre}) local->reset();
    return result;
}

}  // namespace modesift
