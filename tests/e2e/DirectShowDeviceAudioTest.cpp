// An audio input device recorded through the DirectShow graph: the test sound server's
// microphone, behind the audio delay filter, so its audio starts 165 ms into the file.
#include <chrono>
#include <thread>

#include "e2e/DirectShowSession.h"
#include "support/MediaProbe.h"
#include "support/TestSoundServer.h"
#include "support/ToneAnalysis.h"

namespace {

using dshow_test::RecorderArgs;
using talve_test::ProbeStream;

struct DeviceCase {
    const char* name;
    const char* file;
    const char* audioCodec;  // none: the device's own 16-bit PCM
    const char* codecName;
};

void PrintTo(const DeviceCase& c, std::ostream* out) { *out << c.name; }

class DirectShowDeviceAudio : public ::testing::TestWithParam<DeviceCase> {
protected:
    void SetUp() override {
        if (talve_test::RunningUnderWine()) GTEST_SKIP() << dshow_test::kNoCompressorUnderWine;
        // Before the catalogue is built, so it lists the server's devices.
        TALVE_REQUIRE_SOUND_SERVER();
        ASSERT_TRUE(TALVE_CALL(TALVE_Init)());
        initialised_ = true;
    }
    void TearDown() override {
        if (initialised_) TALVE_CALL(TALVE_Deinit)();
    }

    static int32_t InputDeviceIndex(const std::string& name) {
        for (int32_t i = 0; i < TALVE_CALL(TALVE_GetAudioInputDeviceCount)(); ++i) {
            WCHAR buffer[128] = {};
            if (TALVE_CALL(TALVE_GetAudioInputDeviceName)(i, buffer, 128) && mp4_test::Narrow(buffer) == name) return i;
        }
        return -1;
    }

    bool initialised_ = false;
};

TEST_P(DirectShowDeviceAudio, TheMicrophoneIsRecordedWithItsDelay) {
    const DeviceCase& c = GetParam();
    const int32_t microphone = InputDeviceIndex("Test Microphone");
    ASSERT_GE(microphone, 0) << "the server's microphone is not in the catalogue";
    EXPECT_EQ(TALVE_CALL(TALVE_GetAudioInputDeviceMediaApi)(microphone), 2);
    talve_test::PlayedTone tone("micfeed", 440.0, 0.5f);
    ASSERT_TRUE(talve_test::Eventually([&] { return tone.playing() || tone.failed(); }));
    ASSERT_FALSE(tone.failed());

    talve_test::ScratchDir dir(std::string("dshow-device-audio-") + c.name);
    RecorderArgs a{.path = dir / c.file,
                   .width = 160,
                   .height = 120,
                   .bottomUp = true,
                   .videoCodec = mp4_test::CodecIndex(dshow_test::kMotionJpeg)};
    ASSERT_GE(a.videoCodec, 0);
    const int32_t audioCodec = c.audioCodec ? mp4_test::CodecIndex(c.audioCodec, true) : -1;
    if (c.audioCodec) {
        ASSERT_GE(audioCodec, 0) << c.audioCodec << " is not in the catalogue";
    }
    const WideString path = talve_test::WidePath(a.path);
    const int32_t handle = TALVE_CALL(TALVE_CreateRecorderVideoWithAudioDevice)(
        path.c_str(), a.width, a.height, a.frameRate, 0, false, true, a.videoCodec, 1, 48000, 2, 0, audioCodec, false,
        nullptr, kAudioFromMicrophone, microphone);
    ASSERT_GE(handle, 0);
    ASSERT_TRUE(TALVE_CALL(TALVE_Start)(handle));
    // The device captures in real time: a second and a half of it.
    for (uint32_t n = 0; n < 45; ++n) {
        auto frame = mp4_test::EngineFrame(a, n);
        TALVE_CALL(TALVE_EncodeFrame)(handle, frame.data());
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
    TALVE_CALL(TALVE_Stop)(handle, false);
    EXPECT_TRUE(TALVE_CALL(TALVE_IsFileWritingComplete)(handle));
    TALVE_CALL(TALVE_FreeRecorder)(handle);
    tone.Stop();

    auto stream = ProbeStream(a.path, "a:0");
    EXPECT_EQ(stream["codec_name"], c.codecName);
    EXPECT_EQ(stream["sample_rate"], "48000");
    EXPECT_EQ(stream["channels"], "2");
    // The delay filter's 165 ms, on the file's timeline: the first audio comes that late. An AAC
    // stream begins with the encoder's priming frame, which ends where the audio begins.
    const auto audioFrames = talve_test::DecodedFrames(a.path, "a:0");
    ASSERT_FALSE(audioFrames.empty());
    EXPECT_NEAR(audioFrames.front().time, 0.165 - (c.audioCodec ? 1024.0 / 48000 : 0.0), 0.001);
    const auto decoded = talve_test::DecodedAudio(a.path);
    EXPECT_GT(decoded.size() / 2, 48000u);  // more than a second of the second and a half
    auto measured = talve_test::MeasureTone(decoded, 2, 0, 48000, 0.1f);
    ASSERT_TRUE(measured.found);
    EXPECT_NEAR(measured.frequency, 440.0, 2.0);
    EXPECT_EQ(talve_test::DecodedPictures(a.path, 160, 120).size(), 45u);
}

INSTANTIATE_TEST_SUITE_P(DirectShow, DirectShowDeviceAudio,
                         ::testing::Values(DeviceCase{"Avi", "clip.avi", nullptr, "pcm_s16le"},
                                           DeviceCase{"Mp4ThroughAac", "clip.mp4", dshow_test::kAac, "aac"}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
