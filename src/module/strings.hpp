// The string table: every text the module uses at run time, made once at load.
#pragma once

#include "callable/ref.hpp"

namespace modesift {

/// Identifiers are interned, so that the interpreter's own identifier strings
/// are the same objects; every hash is computed when the string is made.
struct Strings {
    // Module, file and module-level names.
    Constant modesift, file_name, test;
    Constant EMD, PyEMD, np, numpy, hilbert, scipy_signal, plt, pylab;
    Constant kEMD, kFFT, pEMD, pEMDandFFT, enumerate;
    // Matplotlib settings made at load.
    Constant rcParams, font_sans_serif, SimHei, axes_unicode_minus;
    // Parameters and locals.
    Constant data, fs, FsOrT, emd, imf, fft_x, y, label_x, amp, fre;
    Constant t, imfNum, fig, axes, num, imfone;
    // Attributes and keywords.
    Constant fft, linspace, arange, shape, subplots, suptitle, show;
    Constant plot, set_title, set_xlabel, set_ylabel, set_xticks;
    Constant label, block;
    // What kFFT asks of NumPy before it reuses a temporary array.
    Constant ndim, dtype, base, float64_code, float32_code;
    // Figure texts.
    Constant figure_title, signal_label, component_format, res, time_label;
    Constant spectrum_title, frequency_label;
};

/// The table, filled by make_strings().
extern Strings strings;

/// Makes and hashes every entry; stops at the first that fails (-1, error set).
int make_strings() noexcept;

}  // namespace modesift
