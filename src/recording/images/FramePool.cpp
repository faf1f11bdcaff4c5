#include "recording/images/FramePool.h"

#include <cstring>
#include <new>

namespace Kestrion::Tamsel {

FramePool::FramePool(size_t bufferBytes, size_t keep) : shared(std::make_shared<Shared>()) {
    shared->bufferBytes = bufferBytes;
    shared->keep = keep;
    shared->kept.reserve(keep);
}

FramePool::Pixels FramePool::Take() {
    {
        std::lock_guard guard(shared->mutex);
        if (!shared->kept.empty()) {
            uint8_t* pixels = shared->kept.back().release();
            shared->kept.pop_back();
            return Pixels(pixels, GiveBack{shared});
        }
        ++shared->alive;
    }
    auto* pixels = new (std::nothrow) uint8_t[shared->bufferBytes];
    if (pixels == nullptr) {
        std::lock_guard guard(shared->mutex);
        --shared->alive;
    }
    return Pixels(pixels, GiveBack{pixels ? shared : nullptr});
}

void FramePool::WarmAhead() {
    {
        std::lock_guard guard(shared->mutex);
        if (!shared->kept.empty() || shared->warming || shared->alive >= shared->keep) return;
        shared->warming = true;
        ++shared->alive;
    }
    std::unique_ptr<uint8_t[]> fresh(new (std::nothrow) uint8_t[shared->bufferBytes]);
    if (fresh) std::memset(fresh.get(), 0, shared->bufferBytes);
    std::lock_guard guard(shared->mutex);
    shared->warming = false;
    if (fresh) shared->kept.push_back(std::move(fresh));
    else --shared->alive;
}

size_t FramePool::Kept() const {
    std::lock_guard guard(shared->mutex);
    return shared->kept.size();
}

void FramePool::GiveBack::operator()(uint8_t* pixels) const {
    if (pixels == nullptr) return;
    std::unique_ptr<uint8_t[]> owned(pixels);
    if (!pool) return;
    std::lock_guard guard(pool->mutex);
    // A caller that hands in more frames than the queue admits gets buffers of its own; they go.
    if (pool->kept.size() < pool->keep) pool->kept.push_back(std::move(owned));
    else --pool->alive;
}

}  // namespace Kestrion::Tamsel
