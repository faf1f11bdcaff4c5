// Engine audio in DirectShow recordings, read back with FFmpeg: every sample handed in is in the
// file at the recording's rate and channel count, and a tone comes out at its frequency.
#include <cmath>

#include "e2e/DirectShowSession.h"
#include "support/MediaProbe.h"
#include "support/ToneAnalysis.h"

namespace {

using dshow_test::RecorderArgs;
using talve_test::ProbeStream;

// An interleaved sine of the same phase on every channel, continuing from `firstFrame`.
std::vector<float> Tone(uint32_t rate, uint32_t channels, uint64_t firstFrame, uint32_t frames, double frequency) {
    std::vector<float> samples(size_t{frames} * channels);
    const double pi = std::acos(-1.0);
    for (uint32_t f = 0; f < frames; ++f)
        for (uint32_t c = 0; c < channels; ++c)
            samples[size_t{f} * channels + c] =
                static_cast<float>(0.5 * std::sin(2 * pi * frequency * static_cast<double>(firstFrame + f) / rate));
    return samples;
}

struct AudioCase {
    const char* name;
    int32_t rate, channels;
    float frameRate;
    uint32_t frames;
    double frequency;
};

void PrintTo(const AudioCase& c, std::ostream* out) { *out << c.name; }

class DirectShowEngineAudio : public dshow_test::DirectShowSession, public ::testing::WithParamInterface<AudioCase> {};

TEST_P(DirectShowEngineAudio, EverySampleHandedInIsInTheFileAtItsRateWithTheTone) {
    const AudioCase& c = GetParam();
    talve_test::ScratchDir dir(std::string("dshow-audio-") + c.name);
    RecorderArgs a{.path = dir / "clip.avi",
                   .width = 160,
                   .height = 120,
                   .frameRate = c.frameRate,
                   .bottomUp = true,
                   .videoCodec = mp4_test::CodecIndex(dshow_test::kMotionJpeg),
                   .audioSourceKind = 1,
                   .sampleRate = c.rate,
                   .channels = c.channels};
    ASSERT_GE(a.videoCodec, 0);
    int32_t handle = dshow_test::CreateRecorder(a, 0);
    ASSERT_GE(handle, 0);
    ASSERT_TRUE(TALVE_CALL(TALVE_Start)(handle));
    const auto perFrame = static_cast<uint32_t>(c.rate / c.frameRate);
    uint64_t handedIn = 0;
    for (uint32_t n = 0; n < c.frames; ++n) {
        ASSERT_TRUE(talve_test::Eventually([&] { return TALVE_CALL(TALVE_IsNewFrameDue)(handle); }));
        auto audio =
            Tone(static_cast<uint32_t>(c.rate), static_cast<uint32_t>(c.channels), handedIn, perFrame, c.frequency);
        TALVE_CALL(TALVE_EncodeAudio)(handle, audio.data(), static_cast<uint32_t>(audio.size()));
        handedIn += perFrame;
        auto frame = mp4_test::EngineFrame(a, n);
        TALVE_CALL(TALVE_EncodeFrame)(handle, frame.data());
    }
    StopAndFree(handle);

    auto stream = ProbeStream(a.path, "a:0");
    EXPECT_EQ(stream["codec_name"], "pcm_f32le");
    EXPECT_EQ(stream["sample_rate"], std::to_string(c.rate));
    EXPECT_EQ(stream["channels"], std::to_string(c.channels));
    const auto decoded = talve_test::DecodedAudio(a.path);
    // The whole duration, to the sample.
    EXPECT_EQ(decoded.size(), handedIn * static_cast<uint64_t>(c.channels));
    for (int32_t channel = 0; channel < c.channels; ++channel) {
        auto tone = talve_test::MeasureTone(decoded, static_cast<uint32_t>(c.channels), static_cast<uint32_t>(channel),
                                            c.rate, 0.1f);
        ASSERT_TRUE(tone.found) << "channel " << channel;
        EXPECT_NEAR(tone.frequency, c.frequency, 1.0) << "channel " << channel;
        EXPECT_NEAR(tone.peak, 0.5, 0.01);
    }
    EXPECT_EQ(talve_test::DecodedPictures(a.path, 160, 120).size(), c.frames);
}

INSTANTIATE_TEST_SUITE_P(DirectShow, DirectShowEngineAudio,
                         ::testing::Values(AudioCase{"Stereo48000", 48000, 2, 30.0f, 60, 440.0},
                                           AudioCase{"Mono44100", 44100, 1, 25.0f, 40, 1000.0},
                                           AudioCase{"SixChannels", 48000, 6, 30.0f, 30, 300.0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
