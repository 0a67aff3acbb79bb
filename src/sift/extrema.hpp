// Local extrema and zero crossings of a sampled signal, as PyEMD's "simple"
// extrema detection finds them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sift/buffer.hpp"

namespace sift {

struct Extrema {
    Buffer<std::int64_t> maxima;  // sample indices, ascending
    Buffer<std::int64_t> minima;
    std::size_t zero_crossings = 0;

    std::size_t count() const { return maxima.size() + minima.size(); }
};

/// The extrema of s[0 .. n-1]: a sample whose neighbours' differences have
/// a negative product, and the middle (rounded half to even) of a flat run
/// that rises before and falls after, or the reverse. PyEMD's own rules for
/// runs are kept: a run starting at the second difference or reaching the
/// end is ignored, and one starting at the first compares with the last
/// difference. Zero crossings: products of neighbours below zero, plus one
/// per run of exact zeros.
template <class W>
void find_extrema(const W *s, std::size_t n, Extrema &out);

}  // namespace sift
