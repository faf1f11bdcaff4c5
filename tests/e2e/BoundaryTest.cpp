// The plug-in as the engine sees it: loaded by path, driven only through its entry points.
#include <cmath>
#include <limits>
#include <regex>

#include <gtest/gtest.h>

#include "plugin/Exports.h"
#include "support/PluginLoader.h"

namespace {

struct CreateArgs {
    const char* why;
    bool nullPath = false;
    int32_t width = 320, height = 240;
    float frameRate = 30.0f;
    int32_t pixelFormat = 0;
    int32_t audioSourceKind = 0, audioSampleRate = 48000, audioChannelCount = 2;
    int32_t videoCodecIndex = 0;
};

int32_t Create(const CreateArgs& a) {
    return TALVE_CALL(TALVE_CreateRecorderVideo)(
        a.nullPath ? nullptr : TALVE_WIDE("unused.mp4"), a.width, a.height, a.frameRate, a.pixelFormat, false, false,
        a.videoCodecIndex, a.audioSourceKind, a.audioSampleRate, a.audioChannelCount, 0, 0, false);
}

TEST(Boundary, VersionIsDottedNumbersWithAReleaseTag) {
    std::string version = TALVE_CALL(TALVE_GetPluginVersion)();
    EXPECT_TRUE(std::regex_match(version, std::regex(R"([0-9]+(\.[0-9]+)+-[A-Za-z0-9.]+)"))) << version;
}

TEST(Boundary, CreationRefusesBadArgumentsBeforeAnythingIsMade) {
    ASSERT_TRUE(TALVE_CALL(TALVE_Init)());
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const CreateArgs refused[] = {
        {.why = "null path", .nullPath = true},
        {.why = "width 0", .width = 0},
        {.why = "width 32769", .width = 32769},
        {.why = "height 0", .height = 0},
        {.why = "height 32769", .height = 32769},
        {.why = "negative size", .width = -320},
        {.why = "frame rate 0", .frameRate = 0.0f},
        {.why = "frame rate negative", .frameRate = -30.0f},
        {.why = "frame rate NaN", .frameRate = nan},
        {.why = "frame rate too high for a 100-ns tick", .frameRate = 2e7f},
        {.why = "frame rate 1e-12", .frameRate = 1e-12f},
        {.why = "frame rate 1e-30", .frameRate = 1e-30f},
        {.why = "frame rate infinite", .frameRate = std::numeric_limits<float>::infinity()},
        {.why = "pixel format 5", .pixelFormat = 5},
        {.why = "pixel format -1", .pixelFormat = -1},
        {.why = "PCM rate 7999", .audioSourceKind = 1, .audioSampleRate = 7999},
        {.why = "PCM rate 192001", .audioSourceKind = 3, .audioSampleRate = 192001},
        {.why = "PCM 0 channels", .audioSourceKind = 5, .audioChannelCount = 0},
        {.why = "PCM 9 channels", .audioSourceKind = 1, .audioChannelCount = 9},
        {.why = "no such video codec", .videoCodecIndex = 1 << 20},
        {.why = "negative video codec", .videoCodecIndex = -1},
    };
    for (const CreateArgs& args : refused) EXPECT_EQ(Create(args), -1) << args.why;
    TALVE_CALL(TALVE_Deinit)();
}

TEST(Boundary, NothingIsCreatedBeforeInitOrAfterDeinit) {
    EXPECT_EQ(Create({.why = "before init"}), -1);
    ASSERT_TRUE(TALVE_CALL(TALVE_Init)());
    ASSERT_TRUE(TALVE_CALL(TALVE_Init)());
    TALVE_CALL(TALVE_Deinit)();
    TALVE_CALL(TALVE_Deinit)();
    EXPECT_EQ(Create({.why = "after deinit"}), -1);
    EXPECT_FALSE(TALVE_CALL(TALVE_Start)(0));
    EXPECT_TRUE(TALVE_CALL(TALVE_IsFileWritingComplete)(-1));
    EXPECT_EQ(TALVE_CALL(TALVE_GetEncodedSeconds)(-1), 0.0f);
}

// A boolean is any byte: 0 is false and every other value true, as for 1.
TEST(Boundary, EveryNonZeroByteIsTrue) {
    ASSERT_TRUE(TALVE_CALL(TALVE_Init)());
    for (uint8_t value : {uint8_t{0}, uint8_t{1}, uint8_t{2}, uint8_t{0x80}, uint8_t{0xFF}}) {
        SCOPED_TRACE(static_cast<int>(value));
        // An image recorder in real time is due at every engine frame; one at a fixed rate only
        // once a frame has been handed in after the first.
        int32_t h = TALVE_CALL(TALVE_CreateRecorderImages)(TALVE_WIDE("bool_%d.png"), 8, 8, 30.0f, value, 0, 0, value,
                                                           0, nullptr, 0);
        ASSERT_GE(h, 0);
        ASSERT_TRUE(TALVE_CALL(TALVE_Start)(h));
        EXPECT_TRUE(TALVE_CALL(TALVE_IsNewFrameDue)(h));
        EXPECT_EQ(TALVE_CALL(TALVE_IsNewFrameDue)(h), value != 0);
        TALVE_CALL(TALVE_SetMicrophoneRecordingHint)(h, value);
        TALVE_CALL(TALVE_Stop)(h, value);
        EXPECT_FALSE(TALVE_CALL(TALVE_Start)(h));
        TALVE_CALL(TALVE_FreeRecorder)(h);
    }
    TALVE_CALL(TALVE_Deinit)();
}

}  // namespace
