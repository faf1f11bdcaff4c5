// The media buffers a recorder's frames travel in, and the bound on how many are in flight.
//
// Each buffer goes with its sample into the sink writer, which releases it once the encoder has
// taken the picture in. Its last release brings it back here instead of freeing it, so a frame
// is copied into memory that is already mapped and warm (a fresh 8 MB buffer per 1080p frame
// costs thousands of page faults on the engine's thread), and the number of buffers out is the
// number of frames the encoder has yet to take: when all are out, the encoder is behind.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/mediafoundation.h"

namespace Kestrion::Tamsel {

class FrameBufferPool {
public:
    // Buffers of `frameBytes` bytes aligned to 4096, at most `bound` of them out at once.
    FrameBufferPool(DWORD frameBytes, uint32_t bound);
    // Buffers still in the sink writer free themselves when it lets them go.
    ~FrameBufferPool();
    FrameBufferPool(const FrameBufferPool&) = delete;
    FrameBufferPool& operator=(const FrameBufferPool&) = delete;

    enum class Outcome { Taken, Full, OutOfMemory };
    // A buffer with one reference for the caller, its current length 0. When all are out: Full at
    // once with a zero `wait`, else after waiting up to `wait` for one to come back.
    Outcome Take(std::chrono::milliseconds wait, IMFMediaBuffer** buffer);

    uint32_t Bound() const;
    // Buffers handed out and not yet back.
    uint32_t InFlight() const;
    // Buffers the pool has made so far (at most the bound while it lives).
    uint32_t Allocated() const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared;
};

}  // namespace Kestrion::Tamsel
