// In-place arithmetic on temporaries, as NumPy does for the interpreter.
#include "analysis/temporaries.hpp"

#include "module/strings.hpp"

namespace modesift {

namespace {

/// NumPy's own floor: below 256 KiB of float64 a new array costs no more.
constexpr Py_ssize_t reuse_floor = 32768;

/// What an array must be to be reused, learned from NumPy at the first use.
struct ArrayKinds {
    bool learned = false;
    Constant ndarray, float64, float32;
};
ArrayKinds kinds;

/// NumPy itself, never the module's `np`: a rebound `np` must not decide
/// what counts as an array. False (and no reuse ever) where NumPy is absent.
void learn_kinds() noexcept {
    kinds.learned = true;
    Ref numpy = Ref::steal(PyImport_GetModule(strings.numpy.get()));
    Ref ndarray = numpy ? Ref::steal(PyObject_GetAttr(numpy.get(), strings.ndarray.get())) : Ref();
    Ref dtype = ndarray ? Ref::steal(PyObject_GetAttr(numpy.get(), strings.dtype.get())) : Ref();
    Ref float64 = dtype ? Ref::steal(PyObject_CallOneArg(dtype.get(), strings.float64.get())) : Ref();
    Ref float32 = float64 ? Ref::steal(PyObject_CallOneArg(dtype.get(), strings.float32.get())) : Ref();
    PyErr_Clear();
    if (!float32 || !PyType_Check(ndarray.get())) return;
    kinds.ndarray.reset(ndarray.release());
    kinds.float64.reset(float64.release());
    kinds.float32.reset(float32.release());
}

bool is_plain_number(PyObject *b) noexcept {
    if (PyFloat_CheckExact(b)) return true;
    if (!PyLong_CheckExact(b)) return false;
    int overflow = 0;
    PyLong_AsLongLongAndOverflow(b, &overflow);
    return overflow == 0;
}

/// Whether `a op b` may be computed into `a`, `a` held by this call alone.
/// `a` is always what an operation handed to this call, never an argument:
/// from 3.14 a caller's local reaches a call without a count of its own (a
/// borrowed stack reference), but such a loan rests on the caller's counted
/// reference, so a count of 1 on a result the call holds still means nobody
/// else has it.
bool reusable(PyObject *a, PyObject *b) noexcept {
    if (Py_REFCNT(a) != 1 || !is_plain_number(b)) return false;
    if (!kinds.learned) learn_kinds();
    if (!kinds.ndarray || Py_TYPE(a) != reinterpret_cast<PyTypeObject *>(kinds.ndarray.get())) return false;
    const Py_ssize_t size = PyObject_Size(a);  // a 0-d array has none
    if (size < reuse_floor) {
        PyErr_Clear();
        return false;
    }
    // These reads of an exact ndarray run no code of anyone's.
    Ref dtype = Ref::steal(PyObject_GetAttr(a, strings.dtype.get()));
    Ref base = Ref::steal(PyObject_GetAttr(a, strings.base.get()));
    PyErr_Clear();
    return base.get() == Py_None && (dtype.get() == kinds.float64.get() || dtype.get() == kinds.float32.get());
}

using Operator = PyObject *(*)(PyObject *, PyObject *);

Ref apply(Statements &s, Ref a, Obj b, Operator binary, Operator in_place) noexcept {
    if (!s.ok()) return Ref();
    return s.take((reusable(a.get(), b.get()) ? in_place : binary)(a.get(), b.get()));
}

}  // namespace

Ref divide_temporary(Statements &s, Ref a, Obj b) noexcept {
    return apply(s, std::move(a), b, PyNumber_TrueDivide, PyNumber_InPlaceTrueDivide);
}

Ref multiply_temporary(Statements &s, Ref a, Obj b) noexcept {
    return apply(s, std::move(a), b, PyNumber_Multiply, PyNumber_InPlaceMultiply);
}

}  // namespace modesift
