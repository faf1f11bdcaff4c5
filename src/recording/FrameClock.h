// Turns wall time (real-time mode) or a frame counter (fixed-rate mode) into frame numbers.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace Kestrion::Tamsel {

constexpr int64_t kTicksPerSecond = 10'000'000;  // 100-ns units
constexpr int64_t kTicksPerMillisecond = 10'000;

// A frame rate the clock can work with: finite, positive, fast enough that the time of every
// 32-bit frame number fits 64 bits, and slow enough that one frame lasts at least one tick.
bool IsUsableFrameRate(float frameRate);

// truncate(10,000,000 / frameRate), the rate widened to double.
int64_t FrameDurationFor(float frameRate);

// The wall clock of a recording. It stands still while held and never runs backwards: a hold
// folds the running stretch into the elapsed time, a release starts a new stretch from now.
// Two holds can overlap: the recording's pause (Pause until Start; a recording also starts out
// held, so its time begins at its first Start) and the frame timer's (PauseFrameTimer until
// ResumeFrameTimer or Start). The clock runs only while neither is held.
//
// Its state is read on any thread (statistics, due tests, frame hand-offs) while the scripting
// thread pauses and resumes: holds and releases are serialised among themselves, and readers
// take a consistent snapshot without a lock.
class FrameClock {
public:
    enum Hold : uint32_t { kPauseHold = 1, kTimerHold = 2 };

    FrameClock(float frameRate, bool realTime);
    FrameClock(const FrameClock&) = delete;
    FrameClock& operator=(const FrameClock&) = delete;

    const int64_t frameDuration;
    const bool isRealTime;
    std::atomic<uint32_t> frameCounter{0};

    uint32_t CurrentFrameNumber() const;
    // Clock time in 100-ns units, as the recording sees it; 0 in fixed-rate mode.
    int64_t ElapsedTicks() const;
    // The time of a frame number, in 100-ns units.
    int64_t TimeOfFrame(uint32_t frameNumber) const {
        return static_cast<int64_t>(uint64_t{frameNumber}) * frameDuration;
    }

    void Take(uint32_t holds);
    void Release(uint32_t holds);
    bool IsHeld() const { return holds.load() != 0; }

private:
    struct Snapshot {
        uint32_t referenceTime;
        int64_t elapsedOffset;
        uint32_t holds;
    };
    Snapshot Read() const;
    void Write(const Snapshot& state);

    std::mutex writers;
    // Odd while a writer is changing the fields below.
    std::atomic<uint32_t> sequence{0};
    std::atomic<uint32_t> referenceTime{0};
    std::atomic<int64_t> elapsedOffset{0};
    std::atomic<uint32_t> holds{kPauseHold};
};

}  // namespace Kestrion::Tamsel
