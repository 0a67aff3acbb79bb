// PyEMD's _find_extrema_simple in one pass over the signal.
#include "sift/extrema.hpp"

namespace sift {

namespace {

// (start + end) / 2 rounded half to even, as np.round.
std::int64_t middle(std::int64_t start, std::int64_t end) {
    std::int64_t sum = start + end;
    std::int64_t half = sum / 2;
    if (sum % 2 != 0 && half % 2 != 0) ++half;
    return half;
}

template <class W>
void add_run_extremum(Extrema &out, std::int64_t start, std::int64_t end, W before, W after, bool front) {
    Buffer<std::int64_t> *into = nullptr;
    if (before > 0 && after < 0) into = &out.maxima;
    else if (before < 0 && after > 0) into = &out.minima;
    if (into == nullptr) return;
    if (front) into->insert(into->begin(), middle(start, end));
    else into->push_back(middle(start, end));
}

}  // namespace

template <class W>
void find_extrema(const W *s, std::size_t n, Extrema &out) {
    out.maxima.clear();
    out.minima.clear();
    out.zero_crossings = 0;
    if (n == 0) return;

    if (n < 3) {
        std::size_t crossings = s[0] == 0;
        if (n == 2) crossings += (s[0] * s[1] < 0) + ((s[1] == 0) & (s[0] != 0));
        out.zero_crossings = crossings;
        return;
    }

    // One pass: d = s[i+1] - s[i]; a sign change between the differences
    // before and after i is an extremum at i. Indices are written
    // unconditionally and kept by the count, which spares a branch per
    // sample; so are the zero crossings and the runs of zeros.
    const std::size_t m = n - 1;
    out.maxima.resize(m);
    out.minima.resize(m);
    std::int64_t *maxima = out.maxima.data();
    std::int64_t *minima = out.minima.data();
    std::size_t nmax = 0, nmin = 0;
    W here = s[1];
    W previous = here - s[0];
    std::size_t crossings = s[0] * here < 0;
    std::size_t zero_runs = (s[0] == 0) + ((here == 0) & (s[0] != 0));
    bool any_flat = previous == 0;
    for (std::size_t i = 1; i < m; ++i) {
        const W next = s[i + 1];
        const W d = next - here;
        const bool change = previous * d < 0;
        maxima[nmax] = std::int64_t(i);
        minima[nmin] = std::int64_t(i);
        nmax += change & (previous > 0);
        nmin += change & (previous < 0);
        crossings += here * next < 0;
        zero_runs += (next == 0) & (here != 0);
        any_flat |= d == 0;
        previous = d;
        here = next;
    }
    out.zero_crossings = crossings + zero_runs;
    out.maxima.resize(nmax);
    out.minima.resize(nmin);
    if (!any_flat) return;

    // Flat runs d[start .. end-1] == 0, merged in index order: a run's
    // middle lies between the extrema found before and after it.
    Buffer<std::int64_t> maxima_all, minima_all;
    maxima_all.swap(out.maxima);
    minima_all.swap(out.minima);
    std::size_t next_max = 0, next_min = 0;
    auto emit_before = [&](std::int64_t index) {
        while (next_max < maxima_all.size() && maxima_all[next_max] < index)
            out.maxima.push_back(maxima_all[next_max++]);
        while (next_min < minima_all.size() && minima_all[next_min] < index)
            out.minima.push_back(minima_all[next_min++]);
    };

    const W last = s[m] - s[m - 1];
    bool first_run = true;
    bool at_start = false;
    std::int64_t start_end = 0;
    W start_after = 0;
    std::size_t i = 0;
    while (i < m) {
        W d = s[i + 1] - s[i];
        if (d != 0) {
            ++i;
            continue;
        }
        std::size_t start = i;
        while (i < m && s[i + 1] - s[i] == 0) ++i;
        std::size_t end = i;  // d[end] is the first difference after the run, or end == m
        bool is_first = first_run;
        first_run = false;
        if (end == m) break;                  // reaches the end: ignored
        if (is_first && start == 1) continue;  // PyEMD drops a first run at d[1]
        W after = s[end + 1] - s[end];
        if (start == 0) {
            // Compares with d[-1], the last difference: placed first, below.
            at_start = true;
            start_end = std::int64_t(end);
            start_after = after;
            continue;
        }
        W before = s[start] - s[start - 1];
        emit_before(std::int64_t(start));
        add_run_extremum(out, std::int64_t(start), std::int64_t(end), before, after, false);
    }
    emit_before(std::int64_t(n));
    if (at_start) add_run_extremum(out, 0, start_end, last, start_after, true);
}

template void find_extrema<float>(const float *, std::size_t, Extrema &);
template void find_extrema<double>(const double *, std::size_t, Extrema &);
template void find_extrema<long double>(const long double *, std::size_t, Extrema &);

}  // namespace sift
