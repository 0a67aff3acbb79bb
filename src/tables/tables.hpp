// The string and constant tables: the texts and small values the bodies and
// the load use, made once at load. Below the bodies: it knows none of them.
// (A function's locals and the names its body looks up are declared with its
// record and its body instead.)
#pragma once

#include "callable/ref.hpp"

namespace modesift {

/// Identifiers are interned, so that the interpreter's own identifier strings
/// are the same objects; every hash is computed when the string is made.
struct Strings {
    // Module, file and module-level names.
    Constant modesift, file_name, test;
    Constant EMD, PyEMD, np, numpy, hilbert, scipy_signal, plt, pylab, enumerate;
    // Matplotlib settings made at load.
    Constant rcParams, font_sans_serif, SimHei, axes_unicode_minus;
    // Attributes and keywords.
    Constant fft, linspace, arange, shape, subplots, suptitle, show;
    Constant plot, set_title, set_xlabel, set_ylabel, set_xticks;
    Constant label, block;
    // What kFFT asks of NumPy before it reuses a temporary array.
    Constant ndim, dtype, base, flags, writeable, float64_code, float32_code;
    // Figure texts.
    Constant figure_title, signal_label, component_format, res, time_label;
    Constant spectrum_title, frequency_label;
};

/// Small constants shared by the bodies.
struct Constants {
    Constant empty_tuple, empty_bytes;
    Constant zero, one, two;
    Constant pair00, pair01;                // (0, 0) and (0, 1): cells of the spectrum grid
    Constant label_keyword, block_keyword;  // ("label",) and ("block",): keyword names of a call
};

extern Strings strings;
extern Constants constants;

/// Makes and hashes every string; stops at the first that fails (-1, error set).
int make_strings() noexcept;
/// The empty tuple and bytes of the code objects.
int make_empty_values() noexcept;
/// The integers 0, 1 and 2, and the index pairs made of them.
int make_numbers() noexcept;
/// The keyword-name tuples; after make_strings().
int make_keyword_names() noexcept;

}  // namespace modesift
