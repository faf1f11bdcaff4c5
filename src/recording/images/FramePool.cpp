#include "recording/images/FramePool.h"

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
    }
    auto* pixels = new (std::nothrow) uint8_t[shared->bufferBytes];
    return Pixels(pixels, GiveBack{pixels ? shared : nullptr});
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
}

}  // namespace Kestrion::Tamsel
