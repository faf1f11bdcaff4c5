// Waiting for an atomic value of our own to change. std::atomic::wait of the Windows toolchain's
// standard library (GCC 12's, which has no futex there) can sleep through a notification for good:
// it compares the value outside the lock that its notify never takes. These take that lock on
// both sides, and cost the notifying side nothing while nobody waits.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace Kestrion::Tamsel {

namespace atomic_wait_detail {

struct Bucket {
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<uint32_t> waiters{0};
};

inline Bucket& BucketFor(const void* address) {
    static Bucket buckets[16];
    return buckets[(reinterpret_cast<uintptr_t>(address) >> 4) % 16];
}

}  // namespace atomic_wait_detail

// Returns once `value` no longer holds `old`.
template <typename T>
void WaitForChange(const std::atomic<T>& value, T old) {
    if (value.load() != old) return;
    auto& bucket = atomic_wait_detail::BucketFor(&value);
    std::unique_lock lock(bucket.mutex);
    bucket.waiters.fetch_add(1);
    bucket.changed.wait(lock, [&] { return value.load() != old; });
    bucket.waiters.fetch_sub(1);
}

// Wakes every WaitForChange on `value`; call it after changing the value.
template <typename T>
void NotifyChange(const std::atomic<T>& value) {
    auto& bucket = atomic_wait_detail::BucketFor(&value);
    if (bucket.waiters.load() == 0) return;
    // A waiter holds the lock from its last look at the value until it sleeps.
    { std::lock_guard lock(bucket.mutex); }
    bucket.changed.notify_all();
}

}  // namespace Kestrion::Tamsel
