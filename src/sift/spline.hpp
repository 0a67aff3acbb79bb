// The envelopes' splines, computed as the libraries PyEMD calls compute
// them: SciPy's CubicSpline (not-a-knot, its tridiagonal system solved as
// LAPACK's gtsv solves it, evaluated as PPoly evaluates) for more than
// three knots, and PyEMD's own cubic_spline_3pts for three.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sift/buffer.hpp"
#include "sift/mirror.hpp"
#include "sift/numerics.hpp"

namespace sift {

/// One interval's cubic, evaluated at t as PPoly does:
/// ((c3 + c2*s) + c1*(s*s)) + c0*((s*s)*s), s = t - x, c3 being 0.0 + y.
struct Piece {
    double x, c0, c1, c2, c3;

    double at(double t) const {
        const double s = t - x;
        return ((c3 + c2 * s) + c1 * (s * s)) + c0 * ((s * s) * s);
    }
};

/// A spline: pieces[i] on [x[i], x[i+1]) of its knots, the last one also
/// taking t == x.back().
struct Piecewise {
    Buffer<Piece> pieces;
};

/// The tridiagonal system of one spline, kept from one sifting to the next.
struct SplineWork {
    Buffer<double> dx, slope, dl, d, du, b;
};

/// SciPy's CubicSpline(x, y) with its default not-a-knot ends, n >= 4
/// knots; false where gtsv finds the system singular (SciPy raises
/// LinAlgError). Two splines at once, their solves interleaved: each is a
/// chain of divisions, and two chains keep the divider busy.
bool fit_not_a_knot(const std::int64_t *x, const double *y, std::size_t n, Piecewise &out, SplineWork &work);
bool fit_not_a_knot(const std::int64_t *x1, const double *y1, std::size_t n1, Piecewise &out1, SplineWork &work1,
                    const std::int64_t *x2, const double *y2, std::size_t n2, Piecewise &out2, SplineWork &work2);

/// Which floating type an envelope's values have (NumPy's result type).
enum class Precision { single, double_, extended };

/// PyEMD's cubic_spline_3pts through three knots, at the samples
/// max(0, x0) .. min(n-1, x2), written to out[t] (exact in long double),
/// with the type NumPy gives the result.
template <class W>
Precision spline_3pts(const Knots<W> &knots, std::size_t n, const Numerics &numerics, Vector<long double> &out);

}  // namespace sift
