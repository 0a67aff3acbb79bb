// Items of one call on several threads, the calling thread among them: each
// item computed on its own, results handed on in item order, so that any
// number of threads gives the same bits.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <thread>

#include "sift/buffer.hpp"
#include "sift/control.hpp"

namespace sift {

/// Runs `work(i, worker, take(i))` for i = 0 .. count-1 on `threads`
/// threads (the calling thread is worker 0, the one that polls `control`),
/// and `deliver(i, result)` for each i in order, one at a time. `take(i)`
/// runs in order too, as item i is handed out (an ensemble draws the
/// trial's noise there). No item starts more than `window` items ahead of
/// the last delivered, which bounds the results waiting. Returns once every
/// started item is done. A worker that throws stops the others, and the
/// call then throws std::bad_alloc (what the engine's own code can throw)
/// or std::runtime_error (a thread that could not start). No exception
/// object crosses threads: std::exception_ptr would tie the wheel to a
/// libstdc++ newer than the machines it is for.
template <class Result, class Take, class Work, class Deliver>
void in_order(std::size_t count, std::size_t threads, std::size_t window, Control &control, Take &&take, Work &&work,
              Deliver &&deliver) {
    threads = std::max<std::size_t>(1, std::min(threads, count));
    std::mutex mutex;
    std::condition_variable changed;
    Vector<std::optional<Result>> ready(count);
    std::size_t next = 0, delivered = 0;
    bool delivering = false;
    enum class Failure { none, memory, other } failure = Failure::none;

    auto fail = [&](Failure why) {
        std::lock_guard<std::mutex> lock(mutex);
        if (failure == Failure::none) failure = why;
        control.stop();
        changed.notify_all();
    };
    // Timed waits on the system clock: pthread_cond_timedwait, which every
    // glibc has (a steady-clock wait needs glibc 2.30's clockwait).
    auto wait = [&](std::unique_lock<std::mutex> &lock) {
        changed.wait_until(lock, std::chrono::system_clock::now() + control.interval);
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
                        wait(lock);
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
        } catch (const std::bad_alloc &) {
            fail(Failure::memory);
        } catch (...) {
            fail(Failure::other);
        }
    };

    Vector<std::thread> helpers;
    try {
        helpers.reserve(threads - 1);
        for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(run, t);
    } catch (const std::bad_alloc &) {
        fail(Failure::memory);
    } catch (...) {
        fail(Failure::other);
    }
    run(0);
    // The calling thread waits for the others, still polling.
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (delivered < count && !control.stopped()) {
            wait(lock);
            lock.unlock();
            control.proceed(true);
            lock.lock();
        }
    }
    for (auto &h : helpers) h.join();
    if (failure == Failure::memory) throw std::bad_alloc();
    if (failure == Failure::other) throw std::runtime_error("a thread of the engine failed");
}

}  // namespace sift
