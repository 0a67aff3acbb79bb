// Makes the string and constant tables, before any module-level statement runs.
#include "tables/tables.hpp"

#include <cstring>

namespace modesift {

// Fills two global tables with the Python strings and small values used at run time.
// make_strings() walks a static list that pairs each slot with its UTF-8 text, interning names and
// plainly decoding the rest. The other makers pass each new object through hold(), which turns a
// null into -1. make_keyword_names() reads the string table, so make_strings() must succeed first;
// the remaining makers depend on no other.
Strings strings;
Constants constants;

namespace {

struct Entry {
    // A pointer to member rather than an address: the entry names a field, which make_strings()
    // applies to the global table.
    Constant Strings::*slot;
    const char *text;
    bool module_path = false;  // a dotted import name, interned like an identifier
};

// Texts in UTF-8, as they are shown to users and to the libraries.
const Entry table[] = {
    {&Strings::modesift, "modesift"},
    {&Strings::file_name, "modesift.py"},
    {&Strings::test, "__test__"},
    {&Strings::EMD, "EMD"},
    {&Strings::PyEMD, "PyEMD"},
    {&Strings::np, "np"},
    {&Strings::numpy, "numpy"},
    {&Strings::hilbert, "hilbert"},
    {&Strings::scipy_signal, "scipy.signal", true},
    {&Strings::plt, "plt"},
    {&Strings::pylab, "pylab"},
    {&Strings::enumerate, "enumerate"},
    {&Strings::rcParams, "rcParams"},
    {&Strings::font_sans_serif, "font.sans-serif"},
    {&Strings::SimHei, "SimHei"},
    {&Strings::axes_unicode_minus, "axes.unicode_minus"},
    {&Strings::fft, "fft"},
    {&Strings::linspace, "linspace"},
    {&Strings::arange, "arange"},
    {&Strings::shape, "shape"},
    {&Strings::subplots, "subplots"},
    {&Strings::suptitle, "suptitle"},
    {&Strings::show, "show"},
    {&Strings::plot, "plot"},
    {&Strings::set_title, "set_title"},
    {&Strings::set_xlabel, "set_xlabel"},
    {&Strings::set_ylabel, "set_ylabel"},
    {&Strings::set_xticks, "set_xticks"},
    {&Strings::label, "label"},
    {&Strings::block, "block"},
    {&Strings::ndim, "ndim"},
    {&Strings::dtype, "dtype"},
    {&Strings::base, "base"},
    {&Strings::flags, "flags"},
    {&Strings::writeable, "writeable"},
    {&Strings::float64_code, "d"},
    {&Strings::float32_code, "f"},
    {&Strings::figure_title, "EMD分解"},
    {&Strings::signal_label, "原始数据"},
    {&Strings::component_format, "IMF %s"},
    {&Strings::res, "res"},
    {&Strings::time_label, "时间(s)"},
    {&Strings::spectrum_title, "对应频谱"},
    {&Strings::frequency_label, "频率(Hz)"},
};

/// ASCII letters, digits and underscores, not starting with a digit.
bool is_identifier(const char *text) noexcept {
    auto word = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
               (c >= '0' && c <= '9');
    };
    // The first character is tested apart because word() accepts digits: 2x is refused here, while
    // x2 passes.
    if (*text == '\0' || (*text >= '0' && *text <= '9')) return false;
    // Bytes of a non-ASCII character fall outside word()'s ranges, so EMD分解 is refused at its
    // fourth byte, after E, M and D.
    for (; *text; ++text)
        if (!word(*text)) return false;
    return true;
}

}  // namespace

int make_strings() noexcept {
    for (const Entry &entry : table) {
        // scipy.signal fails is_identifier() at its dot and is interned only through module_path;
        // font.sans-serif lacks the flag and is decoded.
        const bool intern = entry.module_path || is_identifier(entry.text);
        PyObject *str = intern ? PyUnicode_InternFromString(entry.text)
                               : PyUnicode_DecodeUTF8(entry.text, std::strlen(entry.text), nullptr);
        if (!str) return -1;
        (strings.*entry.slot).reset(str);
        // A str caches its hash, so later dictionary lookups need not compute it; -1 is reserved
        // for failure.
        if (PyObject_Hash(str) == -1) return -1;
    }
    return 0;
}

namespace {

int hold(Constant &slot, PyObject *value) noexcept {
    slot.reset(value);
    return value ? 0 : -1;
}

}  // namespace

int make_empty_values() noexcept {
    if (hold(constants.empty_tuple, PyTuple_New(0)) < 0) return -1;
    return hold(constants.empty_bytes, PyBytes_FromStringAndSize("", 0));
}

int make_numbers() noexcept {
    if (hold(constants.zero, PyLong_FromLong(0)) < 0) return -1;
    if (hold(constants.one, PyLong_FromLong(1)) < 0) return -1;
    if (hold(constants.two, PyLong_FromLong(2)) < 0) return -1;
    // Read after the integers are stored, since PyTuple_Pack needs non-null items; zero and one
    // then give (0, 1).
    PyObject *zero = constants.zero.get(), *one = constants.one.get();
    if (hold(constants.pair00, PyTuple_Pack(2, zero, zero)) < 0) return -1;
    return hold(constants.pair01, PyTuple_Pack(2, zero, one));
}

int make_keyword_names() noexcept {
    if (hold(constants.label_keyword, PyTuple_Pack(1, strings.label.get())) < 0) return -1;
    return hold(constants.block_keyword, PyTuple_Pack(1, strings.block.get()));
}

}  // namespace modesift
