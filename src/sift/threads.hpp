// Items of one call on several threads, the calling thread among them: each
// item computed on its own, results handed on in item order, so that any
// number of threads gives the same bits.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "sift/control.hpp"

namespace sift {

/// Runs `work(i, worker, take(i))` for i = 0 .. count-1 on `threads`
/// threads (the calling thread is worker 0, the one that polls `control`),
/// and `deliver(i, result)` for each i in order, one at a time. `take(i)`
/// runs in order too, as item i is handed out (an ensemble draws the
/// trial's noise there). No item starts more than `window` items ahead of
/// the last delivered, which bounds the results waiting. Returns once every
/// started item is done; the first exception of a worker is rethrown, and
/// stops the others.
template <class Result, class Take, class Work, class Deliver>
void in_order(std::size_t count, std::size_t threads, std::size_t window, Control &control, Take &&take, Work &&work,
              Deliver &&deliver) {
    threads = std::max<std::size_t>(1, std::min(threads, count));
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::optional<Result>> ready(count);
    std::size_t next = 0, delivered = 0;
    bool delivering = false;
    std::exception_ptr failure;

    auto fail = [&](std::exception_ptr e) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!failure) failure = e;
        control.stop();
        changed.notify_all();
    };

    auto run = [&](std::size_t worker) {
        const bool lead = worker == 0;
        try {
            while (true) {
                std::size_t i;
                decltype(take(std::size_t(0))) ticket;
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    while (next < count && next >= delivered + window && !control.stopped()) {
                        changed.wait_for(lock, control.interval);
                        if (lead) {
                            lock.unlock();
                            control.proceed(true);
                            lock.lock();
                        }
                    }
                    if (next >= count || control.stopped()) break;
                    i = next++;
                    ticket = take(i);
                }
                Result result = work(i, worker, std::move(ticket));
                if (control.stopped()) break;
                std::unique_lock<std::mutex> lock(mutex);
                ready[i].emplace(std::move(result));
                if (delivering) continue;
                delivering = true;
                while (delivered < count && ready[delivered]) {
                    Result r = std::move(*ready[delivered]);
                    ready[delivered].reset();
                    lock.unlock();
                    deliver(delivered, std::move(r));
                    lock.lock();
                    ++delivered;
                    changed.notify_all();
                }
                delivering = false;
            }
        } catch (...) {
            fail(std::current_exception());
        }
    };

    std::vector<std::thread> helpers;
    helpers.reserve(threads - 1);
    try {
        for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(run, t);
    } catch (...) {
        fail(std::current_exception());
    }
    run(0);
    // The calling thread waits for the others, still polling.
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (delivered < count && !control.stopped()) {
            changed.wait_for(lock, control.interval);
            lock.unlock();
            control.proceed(true);
            lock.lock();
        }
    }
    for (auto &h : helpers) h.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace sift
