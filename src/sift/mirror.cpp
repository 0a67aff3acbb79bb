// PyEMD's prepare_points_simple, its slices and conditions in its order.
#include "sift/mirror.hpp"

#include <algorithm>

namespace sift {

namespace {

using Index = std::int64_t;
using Indices = Buffer<Index>;

/// Python's v[start:stop] (a stop below 0 counts from the end), reversed
/// if asked.
Indices take(const Indices &v, std::ptrdiff_t start, std::ptrdiff_t stop, bool reversed) {
    const auto size = std::ptrdiff_t(v.size());
    // With 4 entries, a stop of -1 becomes 3 and drops the last one. Clamping then keeps both
    // bounds inside the buffer, and a start at or past the stop gives an empty result.
    if (stop < 0) stop += size;
    start = std::clamp<std::ptrdiff_t>(start, 0, size);
    stop = std::clamp<std::ptrdiff_t>(stop, 0, size);
    Indices out;
    if (start < stop) out.assign(v.begin() + start, v.begin() + stop);
    if (reversed) std::reverse(out.begin(), out.end());
    return out;
}

Indices reversed_with(Indices v, Index last) {
    // The added index ends up first: {5, 9} with 12 gives {12, 9, 5}.
    v.push_back(last);
    std::reverse(v.begin(), v.end());
    return v;
}

Indices appended(Indices v, Index last) {
    // Here the added index stays last: {7, 3} with 0 gives {7, 3, 0}.
    v.push_back(last);
    return v;
}

/// The knots 2*sym - mirrored, the extrema, 2*rsym - right, at one
/// position merged (the later kept).
template <class W>
void assemble(const W *s, Index lsym, const Indices &left, const Indices &middle, Index rsym, const Indices &right,
              Knots<W> &out) {
    out.x.clear();
    out.y.clear();
    auto put = [&](Index x, W y) {
        // Comparing with the last knot alone finds duplicates only because positions arrive in
        // ascending order.
        if (!out.x.empty() && out.x.back() == x) {
            out.y.back() = y;
            return;
        }
        out.x.push_back(x);
        out.y.push_back(y);
    };
    // The side lists hold descending indices, which mirroring turns into ascending positions: lsym
    // 4 with {9, 6} gives -1 and 2. The value is still read at the unmirrored index.
    for (Index i : left) put(2 * lsym - i, s[i]);
    for (Index i : middle) put(i, s[i]);
    for (Index i : right) put(2 * rsym - i, s[i]);
}

}  // namespace

template <class W>
MirrorStatus mirror_ends(const W *s, std::size_t n, const Extrema &extrema, int nbsym, Knots<W> &top,
                         Knots<W> &bottom) {
    const Indices &imax = extrema.maxima;
    const Indices &imin = extrema.minima;
    // The code below reads the first and last entry of both lists, so neither may be empty. `top`
    // and `bottom` stay untouched on any failure.
    if (imax.empty()) return MirrorStatus::no_maximum;
    if (imin.empty()) return MirrorStatus::no_minimum;
    const auto end_max = std::ptrdiff_t(imax.size());
    const auto end_min = std::ptrdiff_t(imin.size());
    const Index last = Index(n) - 1;
    const std::ptrdiff_t k = nbsym;

    Indices lmax, lmin, rmax, rmin;
    Index lsym, rsym;

    // Left end.
    if (imax[0] < imin[0]) {
        // The axis is the first maximum, which is left out of lmax because it would mirror onto
        // itself. With k = 2, maxima {3, 9, 15} and minima {6, 12}, lmax {15, 9} lands on -9 and
        // -3, lmin {12, 6} on -6 and 0.
        if (s[0] > s[imin[0]]) {
            lmax = take(imax, 1, std::min(end_max, k + 1), true);
            lmin = take(imin, 0, std::min(end_min, k), true);
            lsym = imax[0];
        } else {
            // The first sample is no higher than the first minimum, so it serves as a minimum
            // itself: it takes one of the k places and becomes the axis.
            lmax = take(imax, 0, std::min(end_max, k), true);
            lmin = appended(take(imin, 0, std::min(end_min, k - 1), true), 0);
            lsym = 0;
        }
    } else {
        if (s[0] < s[imax[0]]) {
            lmax = take(imax, 0, std::min(end_max, k), true);
            lmin = take(imin, 1, std::min(end_min, k + 1), true);
            lsym = imin[0];
        } else {
            lmax = appended(take(imax, 0, std::min(end_max, k - 1), true), 0);
            lmin = take(imin, 0, std::min(end_min, k), true);
            lsym = 0;
        }
    }

    // Right end.
    if (imax.back() < imin.back()) {
        // The left end's rule seen from the other side: the stop of -1 leaves out the last
        // minimum, which is the axis.
        if (s[last] < s[imax.back()]) {
            rmax = take(imax, std::max<std::ptrdiff_t>(end_max - k, 0), end_max, true);
            rmin = take(imin, std::max<std::ptrdiff_t>(end_min - k - 1, 0), -1, true);
            rsym = imin.back();
        } else {
            // The last sample acts as a maximum and goes first in the list, since it sits on the
            // axis and the others mirror beyond it.
            rmax = reversed_with(take(imax, std::max<std::ptrdiff_t>(end_max - k + 1, 0), end_max, false), last);
            rmin = take(imin, std::max<std::ptrdiff_t>(end_min - k, 0), end_min, true);
            rsym = last;
        }
    } else {
        if (s[last] > s[imin.back()]) {
            rmax = take(imax, std::max<std::ptrdiff_t>(end_max - k - 1, 0), -1, true);
            rmin = take(imin, std::max<std::ptrdiff_t>(end_min - k, 0), end_min, true);
            rsym = imax.back();
        } else {
            rmax = take(imax, std::max<std::ptrdiff_t>(end_max - k, 0), end_max, true);
            rmin = reversed_with(take(imin, std::max<std::ptrdiff_t>(end_min - k + 1, 0), end_min, false), last);
            rsym = last;
        }
    }

    // A slice comes out empty when the only extremum of its kind is the axis. The full list stands
    // in, so that front() and back() below have something to read.
    if (lmin.empty()) lmin = imin;
    if (rmin.empty()) rmin = imin;
    if (lmax.empty()) lmax = imax;
    if (rmax.empty()) rmax = imax;

    // A mirrored point that does not reach before the first sample moves
    // the mirror to the first sample (and the same at the far end).
    if (2 * lsym - lmin.front() > 0 || 2 * lsym - lmax.front() > 0) {
        // The list that left out its axis is rebuilt with it, as that extremum no longer lies on
        // the axis. This has to happen while lsym still holds the old axis.
        if (lsym == imax[0]) lmax = take(imax, 0, std::min(end_max, k), true);
        else lmin = take(imin, 0, std::min(end_min, k), true);
        if (lsym == 0) return MirrorStatus::left_edge;
        lsym = 0;
    }
    // back() is the smallest index on the right. With last = 20, axis 18 and index 17 reach only
    // 19; moving the axis to 20 takes the point to 23.
    if (2 * rsym - rmin.back() < last || 2 * rsym - rmax.back() < last) {
        if (rsym == imax.back()) rmax = take(imax, std::max<std::ptrdiff_t>(end_max - k, 0), end_max, true);
        else rmin = take(imin, std::max<std::ptrdiff_t>(end_min - k, 0), end_min, true);
        if (rsym == last) return MirrorStatus::right_edge;
        rsym = last;
    }

    // Both envelopes use the same two axes, even if only one list forced an axis to move.
    assemble(s, lsym, lmax, imax, rsym, rmax, top);
    assemble(s, lsym, lmin, imin, rsym, rmin, bottom);
    return MirrorStatus::ok;
}

template MirrorStatus mirror_ends<float>(const float *, std::size_t, const Extrema &, int, Knots<float> &,
                                         Knots<float> &);
template MirrorStatus mirror_ends<double>(const double *, std::size_t, const Extrema &, int, Knots<double> &,
                                          Knots<double> &);
template MirrorStatus mirror_ends<long double>(const long double *, std::size_t, const Extrema &, int,
                                               Knots<long double> &, Knots<long double> &);

}  // namespace sift
