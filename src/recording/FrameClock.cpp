#include "recording/FrameClock.h"

#include <cmath>

#include "recording/TimeSource.h"

namespace Kestrion::Tamsel {

bool IsUsableFrameRate(float frameRate) {
    return std::isfinite(frameRate) && frameRate > 0.0f &&
           static_cast<double>(kTicksPerSecond) / static_cast<double>(frameRate) >= 1.0;
}

int64_t FrameDurationFor(float frameRate) {
    return static_cast<int64_t>(static_cast<double>(kTicksPerSecond) / static_cast<double>(frameRate));
}

FrameClock::FrameClock(float frameRate, bool realTime)
    : frameDuration(FrameDurationFor(frameRate)), isRealTime(realTime) {}

int64_t FrameClock::ElapsedTicks() const {
    if (isHeld) return elapsedOffset;
    uint32_t elapsedMs = ReadMillisecondClock() - referenceTime;  // wraps harmlessly
    return static_cast<int64_t>(elapsedMs) * kTicksPerMillisecond + elapsedOffset;
}

uint32_t FrameClock::CurrentFrameNumber() const {
    if (!isRealTime) return frameCounter.load();
    if (frameDuration <= 0) return 0;
    return static_cast<uint32_t>(ElapsedTicks() / frameDuration);
}

void FrameClock::Hold() {
    if (isHeld) return;
    if (isRealTime) {
        uint32_t elapsedMs = ReadMillisecondClock() - referenceTime;
        elapsedOffset += static_cast<int64_t>(elapsedMs) * kTicksPerMillisecond;
    }
    isHeld = true;
}

void FrameClock::Restart() {
    referenceTime = 0;
    if (isRealTime) referenceTime = ReadMillisecondClock();
    isHeld = false;
}

void FrameClock::Resume() {
    if (isHeld) Restart();
}

}  // namespace Kestrion::Tamsel
