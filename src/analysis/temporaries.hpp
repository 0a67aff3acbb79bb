// Arithmetic on arrays that nothing but the running call holds.
#pragma once

#include "callable/statements.hpp"

namespace modesift {

/// `a / b` and `a * b`, where `a` is a fresh result that only this call
/// holds. When the interpreter runs such an operator, NumPy computes it into
/// `a` itself instead of making a new array; kFFT does the same where that
/// gives the very same array: `a` an exact, native float64 or float32 ndarray
/// of at least 32,768 entries that owns its data, `b` an exact int that fits
/// 64 bits or an exact float. Otherwise the ordinary operator runs.
Ref divide_temporary(Statements &s, Ref a, Obj b) noexcept;
Ref multiply_temporary(Statements &s, Ref a, Obj b) noexcept;

}  // namespace modesift
