// The envelopes' knots: the extrema and, past either end of the signal,
// their mirror images (PyEMD's prepare_points_simple, nbsym of them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sift/buffer.hpp"
#include "sift/extrema.hpp"

namespace sift {

template <class W>
struct Knots {
    using Positions = Buffer<std::int64_t>;
    Positions x;  // in samples, ascending
    Buffer<W> y;

    std::size_t size() const { return x.size(); }
};

enum class MirrorStatus { ok, no_maximum, no_minimum, left_edge, right_edge };

/// The knots of the upper (`top`) and lower (`bottom`) envelopes of
/// s[0 .. n-1] from its extrema. Where a mirrored point does not reach past
/// the end, the mirror moves to the end sample, as PyEMD does; knots at one
/// position are merged, the later kept.
template <class W>
MirrorStatus mirror_ends(const W *s, std::size_t n, const Extrema &extrema, int nbsym, Knots<W> &top,
                         Knots<W> &bottom);

}  // namespace sift
