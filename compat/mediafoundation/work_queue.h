// The hand-over between the sink writer's stages: a queue that one thread fills and another
// drains, with an optional bound for the filling side and a way to drop what waits.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace compat::mf {

template <typename Item>
class WorkQueue {
public:
    // Adds an item. With a bound, waits while the queue holds that many (never for unbounded
    // queues), unless the queue was closed meanwhile; returns false then and drops the item.
    bool Push(Item item, size_t bound = 0) {
        std::unique_lock lock(mutex_);
        if (bound) spaceFreed_.wait(lock, [&] { return closed_ || items_.size() < bound; });
        if (closed_) return false;
        items_.push_back(std::move(item));
        itemAdded_.notify_one();
        return true;
    }

    // Waits for the next item; nothing once the queue is closed and empty.
    std::optional<Item> Pop() {
        std::unique_lock lock(mutex_);
        itemAdded_.wait(lock, [&] { return closed_ || !items_.empty(); });
        if (items_.empty()) return std::nullopt;
        Item item = std::move(items_.front());
        items_.pop_front();
        spaceFreed_.notify_all();
        return item;
    }

    // Removes the waiting items for which `drop` is true (they are destroyed outside the lock).
    template <typename Predicate>
    void DropIf(Predicate drop) {
        std::deque<Item> dropped;
        {
            std::lock_guard lock(mutex_);
            std::deque<Item> kept;
            for (Item& item : items_) (drop(item) ? dropped : kept).push_back(std::move(item));
            items_.swap(kept);
            spaceFreed_.notify_all();
        }
    }

    // No more items are accepted; the consumer drains what is there, then Pop returns nothing.
    void Close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        itemAdded_.notify_all();
        spaceFreed_.notify_all();
    }

    size_t Size() {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable itemAdded_;
    std::condition_variable spaceFreed_;
    std::deque<Item> items_;
    bool closed_ = false;
};

}  // namespace compat::mf
