// Pixel buffers for queued frames, kept for the next frame instead of freed. The queue bound and
// the worker count bound how many frames are alive at once, so the pool settles at that many
// buffers: each frame is then copied into memory already mapped, not into a fresh frame-sized
// allocation whose pages fault in on the delivering thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace Kestrion::Tamsel {

class FramePool {
    struct Shared;

public:
    // Hands a buffer back to its pool when the frame is done with it.
    struct GiveBack {
        std::shared_ptr<Shared> pool;
        void operator()(uint8_t* pixels) const;
    };
    using Pixels = std::unique_ptr<uint8_t[], GiveBack>;

    // Buffers of `bufferBytes` bytes; at most `keep` are kept once given back.
    FramePool(size_t bufferBytes, size_t keep);

    // A kept buffer, else a new one; null only when memory runs out.
    Pixels Take();
    // When no buffer is kept and none is being made here, makes one with every page already
    // touched and keeps it, unless `keep` are alive already. The image workers call this before
    // each frame they take, so the pool grows one buffer ahead of the engine, on their threads:
    // its frames are copied into mapped memory instead of faulting in a fresh buffer on its own.
    void WarmAhead();
    // Buffers waiting to be taken again.
    size_t Kept() const;

private:
    struct Shared {
        size_t bufferBytes = 0;
        size_t keep = 0;
        mutable std::mutex mutex;
        std::vector<std::unique_ptr<uint8_t[]>> kept;
        size_t alive = 0;  // buffers of this pool that exist: kept, handed out or being warmed
        bool warming = false;
    };
    std::shared_ptr<Shared> shared;
};

}  // namespace Kestrion::Tamsel
