// Frames in flight: the media buffer pool that bounds them, the MP4 recorder's back-pressure in
// either clock mode (checked in the decoded file), and the image recorder's reused frame copies.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include "recording/images/FramePool.h"
#include "recording/mediafoundation/FrameBufferPool.h"
#include "recording/mediafoundation/MediaFoundationRuntime.h"
#include "recording/mediafoundation/VideoRecordMF_H264.h"
#include "Scene.h"
#include "support/MediaProbe.h"
#include "support/TestSupport.h"
#include "testing.h"
#include "unit/TestRecorder.h"

namespace {

using namespace Kestrion::Tamsel;
using namespace std::chrono_literals;

BYTE* Memory(IMFMediaBuffer* buffer) {
    BYTE* data = nullptr;
    EXPECT_TRUE(SUCCEEDED(buffer->Lock(&data, nullptr, nullptr)));
    buffer->Unlock();
    return data;
}

TEST(FrameBufferPool, BoundsTheBuffersOutAndReusesTheOnesThatCameBack) {
    FrameBufferPool pool(64 * 1024, 3);
    std::vector<ComPtr<IMFMediaBuffer>> out(3);
    std::set<BYTE*> memory;
    for (auto& buffer : out) {
        ASSERT_EQ(pool.Take(0ms, buffer.ReleaseAndGetAddressOf()), FrameBufferPool::Outcome::Taken);
        BYTE* data = Memory(buffer.Get());
        EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 4096, 0u);
        memory.insert(data);
        DWORD length = 1;
        buffer->GetMaxLength(&length);
        EXPECT_EQ(length, 64u * 1024);
        EXPECT_TRUE(SUCCEEDED(buffer->SetCurrentLength(100)));
    }
    EXPECT_EQ(memory.size(), 3u);
    EXPECT_EQ(pool.InFlight(), 3u);

    ComPtr<IMFMediaBuffer> extra;
    EXPECT_EQ(pool.Take(0ms, extra.ReleaseAndGetAddressOf()), FrameBufferPool::Outcome::Full);
    EXPECT_FALSE(extra);

    // A buffer held twice (sample and recorder) comes back only with its last reference.
    IMFMediaBuffer* shared = out[1].Get();
    shared->AddRef();
    out[1].Reset();
    EXPECT_EQ(pool.Take(0ms, extra.ReleaseAndGetAddressOf()), FrameBufferPool::Outcome::Full);
    shared->Release();
    ASSERT_EQ(pool.Take(0ms, extra.ReleaseAndGetAddressOf()), FrameBufferPool::Outcome::Taken);
    EXPECT_EQ(memory.count(Memory(extra.Get())), 1u) << "a returned buffer is handed out again";
    DWORD length = 1;
    extra->GetCurrentLength(&length);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(pool.Allocated(), 3u);
}

TEST(FrameBufferPool, AWaitingTakeGetsTheBufferAnotherThreadLetsGo) {
    FrameBufferPool pool(4096, 1);
    ComPtr<IMFMediaBuffer> first;
    ASSERT_EQ(pool.Take(0ms, first.ReleaseAndGetAddressOf()), FrameBufferPool::Outcome::Taken);
    auto waiting = std::async(std::launch::async, [&] {
        ComPtr<IMFMediaBuffer> second;
        return pool.Take(60s, second.ReleaseAndGetAddressOf());
    });
    first.Reset();
    EXPECT_EQ(waiting.get(), FrameBufferPool::Outcome::Taken);
}

TEST(FrameBufferPool, ABufferMayOutliveItsPool) {
    ComPtr<IMFMediaBuffer> kept;
    {
        FrameBufferPool pool(4096, 2);
        ComPtr<IMFMediaBuffer> returned;
        ASSERT_EQ(pool.Take(0ms, kept.ReleaseAndGetAddressOf()), FrameBufferPool::Outcome::Taken);
        ASSERT_EQ(pool.Take(0ms, returned.ReleaseAndGetAddressOf()), FrameBufferPool::Outcome::Taken);
    }
    // The sink writer may hold a sample past the recorder: the memory stays valid until then.
    BYTE* data = Memory(kept.Get());
    std::fill_n(data, 4096, BYTE{7});
    EXPECT_EQ(data[4095], 7);
}

TEST(FramePool, KeepsWhatComesBackUpToItsLimit) {
    FramePool pool(1024, 2);
    auto a = pool.Take(), b = pool.Take(), c = pool.Take();
    ASSERT_TRUE(a && b && c);
    uint8_t* first = a.get();
    a.reset();
    b.reset();
    c.reset();
    EXPECT_EQ(pool.Kept(), 2u) << "a third buffer beyond the limit is freed";
    auto d = pool.Take(), e = pool.Take();
    EXPECT_EQ(pool.Kept(), 0u);
    EXPECT_TRUE(d.get() == first || e.get() == first) << "kept buffers are handed out again";
}

// The image workers keep the pool one warm buffer ahead of the engine: a buffer is made only
// when none is kept, and never past the limit; the engine's next frame gets it.
TEST(FramePool, WarmingKeepsOneTouchedBufferAheadUpToItsLimit) {
    FramePool pool(1 << 20, 2);
    pool.WarmAhead();
    pool.WarmAhead();
    EXPECT_EQ(pool.Kept(), 1u) << "one buffer ahead, not one a call";
    auto first = pool.Take();
    ASSERT_TRUE(first);
    EXPECT_EQ(first[0], 0);
    EXPECT_EQ(first[(1 << 20) - 1], 0);
    EXPECT_EQ(pool.Kept(), 0u) << "the warm buffer was handed out";
    pool.WarmAhead();
    EXPECT_EQ(pool.Kept(), 1u);
    auto second = pool.Take();
    pool.WarmAhead();
    EXPECT_EQ(pool.Kept(), 0u) << "two buffers are alive: the limit";
    first.reset();
    second.reset();
    EXPECT_EQ(pool.Kept(), 2u);
}

class FramesInFlight : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(StartMediaFoundation()); }
    void TearDown() override {
        compat::testing::HoldVideoIntake(false);
        ShutdownMediaFoundation();
        compat::testing::ResetAll();
    }

    std::unique_ptr<VideoRecordMF_H264> Open(const std::string& name, bool realTime) {
        auto recorder = std::make_unique<VideoRecordMF_H264>();
        const WideString path = talve_test::WidePath(dir / name);
        EXPECT_TRUE(recorder->Initialise(path.c_str(), kWidth, kHeight, 30.0f, false, false, 0, 48000, 2, realTime,
                                         nullptr, nullptr, nullptr));
        return recorder;
    }

    static std::vector<uint8_t> Frame(uint32_t number) {
        return standin::RenderScene(kWidth, kHeight, number, {.order = standin::PixelOrder::Bgra});
    }

    static constexpr uint32_t kWidth = 160, kHeight = 120;
    talve_test::ScratchDir dir{"frames-in-flight"};
};

// An encoder that has fallen behind holds every buffer: in real time the frames that find no room
// are dropped and counted, and the file has exactly the frames that were taken.
TEST_F(FramesInFlight, RealTimeFramesBeyondTheBoundAreDroppedAndCounted) {
    talve_test::ManualClock clock(1000);
    auto recorder = Open("real-time.mp4", true);
    const uint32_t bound = VideoRecordMF::FramesInFlightBound(kWidth, kHeight);
    compat::testing::HoldVideoIntake(true);
    ASSERT_TRUE(recorder->Start());
    constexpr uint32_t kExtra = 5;
    for (uint32_t n = 0; n < bound + kExtra; ++n) {
        ASSERT_TRUE(recorder->IsNewFrameDue());
        auto frame = Frame(n);
        recorder->EncodeFrame(frame.data(), nullptr, 0);
        clock.Advance(34);
    }
    EXPECT_EQ(recorder->GetNumEncodedFrames(), bound);
    EXPECT_EQ(recorder->GetNumDroppedEncoderFrames(), kExtra);
    compat::testing::HoldVideoIntake(false);
    recorder->Stop(false, true);
    recorder.reset();
    EXPECT_EQ(talve_test::DecodedFrames(dir / "real-time.mp4", "v:0").size(), bound);
}

// At a fixed rate nothing waits on a clock: the frame past the bound waits for room, and every
// frame reaches the file.
TEST_F(FramesInFlight, FixedRateFramesWaitForRoomAndAllReachTheFile) {
    auto recorder = Open("fixed-rate.mp4", false);
    const uint32_t bound = VideoRecordMF::FramesInFlightBound(kWidth, kHeight);
    compat::testing::HoldVideoIntake(true);
    ASSERT_TRUE(recorder->Start());
    for (uint32_t n = 0; n < bound; ++n) {
        auto frame = Frame(n);
        recorder->EncodeFrame(frame.data(), nullptr, 0);
    }
    std::atomic<bool> returned{false};
    std::thread waiting([&] {
        auto frame = Frame(bound);
        recorder->EncodeFrame(frame.data(), nullptr, 0);
        returned.store(true);
    });
    // Not a timing requirement: a call that did not wait would most likely be back by now.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(returned.load()) << "the frame past the bound must wait for the encoder";
    compat::testing::HoldVideoIntake(false);
    waiting.join();
    recorder->Stop(false, true);
    EXPECT_EQ(recorder->GetNumEncodedFrames(), bound + 1);
    EXPECT_EQ(recorder->GetNumDroppedEncoderFrames(), 0u);
    recorder.reset();
    EXPECT_EQ(talve_test::DecodedFrames(dir / "fixed-rate.mp4", "v:0").size(), bound + 1);
}

TEST(FramesInFlightBound, HoldsAboutTheSameMemoryForEveryFrameSize) {
    struct Case {
        uint32_t width, height, frames;
    } cases[] = {{160, 120, 32}, {1280, 720, 13}, {1920, 1080, 6}, {3840, 2160, 4}, {16384, 16384, 4}};
    for (const Case& c : cases)
        EXPECT_EQ(VideoRecordMF::FramesInFlightBound(c.width, c.height), c.frames) << c.width << "x" << c.height;
}

}  // namespace
