// CubicSpline, gtsv, PPoly and cubic_spline_3pts, each in the order of its
// library's own steps; -ffp-contract=off keeps every product rounded.
#include "sift/spline.hpp"

#include <algorithm>
#include <cmath>

namespace sift {

namespace {

/// One spline's system, solved as LAPACK's dgtsv solves it for one
/// right-hand side (rows swapped where the subdiagonal is the larger),
/// then turned into CubicHermiteSpline's coefficients.
class System {
public:
    System(const std::int64_t *x, const double *y, std::size_t n, Piecewise &out, SplineWork &w)
        : x_(x), y_(y), n_(n), out_(out), w_(w) {}

    std::size_t rows() const { return n_; }
    bool singular() const { return singular_; }

    /// CubicSpline's not-a-knot system: diagonals dl, d, du, right side b.
    void set_up() {
        const std::size_t n = n_, m = n - 1;
        w_.dx.resize(m);
        w_.slope.resize(m);
        w_.dl.resize(m);
        w_.d.resize(n);
        w_.du.resize(m);
        w_.b.resize(n);
        dx = w_.dx.data(), slope = w_.slope.data();
        dl = w_.dl.data(), d = w_.d.data(), du = w_.du.data(), b = w_.b.data();
        for (std::size_t i = 0; i < m; ++i) {
            dx[i] = double(x_[i + 1]) - double(x_[i]);
            slope[i] = (y_[i + 1] - y_[i]) / dx[i];
        }
        for (std::size_t i = 1; i + 1 < n; ++i) {
            d[i] = 2 * (dx[i - 1] + dx[i]);
            du[i] = dx[i - 1];
            dl[i - 1] = dx[i];
            b[i] = 3 * (dx[i] * slope[i - 1] + dx[i - 1] * slope[i]);
        }
        const double head = double(x_[2]) - double(x_[0]);
        d[0] = dx[1];
        du[0] = head;
        b[0] = ((dx[0] + 2 * head) * dx[1] * slope[0] + (dx[0] * dx[0]) * slope[1]) / head;
        const double tail = double(x_[n - 1]) - double(x_[n - 3]);
        d[n - 1] = dx[n - 3];
        dl[n - 2] = tail;
        b[n - 1] = ((dx[n - 2] * dx[n - 2]) * slope[n - 3] + (2 * tail + dx[n - 2]) * dx[n - 3] * slope[n - 2]) / tail;
    }

    /// Elimination step i (0 <= i <= n-2).
    void eliminate(std::size_t i) {
        if (std::fabs(d[i]) >= std::fabs(dl[i])) {
            if (d[i] == 0) {
                singular_ = true;
                return;
            }
            const double fact = dl[i] / d[i];
            d[i + 1] = d[i + 1] - fact * du[i];
            b[i + 1] = b[i + 1] - fact * b[i];
            if (i + 2 < n_) dl[i] = 0;
        } else {
            const double fact = d[i] / dl[i];
            d[i] = dl[i];
            double temp = d[i + 1];
            d[i + 1] = du[i] - fact * temp;
            if (i + 2 < n_) {
                dl[i] = du[i + 1];
                du[i + 1] = -fact * dl[i];
            }
            du[i] = temp;
            temp = b[i];
            b[i] = b[i + 1];
            b[i + 1] = temp - fact * b[i + 1];
        }
    }

    /// Back substitution of row i (from n-1 down to 0), and the piece on
    /// [x[i], x[i+1]) once the slopes at both its ends are known.
    void substitute(std::size_t i) {
        const std::size_t n = n_;
        if (i == n - 1) {
            if (d[i] == 0) singular_ = true;
            b[i] = b[i] / d[i];
            return;
        }
        if (i == n - 2) b[i] = (b[i] - du[i] * b[i + 1]) / d[i];
        else b[i] = (b[i] - du[i] * b[i + 1] - dl[i] * b[i + 2]) / d[i];
        const double s0 = b[i], s1 = b[i + 1];
        const double t = (s0 + s1 - 2 * slope[i]) / dx[i];
        Piece &p = out_.pieces[i];
        p.x = double(x_[i]);
        p.c0 = t / dx[i];
        p.c1 = (slope[i] - s0) / dx[i] - t;
        p.c2 = s0;
        p.c3 = 0.0 + y_[i];
    }

    void make_room() { out_.pieces.resize(n_ - 1); }

private:
    const std::int64_t *x_;
    const double *y_;
    std::size_t n_;
    Piecewise &out_;
    SplineWork &w_;
    double *dx = nullptr, *slope = nullptr, *dl = nullptr, *d = nullptr, *du = nullptr, *b = nullptr;
    bool singular_ = false;
};

/// Both systems step by step in one loop: two independent chains.
bool solve(System &a, System &b) {
    a.set_up();
    b.set_up();
    a.make_room();
    b.make_room();
    const std::size_t na = a.rows(), nb = b.rows(), steps = std::max(na, nb) - 1;
    for (std::size_t i = 0; i < steps; ++i) {
        if (i + 1 < na) a.eliminate(i);
        if (i + 1 < nb) b.eliminate(i);
    }
    for (std::size_t k = 0; k <= steps; ++k) {
        if (k < na) a.substitute(na - 1 - k);
        if (k < nb) b.substitute(nb - 1 - k);
    }
    return !a.singular() && !b.singular();
}

bool solve(System &a) {
    a.set_up();
    a.make_room();
    const std::size_t n = a.rows();
    for (std::size_t i = 0; i + 1 < n; ++i) a.eliminate(i);
    for (std::size_t k = 0; k < n; ++k) a.substitute(n - 1 - k);
    return !a.singular();
}

}  // namespace

bool fit_not_a_knot(const std::int64_t *x, const double *y, std::size_t n, Piecewise &out, SplineWork &work) {
    System a(x, y, n, out, work);
    return solve(a);
}

bool fit_not_a_knot(const std::int64_t *x1, const double *y1, std::size_t n1, Piecewise &out1, SplineWork &work1,
                    const std::int64_t *x2, const double *y2, std::size_t n2, Piecewise &out2, SplineWork &work2) {
    System a(x1, y1, n1, out1, work1), b(x2, y2, n2, out2, work2);
    return solve(a, b);
}

// -- cubic_spline_3pts ------------------------------------------------------------

namespace {

/// The 3 x 3 solve, as NumPy's BLAS does it (see Solve3). M has zeros at
/// (0, 2) and (2, 0) and a dominant diagonal: no row is ever swapped.
template <class T>
void lu_factor(const T m[3][3], T lu[3][3]) {
    // getf2: each pivot's reciprocal scales its column.
    T l10 = m[1][0] * (1 / m[0][0]);
    T l20 = m[2][0] * (1 / m[0][0]);
    T u11 = m[1][1] - l10 * m[0][1];
    T l21 = (m[2][1] - l20 * m[0][1]) * (1 / u11);
    T u12 = m[1][2] - l10 * m[0][2];
    T u22 = (m[2][2] - l20 * m[0][2]) - l21 * u12;
    T f[3][3] = {{m[0][0], m[0][1], m[0][2]}, {l10, u11, u12}, {l20, l21, u22}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) lu[i][j] = f[i][j];
}

template <class T>
void lu_solve(const T lu[3][3], const T v[3], T k[3], bool reciprocal) {
    T y0 = v[0];
    T y1 = v[1] - lu[1][0] * y0;
    T y2 = (v[2] - lu[2][0] * y0) - lu[2][1] * y1;
    T x2 = reciprocal ? y2 * (1 / lu[2][2]) : y2 / lu[2][2];
    y1 = y1 - lu[1][2] * x2;
    y0 = y0 - lu[0][2] * x2;
    T x1 = reciprocal ? y1 * (1 / lu[1][1]) : y1 / lu[1][1];
    y0 = y0 - lu[0][1] * x1;
    T x0 = reciprocal ? y0 * (1 / lu[0][0]) : y0 / lu[0][0];
    k[0] = x0;
    k[1] = x1;
    k[2] = x2;
}

template <class T>
void solve3(const T m[3][3], const T v[3], T k[3], Solve3 how) {
    T lu[3][3];
    lu_factor(m, lu);
    if (how == Solve3::lu) {
        lu_solve(lu, v, k, false);
        return;
    }
    // The inverse, one column of the identity at a time (the triangular
    // kernels multiply by the diagonal's reciprocals), then its dot with v.
    T inv[3][3];
    for (int j = 0; j < 3; ++j) {
        T e[3] = {0, 0, 0}, col[3];
        e[j] = 1;
        lu_solve(lu, e, col, true);
        for (int i = 0; i < 3; ++i) inv[i][j] = col[i];
    }
    for (int i = 0; i < 3; ++i) {
        T t = inv[i][1] * v[1];
        if (how == Solve3::inverse_dot_fma) {
            t = std::fma(inv[i][0], v[0], t);
            t = std::fma(inv[i][2], v[2], t);
        } else {
            t = t + inv[i][0] * v[0];
            t = t + inv[i][2] * v[2];
        }
        k[i] = t;
    }
}

/// The system and its solution: S is the type of the scalars PyEMD
/// computes M and v in, T the one NumPy solves in.
template <class S, class T>
void three_point_slopes(S x1x0, S x2x1, S y1y0, S y2y1, Solve3 how, T k[3]) {
    S a = S(1.0) / x1x0, b = S(1.0) / x2x1;
    T m[3][3] = {{T(S(2) * a), T(a), T(0)}, {T(a), T(S(2.0) * (a + b)), T(b)}, {T(0), T(b), T(S(2.0) * b)}};
    S v1 = S(3) * y1y0 * a * a;
    S v3 = S(3) * y2y1 * b * b;
    S v2 = v1 + v3;
    T v[3] = {T(v1), T(v2), T(v3)};
    solve3(m, v, k, how);
}

struct Range {
    std::int64_t first, last;  // samples first .. last inclusive
};

Range samples_within(std::int64_t x0, std::int64_t x2, std::size_t n) {
    return {std::max<std::int64_t>(x0, 0), std::min<std::int64_t>(x2, std::int64_t(n) - 1)};
}

/// All in one type T (float64 signals; long double ones, which NumPy
/// cannot solve: there the same steps run in long double).
template <class T, class W>
void spline_3pts_same(const Knots<W> &k, std::size_t n, Solve3 how, Vector<long double> &out) {
    T x0 = T(k.x[0]), x1 = T(k.x[1]), x2 = T(k.x[2]);
    T y0 = T(k.y[0]), y1 = T(k.y[1]), y2 = T(k.y[2]);
    T x1x0 = x1 - x0, x2x1 = x2 - x1, y1y0 = y1 - y0, y2y1 = y2 - y1;
    T s[3];
    three_point_slopes<T, T>(x1x0, x2x1, y1y0, y2y1, how, s);
    T a1 = s[0] * x1x0 - y1y0, b1 = -s[1] * x1x0 + y1y0;
    T a2 = s[1] * x2x1 - y2y1, b2 = -s[2] * x2x1 + y2y1;
    Range r = samples_within(k.x[0], k.x[2], n);
    for (std::int64_t t = r.first; t <= r.last; ++t) {
        T q;
        if (t < k.x[1]) {
            T t1 = (T(t) - x0) / x1x0, t11 = T(1.0) - t1;
            q = t11 * y0 + t1 * y1 + t1 * t11 * (a1 * t11 + b1 * t1);
        } else {
            T t2 = (T(t) - x1) / x2x1, t22 = T(1.0) - t2;
            q = t22 * y1 + t2 * y2 + t2 * t22 * (a2 * t22 + b2 * t2);
        }
        out[t] = q;
    }
}

/// float32 signals. NumPy 2: the scalars stay float32 (a Python float
/// meets them as float32), NumPy solves in float64, and the float64
/// coefficients turn the last products float64. NumPy 1: the scalars
/// become float64 at the first Python number, and the coefficients meet
/// the float32 samples as float32 (its value-based casting).
void spline_3pts_float(const Knots<float> &k, std::size_t n, const Numerics &numerics, Vector<long double> &out,
                       Precision &precision) {
    float x0 = float(k.x[0]), x1 = float(k.x[1]), x2 = float(k.x[2]);
    float y0 = k.y[0], y1 = k.y[1], y2 = k.y[2];
    float x1x0 = x1 - x0, x2x1 = x2 - x1, y1y0 = y1 - y0, y2y1 = y2 - y1;
    double s[3];
    if (numerics.weak_scalars) three_point_slopes<float, double>(x1x0, x2x1, y1y0, y2y1, numerics.solve3, s);
    else three_point_slopes<double, double>(x1x0, x2x1, y1y0, y2y1, numerics.solve3, s);
    double a1 = s[0] * double(x1x0) - double(y1y0), b1 = -s[1] * double(x1x0) + double(y1y0);
    double a2 = s[1] * double(x2x1) - double(y2y1), b2 = -s[2] * double(x2x1) + double(y2y1);
    Range r = samples_within(k.x[0], k.x[2], n);
    // NumPy 1 keeps the array's float32 where a coefficient fits in it.
    const bool single = !numerics.weak_scalars;
    auto piece = [&](float t, float y_left, float y_right, double a, double b) -> long double {
        float t_ = 1.0f - t;
        float linear = t_ * y_left + t * y_right;
        float curve = t * t_;
        if (single) return float(linear + curve * (float(a) * t_ + float(b) * t));
        return double(linear) + double(curve) * (a * double(t_) + b * double(t));
    };
    for (std::int64_t t = r.first; t <= r.last; ++t) {
        if (t < k.x[1]) out[t] = piece((float(t) - x0) / x1x0, y0, y1, a1, b1);
        else out[t] = piece((float(t) - x1) / x2x1, y1, y2, a2, b2);
    }
    precision = single ? Precision::single : Precision::double_;
}

}  // namespace

template <>
Precision spline_3pts<double>(const Knots<double> &k, std::size_t n, const Numerics &numerics,
                              Vector<long double> &out) {
    spline_3pts_same<double>(k, n, numerics.solve3, out);
    return Precision::double_;
}

template <>
Precision spline_3pts<long double>(const Knots<long double> &k, std::size_t n, const Numerics &,
                                   Vector<long double> &out) {
    spline_3pts_same<long double>(k, n, Solve3::lu, out);
    return Precision::extended;
}

template <>
Precision spline_3pts<float>(const Knots<float> &k, std::size_t n, const Numerics &numerics,
                             Vector<long double> &out) {
    Precision precision;
    spline_3pts_float(k, n, numerics, out, precision);
    return precision;
}

}  // namespace sift
