// What the threads of one call share besides their data: whether to stop,
// and how far the work has come.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>

namespace sift {

class Control {
public:
    /// Called by the calling thread, every `interval` at most, while it
    /// works or waits; false stops the call (Ctrl-C, a failed progress
    /// report). The binding sets it; the engine knows nothing of Python.
    std::function<bool()> poll;
    std::chrono::milliseconds interval{50};

    /// Units done (components, signals or trials), read by `poll`.
    std::atomic<std::size_t> done{0};

    void stop() { stopped_.store(true, std::memory_order_relaxed); }
    bool stopped() const { return stopped_.load(std::memory_order_relaxed); }

    /// False once the call is to stop. `lead` is the calling thread, the
    /// only one that polls.
    bool proceed(bool lead) {
        if (stopped()) return false;
        if (lead && poll) {
            auto now = std::chrono::steady_clock::now();
            if (now >= next_poll_) {
                next_poll_ = now + interval;
                if (!poll()) stop();
            }
        }
        return !stopped();
    }

private:
    std::atomic<bool> stopped_{false};
    std::chrono::steady_clock::time_point next_poll_{};
};

}  // namespace sift
