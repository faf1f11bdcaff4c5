// Every kind of recorder driven as an engine drives it: the scripting thread pauses and starts
// it over and over, the render thread asks for due frames and hands them in, and a third thread
// reads every statistic. ThreadSanitizer watches what they share; the counts come out whole.
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/Mp4Session.h"
#include "plugin/Exports.h"
#include "support/Eventually.h"
#include "support/PluginLoader.h"
#include "support/PluginSession.h"
#include "support/TestSupport.h"

namespace {

using talve_test::OpenForWriting;

constexpr int32_t kWidth = 32, kHeight = 16;

struct Kind {
    const char* name;
    bool realTime;
    std::function<int32_t(const std::filesystem::path& dir, bool realTime)> create;
};

void PrintTo(const Kind& k, std::ostream* out) { *out << k.name; }

const Kind kKinds[] = {
    {"Png", true,
     [](const std::filesystem::path& dir, bool realTime) {
         return talve_test::CreateImageRecorder(
             talve_test::ImageRecorderArgs(dir / "f_%05d.png").Size(kWidth, kHeight).Rate(240.0f).RealTime(realTime));
     }},
    {"Pipe", true,
     [](const std::filesystem::path& dir, bool) {
         return TALVE_CALL(TALVE_CreateRecorderPipe)(OpenForWriting(dir / "stream.raw"), kWidth, kHeight, 240.0f, 0, 3,
                                                     0);
     }},
    {"Mp4", true,
     [](const std::filesystem::path& dir, bool realTime) {
         return TALVE_CALL(TALVE_CreateRecorderVideo)(talve_test::WidePath(dir / "clip.mp4").c_str(), kWidth, kHeight,
                                                      240.0f, 0, realTime, false, 0, 0, 0, 0, 0, 0, false);
     }},
    {"DirectShow", false,
     [](const std::filesystem::path& dir, bool realTime) {
         const int32_t codec = mp4_test::CodecIndex("Motion JPEG Compressor");
         if (codec < 0) return -1;
         return TALVE_CALL(TALVE_CreateRecorderVideo)(talve_test::WidePath(dir / "clip.avi").c_str(), kWidth, kHeight,
                                                      240.0f, 0, realTime, true, codec, 0, 0, 0, 0, 0, false);
     }},
};

class RecorderThreads : public talve_test::PluginSessionOf<::testing::TestWithParam<Kind>> {};

TEST_P(RecorderThreads, PausingAndStartingWhileOtherThreadsHandInFramesAndReadTheStatistics) {
    const Kind& kind = GetParam();
    if (std::string(kind.name) == "DirectShow" && talve_test::RunningUnderWine())
        GTEST_SKIP() << "wine's DirectShow writes no AVI file";
    if (std::string(kind.name) == "Mp4" && talve_test::RunningUnderWine())
        GTEST_SKIP() << "no Media Foundation encoders under wine";
    talve_test::ScratchDir dir(std::string("recorder-threads-") + kind.name);
    const int32_t handle = kind.create(dir.path(), kind.realTime);
    ASSERT_GE(handle, 0);
    ASSERT_TRUE(TALVE_CALL(TALVE_Start)(handle));
    std::atomic<bool> scripting{true};
    std::atomic<uint32_t> handedIn{0};
    std::thread render([&] {
        std::vector<uint8_t> frame(size_t{kWidth} * kHeight * 4, 0x40);
        while (scripting.load()) {
            if (TALVE_CALL(TALVE_IsNewFrameDue)(handle)) {
                TALVE_CALL(TALVE_EncodeFrame)(handle, frame.data());
                handedIn.fetch_add(1);
            }
        }
    });
    std::thread statistics([&] {
        while (scripting.load()) {
            (void)TALVE_CALL(TALVE_GetEncodedSeconds)(handle);
            (void)TALVE_CALL(TALVE_GetNumEncodedFrames)(handle);
            (void)TALVE_CALL(TALVE_GetNumDroppedFrames)(handle);
            (void)TALVE_CALL(TALVE_GetNumDroppedEncoderFrames)(handle);
            (void)TALVE_CALL(TALVE_IsFileWritingComplete)(handle);
        }
    });
    for (int i = 0; i < 200; ++i) {
        TALVE_CALL(TALVE_Pause)(handle);
        if (i % 3 == 0) TALVE_CALL(TALVE_PauseFrameTimer)(handle);
        if (i % 5 == 0) TALVE_CALL(TALVE_ResumeFrameTimer)(handle);
        ASSERT_TRUE(TALVE_CALL(TALVE_Start)(handle));
    }
    // Some recording with nothing held, so frames come.
    const uint32_t before = handedIn.load();
    EXPECT_TRUE(talve_test::Eventually([&] { return handedIn.load() > before + 2; }));
    // The stop comes while the render thread still hands frames in, as an engine's does.
    TALVE_CALL(TALVE_Stop)(handle, false);
    ASSERT_TRUE(talve_test::Eventually([&] { return TALVE_CALL(TALVE_IsFileWritingComplete)(handle); }));
    scripting.store(false);
    render.join();
    statistics.join();
    // A frame handed in just after a pause is not taken; none is counted twice.
    const uint32_t encoded = TALVE_CALL(TALVE_GetNumEncodedFrames)(handle);
    EXPECT_GT(encoded, 0u);
    EXPECT_LE(encoded + TALVE_CALL(TALVE_GetNumDroppedEncoderFrames)(handle), handedIn.load());
    TALVE_CALL(TALVE_FreeRecorder)(handle);
}

INSTANTIATE_TEST_SUITE_P(Kinds, RecorderThreads, ::testing::ValuesIn(kKinds),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
