// The records of the four functions, and the code objects made from them.
#include "module/functions.hpp"

#include "analysis/analysis.hpp"
#include "figures/figures.hpp"
#include "module/docstrings.hpp"
#include "module/state.hpp"
#include "module/strings.hpp"

namespace modesift {

namespace {

// name, traceback name, def line, body (its calling form), locals with the
// parameters first, docstring.
Record records[] = {
    {"kEMD", "modesift.kEMD", 19, kEMD, {&strings.data, &strings.emd, &strings.imf}, docstrings::kEMD},
    {"kFFT", "modesift.kFFT", 39, kFFT,
     {&strings.data, &strings.fs, &strings.fft_x, &strings.y, &strings.label_x, &strings.amp, &strings.fre},
     docstrings::kFFT},
    {"pEMD", "modesift.pEMD", 59, pEMD,
     {&strings.data, &strings.FsOrT, &strings.t, &strings.imf, &strings.imfNum, &strings.fig, &strings.axes,
      &strings.num, &strings.imfone},
     docstrings::pEMD},
    {"pEMDandFFT", "modesift.pEMDandFFT", 103, pEMDandFFT,
     {&strings.data, &strings.FsOrT, &strings.t, &strings.fs, &strings.imf, &strings.imfNum, &strings.fig,
      &strings.axes, &strings.amp, &strings.fre, &strings.num, &strings.imfone},
     docstrings::pEMD},
};

/// The record's local names as a tuple.
PyObject *varnames_of(const Record &record) noexcept {
    PyObject *varnames = PyTuple_New(static_cast<Py_ssize_t>(record.locals.size()));
    if (!varnames) return nullptr;
    Py_ssize_t i = 0;
    for (const Constant *name : record.locals) {
        Py_INCREF(name->get());
        PyTuple_SET_ITEM(varnames, i++, name->get());
    }
    return varnames;
}

/// No bytecode: what inspect and tracebacks read of a function.
PyObject *code_of(const Record &record) noexcept {
    Ref varnames = Ref::steal(varnames_of(record));
    if (!varnames) return nullptr;
    return compat::new_code(record.argument_count(), CO_OPTIMIZED | CO_NEWLOCALS, constants.empty_bytes.get(),
                            constants.empty_tuple.get(), varnames.get(), strings.file_name.get(),
                            record.qualname.get(), record.def_line);
}

}  // namespace

Records module_functions() noexcept { return {std::begin(records), std::end(records)}; }

int make_code_objects() noexcept {
    for (Record &record : records) {
        // Interned: the very object the string table holds for the name.
        record.qualname.reset(PyUnicode_InternFromString(record.name));
        if (!record.qualname) return -1;
        record.code.reset(code_of(record));
        if (!record.code) return -1;
    }
    return 0;
}

}  // namespace modesift
