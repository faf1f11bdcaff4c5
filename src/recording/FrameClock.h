// Turns wall time (real-time mode) or a frame counter (fixed-rate mode) into frame numbers.
#pragma once

#include <atomic>
#include <cstdint>

namespace Kestrion::Tamsel {

constexpr int64_t kTicksPerSecond = 10'000'000;  // 100-ns units
constexpr int64_t kTicksPerMillisecond = 10'000;

// A frame rate the clock can work with: finite, positive and slow enough that one frame lasts
// at least one 100-ns tick.
bool IsUsableFrameRate(float frameRate);

// truncate(10,000,000 / frameRate), the rate widened to double.
int64_t FrameDurationFor(float frameRate);

struct FrameClock {
    FrameClock(float frameRate, bool realTime);

    int64_t frameDuration;
    uint32_t referenceTime = 0;
    int64_t elapsedOffset = 0;
    bool isRealTime;
    std::atomic<uint32_t> frameCounter{0};
    // While held (paused) the clock stands still at elapsedOffset, so a frame number computed
    // during a pause does not count the time before the pause twice.
    bool isHeld = false;

    uint32_t CurrentFrameNumber() const;
    // Folds the running stretch into elapsedOffset and holds the clock; no effect when held.
    void Hold();
    // Starts a new running stretch now (the time since the last hold or restart is not counted).
    void Restart();
    // Restarts only a held clock, so a resume without a pause cannot move time backwards.
    void Resume();
    // Clock time in 100-ns units, as the recording sees it.
    int64_t ElapsedTicks() const;
};

}  // namespace Kestrion::Tamsel
