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
            std::lock_guard guard(mutex);
            signalled = true;
        }
        changed.notify_one();
    }

    // Consumes the signal if there is one; never waits.
    bool TryConsume() {
        std::lock_guard guard(mutex);
        return std::exchange(signalled, false);
    }

    // Waits without a time limit for the signal, and consumes it.
    void Wait() {
        std::unique_lock guard(mutex);
        changed.wait(guard, [this] { return signalled; });
        signalled = false;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool signalled = false;
};

}  // namespace Kestrion::Tamsel
