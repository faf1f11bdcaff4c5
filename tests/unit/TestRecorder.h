// A recorder back-end for tests: keeps what it was handed, writes nothing anywhere.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "recording/TimeSource.h"
#include "recording/VideoRecordBase.h"

namespace talve_test {

struct WrittenFrame {
    uint8_t firstByte;
    int64_t sampleTime;
};

struct WrittenAudio {
    std::vector<float> samples;
    int64_t sampleTime;
};

class TestRecorder : public Kestrion::Tamsel::VideoRecordBase {
public:
    // Opens "output" at once; frames are width x height x 4 bytes.
    bool Initialise(uint32_t w, uint32_t h, float rate, bool realTime) {
        InitialiseBase(TALVE_WIDE("test-output"), w, h, rate, realTime);
        open = true;
        return true;
    }

    uint32_t GetNumDroppedEncoderFrames() override { return 0; }
    uint32_t GetNumEncodedFrames() override {
        std::lock_guard lock(mutex);
        return static_cast<uint32_t>(frames.size());
    }
    bool IsOpen() override { return open; }
    void WriteVideoFrame(const uint8_t* pixels, int64_t sampleTime) override {
        std::lock_guard lock(mutex);
        ++handedFrames;
        // Like the real back-ends: nothing is written once the limit is reached.
        if (encodedFrameLimit != 0 && frames.size() >= encodedFrameLimit) return;
        frames.push_back({pixels ? pixels[0] : uint8_t{0}, sampleTime});
    }
    void WriteAudio(const float* samples, int64_t sampleTime, uint32_t count) override {
        std::lock_guard lock(mutex);
        audio.push_back({std::vector<float>(samples, samples + count), sampleTime});
    }
    void Stop(bool discardPending, bool waitForCompletion) override {
        stopCalls.push_back({discardPending, waitForCompletion});
        if (stopLog) stopLog->push_back({discardPending, waitForCompletion});
        VideoRecordBase::Stop(discardPending, waitForCompletion);
    }
    void StopWorkers() override { ++stopWorkersCalls; }
    ~TestRecorder() override {
        if (destroyed) *destroyed = true;
    }
    void Close() override {
        open = false;
        VideoRecordBase::Close();
    }

    std::vector<int64_t> FrameTimes() {
        std::lock_guard lock(mutex);
        std::vector<int64_t> times;
        for (const auto& f : frames) times.push_back(f.sampleTime);
        return times;
    }

    std::mutex mutex;
    std::vector<WrittenFrame> frames;
    std::vector<WrittenAudio> audio;
    uint32_t handedFrames = 0;
    bool open = false;
    std::vector<std::pair<bool, bool>> stopCalls;
    int stopWorkersCalls = 0;
    bool* destroyed = nullptr;
    std::vector<std::pair<bool, bool>>* stopLog = nullptr;  // outlives the recorder
};

// A millisecond clock the test sets by hand; installed for the lifetime of the object.
class ManualClock {
public:
    explicit ManualClock(uint32_t startMs = 0) {
        now() = startMs;
        step() = 0;
        Kestrion::Tamsel::SetMillisecondClock(&Read);
    }
    ~ManualClock() { Kestrion::Tamsel::SetMillisecondClock(nullptr); }
    void Set(uint32_t ms) { now() = ms; }
    void Advance(uint32_t ms) { now() += ms; }
    // Every read after this one moves the clock on by `ms`, as time passes between two reads.
    void StepEveryRead(uint32_t ms) { step() = ms; }

private:
    static uint32_t& now() {
        static uint32_t value = 0;
        return value;
    }
    static uint32_t& step() {
        static uint32_t value = 0;
        return value;
    }
    static uint32_t Read() {
        uint32_t value = now();
        now() += step();
        return value;
    }
};

}  // namespace talve_test
