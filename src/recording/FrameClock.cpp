#include "recording/FrameClock.h"

#include <cmath>
#include <limits>

#include "recording/TimeSource.h"

namespace Kestrion::Tamsel {
namespace {

// Frame numbers are 32 bits: every one of them times this must fit a signed 64-bit time.
constexpr double kLongestFrameDuration = static_cast<double>(std::numeric_limits<int64_t>::max() >> 32);

}  // namespace

bool IsUsableFrameRate(float frameRate) {
    if (!std::isfinite(frameRate) || frameRate <= 0.0f) return false;
    const double duration = static_cast<double>(kTicksPerSecond) / static_cast<double>(frameRate);
    return duration >= 1.0 && duration <= kLongestFrameDuration;
}

int64_t FrameDurationFor(float frameRate) {
    return static_cast<int64_t>(static_cast<double>(kTicksPerSecond) / static_cast<double>(frameRate));
}

FrameClock::FrameClock(float frameRate, bool realTime)
    : frameDuration(IsUsableFrameRate(frameRate) ? FrameDurationFor(frameRate) : 0), isRealTime(realTime) {}

FrameClock::Snapshot FrameClock::Read() const {
    for (;;) {
        uint32_t before = sequence.load();
        if (before & 1) continue;
        Snapshot state{referenceTime.load(), elapsedOffset.load(), holds.load()};
        if (sequence.load() == before) return state;
    }
}

void FrameClock::Write(const Snapshot& state) {
    sequence.fetch_add(1);
    referenceTime.store(state.referenceTime);
    elapsedOffset.store(state.elapsedOffset);
    holds.store(state.holds);
    sequence.fetch_add(1);
}

int64_t FrameClock::ElapsedTicks() const {
    if (!isRealTime) return 0;
    Snapshot state = Read();
    if (state.holds != 0) return state.elapsedOffset;
    uint32_t elapsedMs = ReadMillisecondClock() - state.referenceTime;  // wraps harmlessly
    return static_cast<int64_t>(elapsedMs) * kTicksPerMillisecond + state.elapsedOffset;
}

uint32_t FrameClock::CurrentFrameNumber() const {
    if (!isRealTime) return frameCounter.load();
    if (frameDuration <= 0) return 0;
    return static_cast<uint32_t>(ElapsedTicks() / frameDuration);
}

void FrameClock::Take(uint32_t taken) {
    std::lock_guard guard(writers);
    Snapshot state = Read();
    if (state.holds == 0 && isRealTime) {
        uint32_t elapsedMs = ReadMillisecondClock() - state.referenceTime;
        state.elapsedOffset += static_cast<int64_t>(elapsedMs) * kTicksPerMillisecond;
    }
    state.holds |= taken;
    Write(state);
}

void FrameClock::Release(uint32_t released) {
    std::lock_guard guard(writers);
    Snapshot state = Read();
    if (state.holds == 0) return;
    state.holds &= ~released;
    if (state.holds == 0) state.referenceTime = isRealTime ? ReadMillisecondClock() : 0;
    Write(state);
}

}  // namespace Kestrion::Tamsel
