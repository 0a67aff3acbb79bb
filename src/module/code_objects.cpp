// Code objects with no bytecode: what inspect and tracebacks read of a function.
#include "module/code_objects.hpp"

#include <initializer_list>

#include "module/state.hpp"
#include "module/strings.hpp"

namespace modesift {

// Builds four code objects from a static table and keeps them in codes under the same index. The
// table holds addresses of string constants rather than their values, so those strings and the
// empty values must exist before make_code_objects runs.
Constant codes[4];

namespace {

struct CodeShape {
    const Constant *name;
    int argcount;
    std::initializer_list<const Constant *> varnames;  // arguments first
    int first_line;
};

// The argument count marks how many leading names are parameters: kFFT has 2 of its 7, data and
// fs, and the other five are plain locals.
const CodeShape shapes[4] = {
    {&S.kEMD, 1, {&S.data, &S.emd, &S.imf}, 19},
    {&S.kFFT, 2, {&S.data, &S.fs, &S.fft_x, &S.y, &S.label_x, &S.amp, &S.fre}, 39},
    {&S.pEMD, 2, {&S.data, &S.FsOrT, &S.t, &S.imf, &S.imfNum, &S.fig, &S.axes, &S.num, &S.imfone}, 59},
    {&S.pEMDandFFT, 2,
     {&S.data, &S.FsOrT, &S.t, &S.fs, &S.imf, &S.imfNum, &S.fig, &S.axes, &S.amp, &S.fre, &S.num, &S.imfone},
     103},
};

PyObject *make_code(const CodeShape &shape) noexcept {
    const auto count = static_cast<Py_ssize_t>(shape.varnames.size());
    Ref varnames = Ref::steal(PyTuple_New(count));
    if (!varnames) return nullptr;
    Py_ssize_t i = 0;
    for (const Constant *name : shape.varnames) {
        // PyTuple_SET_ITEM takes over a reference, so the constant's own one must be matched by a
        // new one here.
        Py_INCREF(name->get());
        PyTuple_SET_ITEM(varnames.get(), i++, name->get());
    }
    PyObject *empty = K.empty_tuple;
    return reinterpret_cast<PyObject *>(PyCode_New(shape.argcount, 0, static_cast<int>(count), 0,
                                                   CO_OPTIMIZED | CO_NEWLOCALS, K.empty_bytes, empty, empty,
                                                   varnames, empty, empty, S.file_name, *shape.name,
                                                   shape.first_line, K.empty_bytes));
}

}  // namespace

int make_code_objects() noexcept {
    for (int i = 0; i < 4; ++i) {
        codes[i].reset(make_code(shapes[i]));
        // A failure stops the loop at once, leaving the objects already made in codes.
        if (!codes[i]) return -1;
    }
    return 0;
}

}  // namespace modesift
