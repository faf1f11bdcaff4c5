// Engine audio in MP4 recordings, read back with FFmpeg's decoder: the stream has the codec, rate
// and channels asked for, holds as much audio as was handed in, and sounds like it.
#include <cmath>

#include "e2e/Mp4Session.h"
#include "support/MediaProbe.h"

namespace {

using mp4_test::CodecIndex;
using mp4_test::CreateRecorder;
using mp4_test::RecorderArgs;
using talve_test::DecodedAudio;
using talve_test::ProbeStream;

constexpr double kPi = 3.14159265358979323846;

// A different tone on every channel: 440 Hz, 660 Hz, 880 Hz, ...
double ToneOf(uint32_t channel) { return 440.0 * (1.0 + 0.5 * channel); }

// Sample frames [first, first + count) of the test signal, interleaved.
std::vector<float> Tones(uint64_t first, uint32_t count, uint32_t channels, uint32_t rate) {
    std::vector<float> samples(static_cast<size_t>(count) * channels);
    for (uint32_t i = 0; i < count; ++i) {
        for (uint32_t c = 0; c < channels; ++c) {
            double t = static_cast<double>(first + i) / rate;
            samples[static_cast<size_t>(i) * channels + c] =
                static_cast<float>(0.5 * std::sin(2 * kPi * ToneOf(c) * t));
        }
    }
    return samples;
}

struct AudioCase {
    const char* name;
    const char* codec;
    int32_t sampleRate;
    int32_t channels;
    const char* codecName;
};

// The catalogue lists AAC; the recorder writes FLAC for audio codec index 1, listed or not.
int32_t AudioCodecIndex(const std::string& name) { return name == "FLAC" ? 1 : CodecIndex(name, true); }

// Test names and failure messages show the case by its name.
void PrintTo(const AudioCase& c, std::ostream* out) { *out << c.name; }

class Mp4Audio : public mp4_test::Mp4Session, public ::testing::WithParamInterface<AudioCase> {};

// Two seconds of audio staged block by block between the frames, as the engine's audio thread
// delivers it.
TEST_P(Mp4Audio, EngineAudioComesOutAsHandedIn) {
    const AudioCase& c = GetParam();
    talve_test::ScratchDir dir(std::string("mp4-audio-") + c.name);
    RecorderArgs a{.path = dir / "sound.mp4",
                   .width = 160,
                   .height = 120,
                   .audioSourceKind = 1,
                   .sampleRate = c.sampleRate,
                   .channels = c.channels,
                   .audioCodec = AudioCodecIndex(c.codec)};
    ASSERT_GE(a.audioCodec, 0) << c.codec << " is not in the catalogue";
    int32_t handle = CreateRecorder(a);
    ASSERT_GE(handle, 0);
    ASSERT_TRUE(TALVE_CALL(TALVE_Start)(handle));
    const auto rate = static_cast<uint32_t>(c.sampleRate), channels = static_cast<uint32_t>(c.channels);
    const uint32_t perFrame = rate / 30;
    std::vector<float> handedIn;
    for (uint32_t n = 0; n < 60; ++n) {
        auto block = Tones(static_cast<uint64_t>(n) * perFrame, perFrame, channels, rate);
        // In two appends, as the audio thread's blocks do not line up with frames.
        const auto half = static_cast<uint32_t>(block.size() / 2 / channels * channels);
        TALVE_CALL(TALVE_EncodeAudio)(handle, block.data(), half);
        TALVE_CALL(TALVE_EncodeAudio)(handle, block.data() + half, static_cast<uint32_t>(block.size()) - half);
        HandFrames(handle, a, n, 1);
        handedIn.insert(handedIn.end(), block.begin(), block.end());
    }
    StopAndFree(handle);

    auto audio = ProbeStream(a.path, "a:0");
    EXPECT_EQ(audio["codec_name"], c.codecName);
    EXPECT_EQ(audio["sample_rate"], std::to_string(c.sampleRate));
    EXPECT_EQ(audio["channels"], std::to_string(c.channels));
    EXPECT_NEAR(std::atof(audio["duration"].c_str()), 2.0, 0.05);

    auto decoded = DecodedAudio(a.path);
    const size_t handedFrames = handedIn.size() / channels;
    const size_t decodedFrames = decoded.size() / channels;
    if (std::string(c.codecName) == "flac") {
        // Lossless apart from the 16-bit samples of the stream.
        ASSERT_EQ(decodedFrames, handedFrames);
        for (size_t i = 0; i < decoded.size(); i += 97) ASSERT_NEAR(decoded[i], handedIn[i], 1.0 / 16384) << i;
    } else {
        // The encoder works in whole frames of 1024 samples.
        EXPECT_GE(decodedFrames + 1024, handedFrames);
        EXPECT_LE(decodedFrames, handedFrames + 2048);
    }
    for (uint32_t channel = 0; channel < channels; ++channel) {
        double tone = talve_test::TonePower(decoded, channels, channel, rate, ToneOf(channel));
        double elsewhere = talve_test::TonePower(decoded, channels, channel, rate, ToneOf(channel) + 110.0);
        EXPECT_GT(tone, 100 * elsewhere) << "channel " << channel;
    }
}

INSTANTIATE_TEST_SUITE_P(Mp4, Mp4Audio,
                         ::testing::Values(AudioCase{"AacStereo48k", "AAC", 48000, 2, "aac"},
                                           AudioCase{"AacMono44k", "AAC", 44100, 1, "aac"},
                                           AudioCase{"FlacStereo48k", "FLAC", 48000, 2, "flac"}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

using Mp4AudioLimit = mp4_test::Mp4Session;

// The frame limit ends the video after 30 frames (1 s at 30 fps); audio keeps arriving with the
// later frames, in blocks that do not divide a second, and is cut where the last frame ends.
TEST_F(Mp4AudioLimit, FrameLimitCutsVideoAndAudioAtTheSameTime) {
    talve_test::ScratchDir dir("mp4-audio-limit");
    RecorderArgs a{.path = dir / "limited.mp4",
                   .width = 160,
                   .height = 120,
                   .audioSourceKind = 1,
                   .audioCodec = AudioCodecIndex("FLAC")};
    ASSERT_GE(a.audioCodec, 0);
    int32_t handle = CreateRecorder(a);
    ASSERT_GE(handle, 0);
    TALVE_CALL(TALVE_SetEncodedFrameLimit)(handle, 30);
    ASSERT_TRUE(TALVE_CALL(TALVE_Start)(handle));
    for (uint32_t n = 0; n < 60; ++n) {
        auto block = Tones(static_cast<uint64_t>(n) * 1024, 1024, 2, 48000);
        TALVE_CALL(TALVE_EncodeAudio)(handle, block.data(), static_cast<uint32_t>(block.size()));
        HandFrames(handle, a, n, 1);
    }
    EXPECT_EQ(TALVE_CALL(TALVE_GetNumEncodedFrames)(handle), 30u);
    StopAndFree(handle);

    EXPECT_EQ(talve_test::DecodedPictures(a.path, 160, 120).size(), 30u);
    EXPECT_EQ(DecodedAudio(a.path).size(), 48000u * 2);
    EXPECT_NEAR(std::atof(ProbeStream(a.path, "v:0")["duration"].c_str()), 1.0, 0.001);
    EXPECT_NEAR(std::atof(ProbeStream(a.path, "a:0")["duration"].c_str()), 1.0, 0.001);
}

}  // namespace
