// A signal that releases exactly one wait or poll, then resets itself. Shared between a recorder
// and the platform's worker thread that reports the end of finalizing.
#pragma once

#include <condition_variable>
#include <mutex>
#include <utility>

namespace Kestrion::Tamsel {

class AutoResetEvent {
public:
    void Set() {
        {
            std::lock_guard guard(mutex_);
            signalled_ = true;
        }
        changed_.notify_one();
    }

    // Consumes the signal if there is one; never waits.
    bool TryConsume() {
        std::lock_guard guard(mutex_);
        return std::exchange(signalled_, false);
    }

    // Waits without a time limit for the signal, and consumes it.
    void Wait() {
        std::unique_lock guard(mutex_);
        changed_.wait(guard, [this] { return signalled_; });
        signalled_ = false;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool signalled_ = false;
};

}  // namespace Kestrion::Tamsel
