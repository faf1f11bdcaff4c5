// An MP4 recording driven the way the engine drives it, each party on its own thread: the render
// thread hands frames in, the audio thread stages its blocks, the scripting thread reads the
// statistics and the completion flag, then stops.
#include <atomic>
#include <chrono>
#include <thread>

#include "e2e/Mp4Session.h"
#include "support/MediaProbe.h"
#include "support/WatermarkReader.h"

namespace {

using mp4_test::RecorderArgs;

using Mp4Threads = mp4_test::Mp4Session;

TEST_F(Mp4Threads, FramesAudioAndStatisticsFromTheirOwnThreads) {
    talve_test::ScratchDir dir("mp4-threads");
    RecorderArgs a{.path = dir / "threads.mp4", .width = 160, .height = 120, .audioSourceKind = 1};
    const int32_t handle = mp4_test::CreateRecorder(a);
    ASSERT_GE(handle, 0);
    ASSERT_TRUE(TALVE_CALL(TALVE_Start)(handle));

    constexpr uint32_t kFrames = 45;
    std::atomic<bool> rendering{true};
    std::atomic<bool> audioStarted{false};
    std::thread render([&] {
        // The engine's audio runs from the start: on a loaded machine the 45 frames could
        // otherwise all be handed in before the audio thread's first block.
        while (!audioStarted.load()) std::this_thread::yield();
        for (uint32_t n = 0; n < kFrames; ++n) {
            auto frame = mp4_test::EngineFrame(a, n);
            TALVE_CALL(TALVE_EncodeFrame)(handle, frame.data());
        }
        rendering.store(false);
    });
    std::thread audio([&] {
        std::vector<float> block(2048, 0.125f);
        while (rendering.load()) {
            TALVE_CALL(TALVE_EncodeAudio)(handle, block.data(), static_cast<uint32_t>(block.size()));
            audioStarted.store(true);
            // Blocks of 21 ms every 2 ms: faster than they would play, not so fast that the
            // encoder spends the test on seconds of sound.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    uint32_t lastSeen = 0;
    while (rendering.load()) {
        const uint32_t encoded = TALVE_CALL(TALVE_GetNumEncodedFrames)(handle);
        EXPECT_GE(encoded, lastSeen) << "the count went backwards";
        lastSeen = encoded;
        EXPECT_FALSE(TALVE_CALL(TALVE_IsFileWritingComplete)(handle));
        TALVE_CALL(TALVE_GetEncodedSeconds)(handle);
    }
    render.join();
    audio.join();
    EXPECT_EQ(TALVE_CALL(TALVE_GetNumEncodedFrames)(handle), kFrames);
    StopAndFree(handle);

    const std::vector<uint32_t> numbers = talve_test::FrameNumbersIn(a.path, 160, 120);
    EXPECT_EQ(numbers, talve_test::Sequence(0, kFrames));
    EXPECT_EQ(talve_test::ProbeStream(a.path, "a:0")["codec_name"], "aac");
}

// The scripting thread pauses and resumes a real-time recording over and over while the render
// thread asks for due frames and hands them in and another thread reads every statistic: what
// the statistics read is never torn (ThreadSanitizer watches), and the file holds every frame
// counted as encoded, at times that only go forward.
TEST_F(Mp4Threads, PausingAndResumingWhileOtherThreadsReadTheStatistics) {
    talve_test::ScratchDir dir("mp4-pause-race");
    RecorderArgs a{.path = dir / "paused.mp4", .width = 160, .height = 120, .frameRate = 240.0f, .realTime = true};
    const int32_t handle = mp4_test::CreateRecorder(a);
    ASSERT_GE(handle, 0);
    ASSERT_TRUE(TALVE_CALL(TALVE_Start)(handle));
    std::atomic<bool> scripting{true};
    std::thread render([&] {
        auto frame = mp4_test::EngineFrame(a, 0);
        while (scripting.load()) {
            if (TALVE_CALL(TALVE_IsNewFrameDue)(handle)) TALVE_CALL(TALVE_EncodeFrame)(handle, frame.data());
        }
    });
    std::thread statistics([&] {
        while (scripting.load()) {
            (void)TALVE_CALL(TALVE_GetEncodedSeconds)(handle);
            (void)TALVE_CALL(TALVE_GetNumEncodedFrames)(handle);
            (void)TALVE_CALL(TALVE_GetNumDroppedFrames)(handle);
            (void)TALVE_CALL(TALVE_IsFileWritingComplete)(handle);
        }
    });
    for (int i = 0; i < 300; ++i) {
        TALVE_CALL(TALVE_Pause)(handle);
        if (i % 3 == 0) TALVE_CALL(TALVE_PauseFrameTimer)(handle);
        if (i % 5 == 0) TALVE_CALL(TALVE_ResumeFrameTimer)(handle);
        ASSERT_TRUE(TALVE_CALL(TALVE_Start)(handle));
    }
    // Some recording time with nothing held, so frames come.
    const float start = TALVE_CALL(TALVE_GetEncodedSeconds)(handle);
    ASSERT_TRUE(talve_test::Eventually([&] { return TALVE_CALL(TALVE_GetEncodedSeconds)(handle) > start + 0.1f; }));
    scripting.store(false);
    render.join();
    statistics.join();
    const uint32_t encoded = TALVE_CALL(TALVE_GetNumEncodedFrames)(handle);
    StopAndFree(handle);

    auto frames = talve_test::DecodedFrames(a.path, "v:0");
    EXPECT_EQ(frames.size(), encoded);
    for (size_t i = 1; i < frames.size(); ++i) ASSERT_GT(frames[i].time, frames[i - 1].time) << i;
}

}  // namespace
