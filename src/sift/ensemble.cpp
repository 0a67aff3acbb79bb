// emd_many, EEMD and CEEMDAN on threads (threads.hpp's in_order): PyEMD's
// steps in PyEMD's order, every sum of trials made in trial order.
#include "sift/ensemble.hpp"

#include <cmath>
#include <memory>

#include "sift/numpy_sum.hpp"
#include "sift/threads.hpp"

namespace sift {

namespace {

/// One workspace per thread, the calling thread's first: it polls.
Vector<Workspace<double>> workspaces(std::size_t threads) {
    // There is at least one workspace even when `threads` is 0, because works[0] is written here
    // and ceemdan runs an emd of its own in it.
    Vector<Workspace<double>> works(std::max<std::size_t>(threads, 1));
    works[0].lead = true;
    return works;
}

std::size_t window_of(std::size_t threads) { return 2 * std::max<std::size_t>(threads, 1); }

struct Trial {
    Status status = Status::ok;
    Decomposition<double> d;
};

/// The first failure of a stage's trials, kept as they are delivered.
struct Outcome {
    // The first failure sticks: a later one, such as a `stopped` that follows from the stop
    // requested here, cannot replace it and hide the cause.
    Status status = Status::ok;
    void note(Status s, Control &control) {
        if (s != Status::ok && status == Status::ok) {
            status = s;
            control.stop();
        }
    }
};

/// np.std of a float64 array (NumPy's _var: the mean, the squares of the
/// differences, their mean, its square root).
double numpy_std(const double *a, std::size_t n, std::size_t block) {
    // The same `block` goes to both sums, since each must round as NumPy's does. The divisor is n,
    // not n - 1: {1, 3} has mean 2 and squares 1 + 1, so the result is sqrt(2 / 2) = 1.
    const double mean = numpy_sum<double>([a](std::size_t i) { return a[i]; }, n, block) / double(n);
    const double squares = numpy_sum<double>(
        [a, mean](std::size_t i) {
            const double d = a[i] - mean;
            return d * d;
        },
        n, block);
    return std::sqrt(squares / double(n));
}

double numpy_range(const double *a, std::size_t n) {
    // Reads a[0] before the loop, so n must be at least 1.
    double high = a[0], low = a[0];
    for (std::size_t i = 1; i < n; ++i) {
        high = std::max(high, a[i]);
        low = std::min(low, a[i]);
    }
    return high - low;
}

Status finished(Control &control, Status status) {
    // The failure is looked at first because Outcome::note stops the control itself; the other way
    // round, a failed trial would be reported as `stopped`.
    if (status == Status::ok && control.stopped()) return Status::stopped;
    return status;
}

}  // namespace

Status emd_many(const Vector<Signal> &signals, long max_imf, const Settings &settings, const Numerics &numerics,
                std::size_t threads, Control &control, Vector<Decomposition<double>> &out) {
    auto works = workspaces(threads);
    // Workspaces are typed by sample, so float32 signals need a second set. Both sets are indexed
    // by worker, and both kinds of signal give float64 rows.
    Vector<Workspace<float>> single_works(works.size());
    single_works[0].lead = true;
    // Sized before any thread starts, so that workers can write to their own out[i] without the
    // vector moving under them.
    out.assign(signals.size(), Decomposition<double>{});
    Outcome outcome;
    // Nothing has to be prepared in order here, hence the dummy 0. Only a Status is handed back
    // for delivery, as the rows go straight into out[i].
    in_order<Status>(
        signals.size(), threads, window_of(threads) * 8, control, [](std::size_t) { return 0; },
        [&](std::size_t i, std::size_t worker, int) {
            const Signal &signal = signals[i];
            if (signal.single)
                return emd(static_cast<const float *>(signal.data), signal.n, max_imf, settings, numerics, control,
                           single_works[worker], out[i]);
            return emd(static_cast<const double *>(signal.data), signal.n, max_imf, settings, numerics, control,
                       works[worker], out[i]);
        },
        [&](std::size_t, Status status) {
            // A failed signal is counted as done too, unlike in eemd and ceemdan, which count
            // successful trials.
            outcome.note(status, control);
            control.done.fetch_add(1, std::memory_order_relaxed);
        });
    return finished(control, outcome.status);
}

Status eemd(const double *s, std::size_t n, std::size_t trials, const EemdNoise &noise, RandomState &random,
            long max_imf, const Settings &settings, const Numerics &numerics, std::size_t threads, Control &control,
            Vector<double> &rows) {
    auto works = workspaces(threads);
    Vector<double> sums;          // components x n, in trial order
    Vector<std::size_t> counts;  // trials that have each component
    Outcome outcome;
    // random.uniform is given the lower bound and this width, not the upper bound: low -0.5 and
    // high 0.5 give a width of 1.
    const double range = noise.high - noise.low;
    in_order<Trial>(
        trials, threads, window_of(threads), control,
        [&](std::size_t) {
            // The trial's signal, S + noise, its noise drawn in trial order.
            auto x = std::make_unique<double[]>(n);
            for (std::size_t i = 0; i < n; ++i) {
                // One draw per sample, in sample order. The generator is used in this callback
                // alone, never in the workers, so the thread count cannot change which trial gets
                // which numbers.
                const double e = noise.kind == NoiseKind::normal ? random.normal(0, noise.scale)
                                                                 : random.uniform(noise.low, range);
                x[i] = s[i] + e;
            }
            return x;
        },
        [&](std::size_t, std::size_t worker, std::unique_ptr<double[]> x) {
            Trial trial;
            trial.status = emd(x.get(), n, max_imf, settings, numerics, control, works[worker], trial.d);
            return trial;
        },
        [&](std::size_t, Trial trial) {
            outcome.note(trial.status, control);
            // A failed trial adds nothing to the sums; they are dropped anyway, since the function
            // returns before it writes `rows`.
            if (trial.status != Status::ok) return;
            const std::size_t k = trial.d.count();
            // Rows are n long, so growing at the end leaves the earlier sums in place. If the
            // first trial has 3 components and the second 4, a zeroed fourth row is added and
            // counts becomes {2, 2, 2, 1}.
            if (k > counts.size()) {
                counts.resize(k, 0);
                sums.resize(k * n, 0.0);
            }
            for (std::size_t r = 0; r < k; ++r) {
                double *sum = sums.data() + r * n;
                const double *row = trial.d.row(r);
                for (std::size_t i = 0; i < n; ++i) sum[i] = sum[i] + row[i];
                ++counts[r];
            }
            control.done.fetch_add(1, std::memory_order_relaxed);
        });
    Status status = finished(control, outcome.status);
    if (status != Status::ok) return status;
    // `rows` is touched only on success. Each component is divided by its own count, not by
    // `trials`: with counts {2, 2, 2, 1} the fourth row is divided by 1.
    rows.resize(sums.size());
    for (std::size_t r = 0; r < counts.size(); ++r)
        for (std::size_t i = 0; i < n; ++i) rows[r * n + i] = sums[r * n + i] / double(counts[r]);
    return Status::ok;
}

Status ceemdan(const double *s, std::size_t n, double scale, std::size_t trials, const CeemdanSettings &options,
               RandomState &random, const Settings &settings, const Numerics &numerics, std::size_t threads,
               Control &control, Vector<double> &rows) {
    auto works = workspaces(threads);
    const std::size_t block = numerics.sum_block;
    Outcome outcome;

    // The EMD of every trial's noise (all drawn first, trial after trial),
    // each divided by the standard deviation of its first component.
    Vector<Decomposition<double>> noises(trials);
    in_order<Trial>(
        trials, threads, window_of(threads), control,
        [&](std::size_t) {
            auto x = std::make_unique<double[]>(n);
            for (std::size_t i = 0; i < n; ++i) x[i] = random.normal(0, options.noise_scale);
            return x;
        },
        [&](std::size_t, std::size_t worker, std::unique_ptr<double[]> x) {
            Trial trial;
            trial.status = emd(x.get(), n, -1, settings, numerics, control, works[worker], trial.d);
            if (trial.status == Status::ok && trial.d.count() > 0) {
                // One divisor, taken from row 0, serves all rows, which keeps the components'
                // sizes relative to each other: a deviation of 0.5 doubles every row.
                const double deviation = numpy_std(trial.d.row(0), n, block);
                for (double &v : trial.d.rows) v = v / deviation;
            }
            return trial;
        },
        [&](std::size_t i, Trial trial) {
            outcome.note(trial.status, control);
            // A decomposition without rows counts as a failure, because the first stage reads row
            // 0 of every trial's noise without checking.
            if (trial.status == Status::ok && trial.d.count() == 0) outcome.note(Status::few_knots, control);
            noises[i] = std::move(trial.d);
            control.done.fetch_add(1, std::memory_order_relaxed);
        });
    if (Status status = finished(control, outcome.status); status != Status::ok) return status;

    // One stage: the trials' residues after one IMF of `base` plus
    // beta times their noise's component `level`, and their mean.
    auto stage = [&](const double *base, double beta, std::size_t level, bool first, Vector<double> &mean) {
        mean.assign(n, 0.0);
        in_order<Trial>(
            trials, threads, window_of(threads), control, [](std::size_t) { return 0; },
            [&](std::size_t trial_index, std::size_t worker, int) {
                Trial trial;
                const Decomposition<double> &noise = noises[trial_index];
                // Starts as a copy of `base`, so a trial whose noise has no component at `level`
                // decomposes `base` alone and still counts in the mean.
                Vector<double> x(base, base + n);
                // The first stage scales the noise by epsilon itself; `beta` and `level` are not
                // used.
                if (first) {
                    const double *e = noise.row(0);
                    for (std::size_t i = 0; i < n; ++i) x[i] = base[i] + options.epsilon * e[i];
                } else if (noise.count() > level) {
                    const double *e = noise.row(level);
                    for (std::size_t i = 0; i < n; ++i) x[i] = x[i] + beta * e[i];
                }
                trial.status = emd(x.data(), n, 1, settings, numerics, control, works[worker], trial.d);
                return trial;
            },
            [&](std::size_t, Trial trial) {
                outcome.note(trial.status, control);
                if (trial.status != Status::ok) return;
                // _eemd sums the first rows then divides; a later stage adds
                // each trial's last row divided by the number of trials.
                const double *row = first ? trial.d.row(0) : trial.d.row(trial.d.count() - 1);
                for (std::size_t i = 0; i < n; ++i)
                    mean[i] = first ? mean[i] + row[i] : mean[i] + row[i] / double(trials);
                control.done.fetch_add(1, std::memory_order_relaxed);
            });
        if (first)
            for (double &v : mean) v = v / double(trials);
        return finished(control, outcome.status);
    };

    Vector<double> components;  // rows so far
    Vector<double> total(n, 0.0);  // their sum, NumPy's axis-0 order
    Vector<double> mean, previous(n), left(n);
    // Keeps `total` in step with `components`. The loop below takes the number of components from
    // components.size() / n, so rows must be added whole.
    auto append = [&](const double *row) {
        components.insert(components.end(), row, row + n);
        for (std::size_t i = 0; i < n; ++i) total[i] = total[i] + row[i];
    };

    // This first mean is itself a component; the means of later stages are residues, and their
    // component is the difference from `previous`.
    if (Status status = stage(s, 0, 0, true, mean); status != Status::ok) return status;
    append(mean.data());
    for (std::size_t i = 0; i < n; ++i) previous[i] = s[i] - mean[i];

    Decomposition<double> test;
    // Each round adds at most one component to the one already there, so max_components = 100
    // allows up to 101, plus the residue row.
    for (long round = 0; round < options.max_components; ++round) {
        const std::size_t count = components.size() / n;
        // end_condition(S, cIMFs, max_imf)
        if (options.max_imf > 0 && std::size_t(options.max_imf) <= count) break;
        // Taken from the signal and the running sum rather than from `previous`, which can differ
        // from it by rounding.
        for (std::size_t i = 0; i < n; ++i) left[i] = s[i] - total[i];
        // Borrowing works[0] is possible because this runs on the calling thread, between stages.
        Status status = emd(left.data(), n, 1, settings, numerics, control, works[0], test);
        if (status != Status::ok) return status;
        if (test.count() == 1) break;
        if (numpy_range(left.data(), n) < options.range_thr) break;
        if (numpy_sum<double>([&](std::size_t i) { return std::fabs(left[i]); }, n, block) < options.total_power_thr)
            break;

        // The noise shrinks with the residue: epsilon 0.005 and a deviation of 0.4 give beta
        // 0.002. `count` is also the noise level, so the second component uses noise row 1.
        const double beta = options.epsilon * numpy_std(previous.data(), n, block);
        status = stage(previous.data(), beta, count, false, mean);
        if (status != Status::ok) return status;
        Vector<double> imf(n);
        // Must come before `previous` is replaced by `mean`: the component is what this stage
        // removed from the old residue.
        for (std::size_t i = 0; i < n; ++i) imf[i] = previous[i] - mean[i];
        append(imf.data());
        previous = mean;
    }

    // The residue S - sum, then every row times the signal's deviation.
    for (std::size_t i = 0; i < n; ++i) left[i] = s[i] - total[i];
    components.insert(components.end(), left.begin(), left.end());
    // Applies to the residue row as well, so the rows still add up to the signal in its original
    // units, up to rounding.
    for (double &v : components) v = v * scale;
    rows = std::move(components);
    return Status::ok;
}

}  // namespace sift
