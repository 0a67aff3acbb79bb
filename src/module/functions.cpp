// The records of the four functions, and what the load derives from them.
#include "module/functions.hpp"

#include "analysis/analysis.hpp"
#include "callable/compat.hpp"
#include "figures/figures.hpp"
#include "module/docstrings.hpp"
#include "tables/tables.hpp"

namespace modesift {

namespace {

// name, def line, last statement line, body (its calling form), local names
// with the parameters first, docstring. The traceback name, "modesift." +
// name, is derived.
constexpr Record records[] = {
    {"kEMD", 19, 36, kEMD, {"data", "emd", "imf"}, docstrings::kEMD},
    {"kFFT", 39, 56, kFFT, {"data", "fs", "fft_x", "y", "label_x", "amp", "fre"}, docstrings::kFFT},
    {"pEMD", 59, 100, pEMD, {"data", "FsOrT", "t", "imf", "imfNum", "fig", "axes", "num", "imfone"},
     docstrings::pEMD},
    {"pEMDandFFT", 103, 155, pEMDandFFT,
     {"data", "FsOrT", "t", "fs", "imf", "imfNum", "fig", "axes", "amp", "fre", "num", "imfone"},
     docstrings::pEMD},
};

// The traceback entries keep one code object per line below their line limit
// and build each name in a buffer of fixed size; every record fits both.
constexpr bool lines_fit() noexcept {
    for (const Record &record : records)
        if (record.last_line >= TracebackEntries::max_line) return false;
    return true;
}
static_assert(lines_fit(), "a body's last line reaches TracebackEntries::max_line: raise it in callable/traceback.hpp");

constexpr bool names_fit() noexcept {
    for (const Record &record : records)
        if (!TracebackEntries::name_fits(Record::entry_prefix, record.name)) return false;
    return true;
}
static_assert(names_fit(),
              "a traceback name does not fit TracebackEntries::name_size: raise it in callable/traceback.hpp");

/// The record's local names, interned (hash computed), as a tuple.
PyObject *varnames_of(const Record &record) noexcept {
    PyObject *varnames = PyTuple_New(static_cast<Py_ssize_t>(record.locals.size()));
    if (!varnames) return nullptr;
    Py_ssize_t i = 0;
    for (const char *text : record.locals) {
        PyObject *name = PyUnicode_InternFromString(text);
        if (!name) {
            Py_DECREF(varnames);
            return nullptr;
        }
        PyTuple_SET_ITEM(varnames, i++, name);
    }
    return varnames;
}

/// No bytecode: what inspect and tracebacks read of a function.
PyObject *code_of(const Record &record) noexcept {
    return compat::new_code(record.argument_count(), CO_OPTIMIZED | CO_NEWLOCALS, constants.empty_bytes.get(),
                            constants.empty_tuple.get(), record.varnames.get(), strings.file_name.get(),
                            record.qualname.get(), record.def_line);
}

}  // namespace

Records module_functions() noexcept { return {std::begin(records), std::end(records)}; }

int make_names_and_code_objects() noexcept {
    for (const Record &record : records) {
        // Interned: the very object the bodies' lookups of the name hold.
        record.qualname.reset(PyUnicode_InternFromString(record.name));
        if (!record.qualname) return -1;
        record.varnames.reset(varnames_of(record));
        if (!record.varnames) return -1;
        record.code.reset(code_of(record));
        if (!record.code) return -1;
    }
    return 0;
}

}  // namespace modesift
