// kFFT: the scaled magnitudes of bins 0 to N//2 - 1 and their frequencies.
#include <cstring>
#include <initializer_list>

#include "analysis/analysis.hpp"
#include "tables/tables.hpp"

namespace modesift {

namespace {

// The module-level names the body reads, and the places that read them.
namespace name {
constexpr char np[] = "np";
}
GlobalSite &np_at_50 = Global<name::np, 50>::site;
GlobalSite &np_at_52 = Global<name::np, 52>::site;

// -- arithmetic on temporaries ------------------------------------------------
//
// When the interpreter runs `a / b` or `a * b` on an array only it holds,
// NumPy computes the result into `a` itself instead of making a new array.
// kFFT does the same where that gives the very same array: `a` an exact,
// native float64 or float32 ndarray of at least 32,768 entries that owns its
// data and may be written, `b` an exact int that fits 64 bits or an exact
// float. Otherwise the ordinary operator runs.
//
// Deciding that runs nobody's code: NumPy is told by its array type, a static
// type only its C code can make, never by what sys.modules["numpy"] or the
// module's `np` hold, and everything read of such an array is NumPy's own C
// code, which reads without failing (an error there, should one come, ends
// the statement as any other would).

/// NumPy's own floor: below 256 KiB of float64 a new array costs no more.
constexpr Py_ssize_t reuse_floor = 32768;

bool is_numpy_array_type(PyTypeObject *type) noexcept {
    return !PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE) && std::strcmp(type->tp_name, "numpy.ndarray") == 0;
}

/// The native float64 and float32 descriptors, learnt once from NumPy's own
/// dtype type, found among the bases of a real array's descriptor type.
struct FloatKinds {
    bool learned = false;
    Constant float64, float32;
};
FloatKinds kinds;

int learn_kinds(PyObject *descriptor) noexcept {
    kinds.learned = true;
    PyTypeObject *dtype = Py_TYPE(descriptor);
    while (dtype && (PyType_HasFeature(dtype, Py_TPFLAGS_HEAPTYPE) || std::strcmp(dtype->tp_name, "numpy.dtype")))
        dtype = dtype->tp_base;
    if (!dtype) return 0;  // not NumPy's layout of types: no reuse
    PyObject *type = reinterpret_cast<PyObject *>(dtype);
    kinds.float64.reset(PyObject_CallOneArg(type, strings.float64_code.get()));
    kinds.float32.reset(kinds.float64 ? PyObject_CallOneArg(type, strings.float32_code.get()) : nullptr);
    return kinds.float32 ? 0 : -1;
}

bool is_plain_number(PyObject *b) noexcept {
    if (PyFloat_CheckExact(b)) return true;
    if (!PyLong_CheckExact(b)) return false;
    int overflow = 0;
    PyLong_AsLongLongAndOverflow(b, &overflow);
    return overflow == 0;
}

/// Whether `a op b` may be computed into `a`, held by this call alone: 1 or
/// 0, -1 with an error set. `a` is always what an operation handed to this
/// call, never an argument: from 3.14 a caller's local reaches a call without
/// a count of its own (a borrowed stack reference), but such a loan rests on
/// the caller's counted reference, so a count of 1 on a result the call
/// holds still means nobody else has it.
int reusable(PyObject *a, PyObject *b) noexcept {
    if (Py_REFCNT(a) != 1 || !is_plain_number(b) || !is_numpy_array_type(Py_TYPE(a))) return 0;
    Ref ndim = Ref::steal(PyObject_GetAttr(a, strings.ndim.get()));
    const long dimensions = ndim ? PyLong_AsLong(ndim.get()) : -1;
    if (dimensions < 0) return -1;
    if (dimensions == 0) return 0;  // a 0-d array has no length
    const Py_ssize_t size = PyObject_Size(a);
    if (size < 0) return -1;
    if (size < reuse_floor) return 0;
    Ref base = Ref::steal(PyObject_GetAttr(a, strings.base.get()));
    if (!base) return -1;
    if (base.get() != Py_None) return 0;
    Ref flags = Ref::steal(PyObject_GetAttr(a, strings.flags.get()));
    Ref writeable = flags ? Ref::steal(PyObject_GetAttr(flags.get(), strings.writeable.get())) : Ref();
    if (!writeable) return -1;
    if (writeable.get() != Py_True) return 0;  // computing into it would raise
    Ref dtype = Ref::steal(PyObject_GetAttr(a, strings.dtype.get()));
    if (!dtype || (!kinds.learned && learn_kinds(dtype.get()) < 0)) return -1;
    return kinds.float32 && (dtype.get() == kinds.float64.get() || dtype.get() == kinds.float32.get());
}

using Operator = PyObject *(*)(PyObject *, PyObject *);

Ref apply(Statements &s, Ref a, Obj b, Operator binary, Operator in_place) noexcept {
    if (!s.ok()) return Ref();
    const int reuse = reusable(a.get(), b.get());
    if (reuse < 0) {
        s.fail();
        return Ref();
    }
    return s.take((reuse ? in_place : binary)(a.get(), b.get()));
}

/// `a / b` and `a * b`, `a` a fresh result that only this call holds.
Ref divide_temporary(Statements &s, Ref a, Obj b) noexcept {
    return apply(s, std::move(a), b, PyNumber_TrueDivide, PyNumber_InPlaceTrueDivide);
}

Ref multiply_temporary(Statements &s, Ref a, Obj b) noexcept {
    return apply(s, std::move(a), b, PyNumber_Multiply, PyNumber_InPlaceMultiply);
}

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
