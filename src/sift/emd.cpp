// PyEMD's EMD.emd, statement for statement where the order of rounding
// matters, and reworked where it does not: the extrema found after a
// sifting are those the next one starts from, so they are found once; a
// component's stopping test runs only once the cheap count test passes;
// the sum of the rows so far is kept rather than made again.
#include "sift/emd.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "sift/numpy_sum.hpp"

namespace sift {

namespace {

template <class W>
using O = OutputOf<W>;

/// `value < threshold` with a Python float threshold, as NumPy compares
/// a scalar of the signal's type with it.
template <class W>
bool below(W value, double threshold, const Numerics &numerics) {
    if constexpr (std::is_same_v<W, float>) {
        if (numerics.weak_scalars) return value < float(threshold);
        return double(value) < threshold;
    } else {
        return value < W(threshold);
    }
}

/// Python's max() and min() of an array: the first of equal values kept.
template <class W>
W builtin_max(const W *a, std::size_t n) {
    W m = a[0];
    for (std::size_t i = 1; i < n; ++i)
        if (a[i] > m) m = a[i];
    return m;
}

template <class W>
W builtin_min(const W *a, std::size_t n) {
    W m = a[0];
    for (std::size_t i = 1; i < n; ++i)
        if (a[i] < m) m = a[i];
    return m;
}

/// The piece each sample falls in: at a knot inside the signal the next
/// piece starts, so the pieces' starts are marked (bit 0 the upper
/// envelope's, bit 1 the lower's) and the pieces advance without a search
/// or a branch. Returns the piece of sample 0.
std::size_t mark_starts(const Knots<double>::Positions &x, std::size_t n, std::uint8_t bit, std::uint8_t *marks) {
    const std::size_t last_piece = x.size() - 2;
    std::size_t first = 0;
    while (first < last_piece && x[first + 1] <= 0) ++first;
    for (std::size_t k = first + 1; k <= last_piece && x[k] < std::int64_t(n); ++k) marks[x[k]] |= bit;
    return first;
}

/// imf - 0.5 * (top + bottom) at every sample, both envelopes SciPy splines.
template <class W>
void subtract_mean(const Knots<W> &top_knots, const Piecewise &top, const Knots<W> &bottom_knots,
                   const Piecewise &bottom, const W *imf, W *out, std::size_t n, Buffer<std::uint8_t> &marks) {
    marks.resize(n);
    std::uint8_t *mark = marks.data();
    std::fill(mark, mark + n, std::uint8_t(0));
    const Piece *upper = top.pieces.data() + mark_starts(top_knots.x, n, 1, mark);
    const Piece *lower = bottom.pieces.data() + mark_starts(bottom_knots.x, n, 2, mark);
    for (std::size_t t = 0; t < n; ++t) {
        upper += mark[t] & 1;
        lower += mark[t] >> 1;
        const double at = double(t);
        out[t] = imf[t] - W(0.5 * (upper->at(at) + lower->at(at)));
    }
}

/// A SciPy spline's values at every sample, for the rare mean with a
/// three-knot envelope.
template <class W>
void dense(const Knots<W> &knots, const Piecewise &spline, std::size_t n, Vector<long double> &values) {
    values.resize(n);
    std::size_t i = 0;
    const std::size_t last = spline.pieces.size() - 1;
    for (std::size_t t = 0; t < n; ++t) {
        while (i < last && knots.x[i + 1] <= std::int64_t(t)) ++i;
        values[t] = spline.pieces[i].at(double(t));
    }
}

template <class W>
W half_sum(long double a, long double b, Precision precision) {
    switch (precision) {
    case Precision::single: return W(0.5f * (float(a) + float(b)));
    case Precision::double_: return W(0.5 * (double(a) + double(b)));
    default: return W(0.5L * (a + b));
    }
}

template <class W>
class Sifter {
public:
    Sifter(const W *s, std::size_t n, const Settings &settings, const Numerics &numerics, Control &control,
           Workspace<W> &work)
        : s_(s), n_(n), settings_(settings), numerics_(numerics), control_(control), w_(work) {}

    Status run(long max_imf, Decomposition<O<W>> &out);

private:
    const W *s_;
    std::size_t n_;
    const Settings &settings_;
    const Numerics &numerics_;
    Control &control_;
    Workspace<W> &w_;

    Status envelope(const Knots<W> &knots, Buffer<double> &y, Vector<long double> &values,
                    Precision &precision);
    Status sift_once();
    bool imf_test(SiftStop &why) const;
    template <class At>
    W sum(const At &at) const {
        return numpy_sum<W>(at, n_, numerics_.sum_block);
    }
};

/// Checks an envelope's knots as SciPy and PyEMD would meet them; a
/// three-knot one is evaluated here (cubic_spline_3pts), a longer one
/// gets its knots' values as float64 for CubicSpline.
template <class W>
Status Sifter<W>::envelope(const Knots<W> &knots, Buffer<double> &y, Vector<long double> &values,
                           Precision &precision) {
    const std::size_t k = knots.size();
    if (k < 3) return Status::few_knots;
    if (knots.x.front() > 0 || knots.x.back() < std::int64_t(n_) - 1) return Status::short_envelope;
    if (k == 3) {
        values.resize(n_);
        precision = spline_3pts<W>(knots, n_, numerics_, values);
        return Status::ok;
    }
    y.resize(k);
    for (std::size_t i = 0; i < k; ++i) {
        y[i] = double(knots.y[i]);
        if (!std::isfinite(y[i])) return Status::not_finite;
    }
    precision = Precision::double_;
    return Status::ok;
}

/// imf <- imf - mean of its envelopes, the old one kept in `old`; from the
/// extrema already in w_.extrema.
template <class W>
Status Sifter<W>::sift_once() {
    switch (mirror_ends(w_.imf.data(), n_, w_.extrema, settings_.nbsym, w_.top, w_.bottom)) {
    case MirrorStatus::ok: break;
    case MirrorStatus::left_edge: return Status::left_edge;
    case MirrorStatus::right_edge: return Status::right_edge;
    default: return Status::one_kind;
    }
    Precision top_precision, bottom_precision;
    Status status = envelope(w_.top, w_.top_y, w_.top_dense, top_precision);
    if (status != Status::ok) return status;
    status = envelope(w_.bottom, w_.bottom_y, w_.bottom_dense, bottom_precision);
    if (status != Status::ok) return status;
    const bool top_spline = w_.top.size() > 3, bottom_spline = w_.bottom.size() > 3;
    bool fitted;
    if (top_spline && bottom_spline)
        fitted = fit_not_a_knot(w_.top.x.data(), w_.top_y.data(), w_.top.size(), w_.top_spline, w_.top_work,
                                w_.bottom.x.data(), w_.bottom_y.data(), w_.bottom.size(), w_.bottom_spline,
                                w_.bottom_work);
    else if (top_spline)
        fitted = fit_not_a_knot(w_.top.x.data(), w_.top_y.data(), w_.top.size(), w_.top_spline, w_.top_work);
    else if (bottom_spline)
        fitted = fit_not_a_knot(w_.bottom.x.data(), w_.bottom_y.data(), w_.bottom.size(), w_.bottom_spline,
                                w_.bottom_work);
    else
        fitted = true;
    if (!fitted) return Status::singular;

    w_.old.swap(w_.imf);
    const W *old = w_.old.data();
    W *imf = w_.imf.data();
    if (top_spline && bottom_spline) {
        subtract_mean(w_.top, w_.top_spline, w_.bottom, w_.bottom_spline, old, imf, n_, w_.marks);
        return Status::ok;
    }
    if (top_spline) dense(w_.top, w_.top_spline, n_, w_.top_dense);
    if (bottom_spline) dense(w_.bottom, w_.bottom_spline, n_, w_.bottom_dense);
    const Precision precision = std::max(top_precision, bottom_precision);
    for (std::size_t t = 0; t < n_; ++t)
        imf[t] = old[t] - half_sum<W>(w_.top_dense[t], w_.bottom_dense[t], precision);
    return Status::ok;
}

/// PyEMD's check_imf(imf, old, top knots, bottom knots), tests in its order.
template <class W>
bool Sifter<W>::imf_test(SiftStop &why) const {
    for (W y : w_.top.y)
        if (y < 0) return false;
    for (W y : w_.bottom.y)
        if (y > 0) return false;
    const W *imf = w_.imf.data(), *old = w_.old.data();
    if (below(sum([&](std::size_t i) { return imf[i] * imf[i]; }), 1e-10, numerics_)) return false;

    const W change = sum([&](std::size_t i) {
        W d = imf[i] - old[i];
        return d * d;
    });
    const W svar = change / (builtin_max(old, n_) - builtin_min(old, n_));
    if (below(svar, settings_.svar_thr, numerics_)) {
        why = SiftStop::svar_thr;
        return true;
    }
    const W std_ = sum([&](std::size_t i) {
        W q = (imf[i] - old[i]) / imf[i];
        return q * q;
    });
    if (below(std_, settings_.std_thr, numerics_)) {
        why = SiftStop::std_thr;
        return true;
    }
    const W energy_ratio = change / sum([&](std::size_t i) { return old[i] * old[i]; });
    if (below(energy_ratio, settings_.energy_ratio_thr, numerics_)) {
        why = SiftStop::energy_ratio_thr;
        return true;
    }
    return false;
}

template <class W>
Status Sifter<W>::run(long max_imf, Decomposition<O<W>> &out) {
    using Out = O<W>;
    const std::size_t n = n_;
    w_.imf.resize(n);
    w_.old.resize(n);
    w_.total.assign(n, Out(0));
    out.n = n;
    out.rows.clear();
    out.components.clear();
    // Room for as many rows as a decomposition of n samples usually has
    // (each IMF about halves the extrema, and a few more): reserved, not
    // touched, so it costs no memory, and the rows are not copied as they
    // come one by one.
    std::size_t rows = 4;
    for (std::size_t k = n; k > 1; k /= 2) ++rows;
    out.rows.reserve(rows * n);

    std::size_t imfs = 0;
    long ext_no = -1;
    bool finished = false;
    out.stop = EmdStop::trend;
    Extrema &ext = w_.extrema;

    while (!finished) {
        // residue[:] = S - np.sum(IMF[:imfNo], axis=0); imf = residue.copy()
        for (std::size_t i = 0; i < n; ++i) w_.imf[i] = W(Out(s_[i]) - w_.total[i]);
        Component component;
        long iteration = 0, settled = 0;
        bool extrema_known = false;
        while (true) {
            if (!control_.proceed(w_.lead)) return Status::stopped;
            ++iteration;
            if (iteration >= settings_.MAX_ITERATION) {
                component.stop = SiftStop::MAX_ITERATION;
                break;
            }
            if (!extrema_known) find_extrema(w_.imf.data(), n, ext);
            ext_no = long(ext.count());
            if (ext_no <= 2) {
                finished = true;
                component.stop = SiftStop::trend;
                break;
            }
            Status status = sift_once();
            if (status != Status::ok) return status;
            ++component.siftings;
            extrema_known = false;

            if (settings_.FIXE) {
                if (iteration >= settings_.FIXE) {
                    component.stop = SiftStop::FIXE;
                    break;
                }
                continue;
            }
            find_extrema(w_.imf.data(), n, ext);
            extrema_known = true;
            ext_no = long(ext.count());
            const bool counts_agree = std::labs(ext_no - long(ext.zero_crossings)) < 2;
            if (settings_.FIXE_H) {
                if (iteration == 1) continue;
                settled = counts_agree ? settled + 1 : 0;
                if (settled >= settings_.FIXE_H) {
                    component.stop = SiftStop::FIXE_H;
                    break;
                }
                continue;
            }
            SiftStop why;
            if (counts_agree && imf_test(why)) {
                component.stop = why;
                break;
            }
        }

        // IMF = np.vstack((IMF, imf.copy())); the end condition on S - sum(IMF)
        out.rows.resize(out.rows.size() + n);
        Out *row = out.rows.data() + imfs * n;
        for (std::size_t i = 0; i < n; ++i) {
            row[i] = Out(w_.imf[i]);
            w_.total[i] = w_.total[i] + row[i];
        }
        ++imfs;
        out.components.push_back(component);
        if (w_.counts_components) control_.done.fetch_add(1, std::memory_order_relaxed);
        if (finished) break;

        const Out *total = w_.total.data();
        auto left = [&](std::size_t i) { return Out(s_[i]) - total[i]; };
        Out high = left(0), low = left(0);
        for (std::size_t i = 1; i < n; ++i) {
            high = std::max(high, left(i));
            low = std::min(low, left(i));
        }
        if (high - low < Out(settings_.range_thr)) {
            out.stop = EmdStop::range_thr;
            finished = true;
        } else if (numpy_sum<Out>([&](std::size_t i) { return std::fabs(left(i)); }, n, numerics_.sum_block) <
                   Out(settings_.total_power_thr)) {
            out.stop = EmdStop::total_power_thr;
            finished = true;
        } else if (long(imfs) == max_imf) {
            out.stop = EmdStop::max_imf;
            finished = true;
        }
    }

    // A last sifting with 2 extrema or fewer was a trend: its row goes.
    if (ext_no <= 2) {
        --imfs;
        out.rows.resize(imfs * n);
        out.components.pop_back();
    }

    // The residue S - np.sum(IMFs, axis=0), kept unless all within 1e-8.
    Buffer<Out> &residue = w_.total;
    residue.assign(n, Out(0));
    for (std::size_t r = 0; r < imfs; ++r)
        for (std::size_t i = 0; i < n; ++i) residue[i] = residue[i] + out.rows[r * n + i];
    bool vanishes = true;
    for (std::size_t i = 0; i < n; ++i) {
        residue[i] = Out(s_[i]) - residue[i];
        vanishes &= std::fabs(residue[i]) <= Out(1e-8);
    }
    if (!vanishes) {
        out.rows.insert(out.rows.end(), residue.begin(), residue.end());
        out.components.push_back(Component{});
    }

    // What each row is, for info=True: its extrema and zero crossings.
    for (std::size_t r = 0; r < out.components.size(); ++r) {
        find_extrema(out.row(r), n, w_.row_extrema);
        out.components[r].extrema = w_.row_extrema.count();
        out.components[r].zero_crossings = w_.row_extrema.zero_crossings;
    }
    return Status::ok;
}

}  // namespace

template <class W>
Status emd(const W *s, std::size_t n, long max_imf, const Settings &settings, const Numerics &numerics,
           Control &control, Workspace<W> &work, Decomposition<OutputOf<W>> &out) {
    return Sifter<W>(s, n, settings, numerics, control, work).run(max_imf, out);
}

template Status emd<float>(const float *, std::size_t, long, const Settings &, const Numerics &, Control &,
                           Workspace<float> &, Decomposition<double> &);
template Status emd<double>(const double *, std::size_t, long, const Settings &, const Numerics &, Control &,
                            Workspace<double> &, Decomposition<double> &);
template Status emd<long double>(const long double *, std::size_t, long, const Settings &, const Numerics &,
                                 Control &, Workspace<long double> &, Decomposition<long double> &);

}  // namespace sift
