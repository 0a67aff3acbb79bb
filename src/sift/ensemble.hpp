// Many decompositions of one call on every core: emd of many signals, and
// PyEMD's EEMD and CEEMDAN, each trial's noise drawn in trial order before
// the trial is handed to a thread and the trials combined in trial order,
// so that the result is the serial one on any number of threads.
#pragma once

#include <cstddef>
#include <vector>

#include "sift/buffer.hpp"
#include "sift/control.hpp"
#include "sift/emd.hpp"
#include "sift/numerics.hpp"
#include "sift/random.hpp"

namespace sift {

/// One signal of emd_many: float64, or float32 (single).
struct Signal {
    const void *data;
    std::size_t n;
    bool single;
};

/// emd of each signal, in order; the status of the first that failed.
Status emd_many(const Vector<Signal> &signals, long max_imf, const Settings &settings, const Numerics &numerics,
                std::size_t threads, Control &control, Vector<Decomposition<double>> &out);

enum class NoiseKind { normal, uniform };

/// EEMD(trials, noise_width, noise_kind, parallel=False) after
/// noise_seed: `scale` is noise_width * |max(S) - min(S)| as PyEMD has
/// it, or for uniform noise, `low` and `high` of its range.
struct EemdNoise {
    NoiseKind kind = NoiseKind::normal;
    double scale = 0;
    double low = 0, high = 0;
};

/// The ensemble mean of each component over the trials that have it.
Status eemd(const double *s, std::size_t n, std::size_t trials, const EemdNoise &noise, RandomState &random,
            long max_imf, const Settings &settings, const Numerics &numerics, std::size_t threads, Control &control,
            Vector<double> &rows);

/// CEEMDAN(trials, epsilon, parallel=False) after noise_seed, of the
/// signal already divided by its standard deviation `scale` (NumPy's own
/// np.std, done by the caller); `range_thr` and `total_power_thr` are
/// CEEMDAN's (the EMD settings keep theirs).
struct CeemdanSettings {
    double epsilon = 0.005;
    double noise_scale = 1.0;
    double range_thr = 0.01;
    double total_power_thr = 0.05;
    long max_imf = -1;
    long max_components = 100;
};

Status ceemdan(const double *s, std::size_t n, double scale, std::size_t trials, const CeemdanSettings &options,
               RandomState &random, const Settings &settings, const Numerics &numerics, std::size_t threads,
               Control &control, Vector<double> &rows);

}  // namespace sift
