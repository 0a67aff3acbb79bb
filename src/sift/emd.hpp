// Empirical mode decomposition as PyEMD's EMD computes it with "cubic"
// splines and "simple" extrema: the same components, bit for bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "sift/buffer.hpp"
#include "sift/control.hpp"
#include "sift/extrema.hpp"
#include "sift/mirror.hpp"
#include "sift/numerics.hpp"
#include "sift/spline.hpp"

namespace sift {

/// PyEMD's EMD settings, with its defaults.
struct Settings {
    int nbsym = 2;
    double std_thr = 0.2;
    double svar_thr = 0.001;
    double energy_ratio_thr = 0.2;
    double total_power_thr = 0.005;
    double range_thr = 0.001;
    long FIXE = 0;
    long FIXE_H = 0;
    long MAX_ITERATION = 1000;
};

/// What ended one component's sifting.
enum class SiftStop { svar_thr, std_thr, energy_ratio_thr, FIXE, FIXE_H, MAX_ITERATION, trend, residue };

/// What ended the decomposition.
enum class EmdStop { trend, range_thr, total_power_thr, max_imf };

struct Component {
    std::size_t siftings = 0;
    std::size_t extrema = 0;
    std::size_t zero_crossings = 0;
    SiftStop stop = SiftStop::residue;
};

/// The rows PyEMD returns (IMFs, then the residue unless it is all within
/// 1e-8 of zero), in O: float64 for float32 and float64 signals, long
/// double for long double ones.
template <class O>
struct Decomposition {
    std::size_t n = 0;
    Vector<O> rows;  // rows() x n, row-major
    Vector<Component> components;
    EmdStop stop = EmdStop::trend;

    std::size_t count() const { return n ? rows.size() / n : 0; }
    const O *row(std::size_t i) const { return rows.data() + i * n; }
};

template <class W>
using OutputOf = std::conditional_t<std::is_same_v<W, float>, double, W>;

/// Why a decomposition did not finish.
enum class Status {
    ok,
    stopped,        // Control::proceed said so
    left_edge,      // PyEMD raises "Left edge BUG"
    right_edge,     // and "Right edge BUG"
    one_kind,       // extrema of one kind only (PyEMD: IndexError)
    few_knots,      // fewer than 3 knots after merging (PyEMD: ValueError)
    short_envelope, // an envelope not spanning the signal (PyEMD: ValueError)
    singular,       // CubicSpline's system singular (SciPy: LinAlgError)
    not_finite,     // a knot not finite (SciPy: ValueError)
};

/// Buffers one thread reuses from one decomposition to the next.
template <class W>
struct Workspace {
    using O = OutputOf<W>;
    bool lead = false;               // the calling thread: it polls Control
    bool counts_components = false;  // each component adds one to Control::done
    Buffer<W> imf, old;
    Buffer<O> total;  // the running sum of the rows, NumPy's axis-0 order
    Extrema extrema, row_extrema;
    Knots<W> top, bottom;
    Buffer<double> top_y, bottom_y;
    Piecewise top_spline, bottom_spline;
    SplineWork top_work, bottom_work;
    Buffer<std::uint8_t> marks;
    Vector<long double> top_dense, bottom_dense;
};

/// PyEMD.EMD(**settings)(s, None, max_imf) of s[0 .. n-1].
template <class W>
Status emd(const W *s, std::size_t n, long max_imf, const Settings &settings, const Numerics &numerics,
           Control &control, Workspace<W> &work, Decomposition<OutputOf<W>> &out);

}  // namespace sift
