// How the host's NumPy computes the few things whose rounding differs from
// one NumPy, BLAS or CPU to another. The binding finds them out once, by
// asking the host, and hands them to every call.
#pragma once

#include <cstddef>

namespace sift {

/// How cubic_spline_3pts' 3 x 3 system is solved, which depends on PyEMD's
/// version and on the BLAS kernels NumPy picked for the CPU.
enum class Solve3 {
    lu,               // np.linalg.solve: LU with the pivot's reciprocal, then two triangles
    inverse_dot_fma,  // np.linalg.inv(M).dot(v), the dot product fused (FMA kernels)
    inverse_dot,      // the same without fused multiply-adds
};

struct Numerics {
    /// 0: np.sum is one pairwise sum; else the size of NumPy's buffer,
    /// through which it reduces in blocks (NumPy 2.2 and older).
    std::size_t sum_block = 0;
    /// NumPy 2's rule: a Python float meets a float32 value as a float32
    /// (NumPy 1 compares and computes such pairs in float64).
    bool weak_scalars = true;
    Solve3 solve3 = Solve3::lu;
};

}  // namespace sift
