// NumPy's sum of a 1-D array, step for step. A sifting stops on sums
// compared with thresholds, and one ulp on either side of a threshold
// changes every later component, so these sums add in NumPy's order.
#pragma once

#include <algorithm>
#include <cstddef>

namespace sift {

/// NumPy's pairwise summation (its `pairwise_sum` loop) of `at(first)` ..
/// `at(first + n - 1)`: fewer than 8 values in order, up to 128 over eight
/// accumulators, more split in two at a multiple of 8.
template <class T, class At>
T pairwise_sum(const At &at, std::size_t first, std::size_t n) {
    if (n < 8) {
        T res = T(-0.0);
        for (std::size_t i = 0; i < n; ++i) res += at(first + i);
        return res;
    }
    if (n <= 128) {
        T r[8];
        for (std::size_t j = 0; j < 8; ++j) r[j] = at(first + j);
        std::size_t i = 8;
        for (; i < n - n % 8; i += 8)
            for (std::size_t j = 0; j < 8; ++j) r[j] += at(first + i + j);
        T res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
        for (; i < n; ++i) res += at(first + i);
        return res;
    }
    std::size_t half = n / 2;
    half -= half % 8;
    return pairwise_sum<T>(at, first, half) + pairwise_sum<T>(at, first + half, n - half);
}

/// `np.sum` of n values: from 0, adding the pairwise sums of `block`
/// values one after another, as NumPy does where it reduces through its
/// buffer (NumPy 2.2 and older always do; `block` 0 is one pairwise sum).
template <class T, class At>
T numpy_sum(const At &at, std::size_t n, std::size_t block) {
    if (block == 0) block = std::max<std::size_t>(n, 1);
    T total = T(0);
    for (std::size_t first = 0; first < n; first += block)
        total += pairwise_sum<T>(at, first, std::min(block, n - first));
    return total;
}

}  // namespace sift
