// NumPy's RandomState stream: the Mersenne Twister with its state taken
// from numpy.random.RandomState.get_state(), and the legacy normal and
// uniform draws, so that the noise of a seeded ensemble is PyEMD's.
#pragma once

#include <cmath>
#include <cstdint>

// NumPy's wheels, built against an old glibc, call the first version of
// log; so does the engine (the same function), which also keeps its own
// wheel free of glibc 2.29's new symbol version.
#if defined(__GLIBC__) && defined(__x86_64__)
__asm__(".symver log,log@GLIBC_2.2.5");
#endif

namespace sift {

class RandomState {
public:
    static constexpr int size = 624;

    /// NumPy's state: the key, the position in it, and the Gaussian kept
    /// from the last pair drawn.
    RandomState(const std::uint32_t (&key)[size], int pos, bool has_gauss, double gauss)
        : pos_(pos), has_gauss_(has_gauss), gauss_(gauss) {
        for (int i = 0; i < size; ++i) key_[i] = key[i];
    }

    /// legacy_double: 53 random bits from two draws.
    double next_double() {
        std::int32_t a = std::int32_t(next32() >> 5), b = std::int32_t(next32() >> 6);
        return (a * 67108864.0 + b) / 9007199254740992.0;
    }

    /// legacy_gauss: the polar method, the second value of a pair kept.
    double gauss() {
        if (has_gauss_) {
            has_gauss_ = false;
            double kept = gauss_;
            gauss_ = 0.0;
            return kept;
        }
        double f, x1, x2, r2;
        do {
            x1 = 2.0 * next_double() - 1.0;
            x2 = 2.0 * next_double() - 1.0;
            r2 = x1 * x1 + x2 * x2;
        } while (r2 >= 1.0 || r2 == 0.0);
        f = std::sqrt(-2.0 * std::log(r2) / r2);
        gauss_ = f * x1;
        has_gauss_ = true;
        return f * x2;
    }

    /// RandomState.normal(loc, scale): loc + scale * gauss.
    double normal(double loc, double scale) { return loc + scale * gauss(); }

    /// RandomState.uniform(low, high): low + (high - low) * next_double.
    double uniform(double low, double range) { return low + range * next_double(); }

private:
    std::uint32_t key_[size];
    int pos_;
    bool has_gauss_;
    double gauss_;

    std::uint32_t next32() {
        if (pos_ >= size) twist();
        std::uint32_t y = key_[pos_++];
        y ^= y >> 11;
        y ^= (y << 7) & 0x9d2c5680u;
        y ^= (y << 15) & 0xefc60000u;
        y ^= y >> 18;
        return y;
    }

    void twist() {
        constexpr int m = 397;
        constexpr std::uint32_t matrix = 0x9908b0dfu, upper = 0x80000000u, lower = 0x7fffffffu;
        auto mix = [&](int i, int j, int k) {
            std::uint32_t y = (key_[i] & upper) | (key_[j] & lower);
            key_[i] = key_[k] ^ (y >> 1) ^ ((0u - (y & 1u)) & matrix);
        };
        int i = 0;
        for (; i < size - m; ++i) mix(i, i + 1, i + m);
        for (; i < size - 1; ++i) mix(i, i + 1, i + m - size);
        mix(size - 1, 0, m - 1);
        pos_ = 0;
    }
};

}  // namespace sift
