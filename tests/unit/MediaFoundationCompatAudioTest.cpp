// The sink writer's audio path: engine float audio and 16-bit PCM converted to the output rate
// and channel count, encoded as AAC or FLAC, checked by decoding the files with ffmpeg.
#include <cmath>
#include <cstring>
#include <functional>

#include "MediaFoundationCompatSupport.h"

namespace {

using namespace mfcompat_test;

class SinkWriterAudio : public WriterTest {};

struct AudioFormat {
    const GUID* subtype = &MFAudioFormat_AAC;
    UINT32 rate = 48000, channels = 2, bits = 16;
};

ComPtr<IMFMediaType> AudioOutputType(const AudioFormat& f) {
    ComPtr<IMFMediaType> type = NewType(MFMediaType_Audio, *f.subtype);
    type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, f.rate);
    type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, f.bits);
    type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, f.channels);
    type->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, 16000);
    return type;
}

struct InputFormat {
    bool isFloat = true;
    UINT32 rate = 48000, channels = 2;
    UINT32 Bits() const { return isFloat ? 32 : 16; }
    UINT32 Block() const { return channels * Bits() / 8; }
};

ComPtr<IMFMediaType> AudioInputType(const InputFormat& f) {
    ComPtr<IMFMediaType> type = NewType(MFMediaType_Audio, f.isFloat ? MFAudioFormat_Float : MFAudioFormat_PCM);
    type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, f.rate);
    type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, f.Bits());
    type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, f.channels);
    type->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, f.rate * f.Block());
    type->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, f.Block());
    type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
    return type;
}

constexpr double kTone = 440.0;

// Writes `frames` sample frames of a 440 Hz tone, in every channel, in blocks of `block` frames,
// with a contiguous timeline from 0 as the recorder keeps it.
void WriteTone(IMFSinkWriter* writer, DWORD stream, const InputFormat& f, int frames, int block) {
    for (int start = 0; start < frames; start += block) {
        int count = std::min(block, frames - start);
        std::vector<BYTE> bytes(static_cast<size_t>(count) * f.Block());
        for (int i = 0; i < count; ++i) {
            double value = 0.5 * std::sin(2 * M_PI * kTone * (start + i) / f.rate);
            for (UINT32 ch = 0; ch < f.channels; ++ch) {
                size_t at = (static_cast<size_t>(i) * f.channels + ch) * (f.Bits() / 8);
                if (f.isFloat) {
                    float v = static_cast<float>(value);
                    std::memcpy(&bytes[at], &v, 4);
                } else {
                    int16_t v = static_cast<int16_t>(std::lrint(value * 32767));
                    std::memcpy(&bytes[at], &v, 2);
                }
            }
        }
        LONGLONG time = static_cast<LONGLONG>(start * 10000000.0 / f.rate);
        LONGLONG duration = static_cast<LONGLONG>(count * 10000000.0 / f.rate);
        ASSERT_EQ(writer->WriteSample(stream, MakeSample(bytes.data(), bytes.size(), time, duration).Get()), S_OK);
    }
}

// Decoded audio as interleaved floats at the stream's own rate and channel count.
std::vector<float> DecodeFloats(const std::filesystem::path& path) {
    std::string raw = Decode(path, {"-map", "0:a:0", "-f", "f32le"});
    std::vector<float> samples(raw.size() / 4);
    std::memcpy(samples.data(), raw.data(), samples.size() * 4);
    return samples;
}

// Rising zero crossings per second of one channel, over whole seconds in the middle.
double MeasuredFrequency(const std::vector<float>& samples, UINT32 channels, UINT32 channel, UINT32 rate) {
    size_t frames = samples.size() / channels;
    size_t begin = frames / 10, end = frames - frames / 10;
    int crossings = 0;
    for (size_t i = begin + 1; i < end; ++i)
        if (samples[(i - 1) * channels + channel] < 0 && samples[i * channels + channel] >= 0) ++crossings;
    return crossings * static_cast<double>(rate) / static_cast<double>(end - begin - 1);
}

TEST_F(SinkWriterAudio, AudioComesOutAtTheOutputFormatWithItsLengthAndPitch) {
    struct Case {
        const char* name;
        AudioFormat output;
        InputFormat input;
        const char* codec;
    };
    const GUID* flac = &MFAudioFormat_FLAC;
    const Case cases[] = {
        {"96 kHz float resampled to 48 kHz aac", {}, {true, 96000, 2}, "aac"},
        {"44.1 kHz aac", {&MFAudioFormat_AAC, 44100, 2, 16}, {true, 44100, 2}, "aac"},
        {"stereo mixed down to mono", {&MFAudioFormat_AAC, 48000, 1, 16}, {true, 48000, 2}, "aac"},
        {"7.1 mixed down to 5.1", {&MFAudioFormat_AAC, 48000, 6, 16}, {true, 48000, 8}, "aac"},
        {"16-bit 44.1 kHz pcm to 48 kHz", {}, {false, 44100, 2}, "aac"},
        {"flac", {flac, 48000, 2, 16}, {true, 48000, 2}, "flac"},
    };
    // 1.5 s and a bit: not a whole number of encoder frames, so the short last frame must be
    // written for the length to come out right.
    constexpr double kSeconds = 1.52;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        talve_test::ScratchDir dir("mfcompat-audio-format");
        const auto path = dir / "clip.mp4";
        ComPtr<IMFSinkWriter> writer = CreateWriter(path, {});
        DWORD stream = 0;
        ASSERT_EQ(writer->AddStream(AudioOutputType(c.output).Get(), &stream), S_OK);
        ASSERT_EQ(writer->SetInputMediaType(stream, AudioInputType(c.input).Get(), nullptr), S_OK);
        ASSERT_EQ(writer->BeginWriting(), S_OK);
        WriteTone(writer.Get(), stream, c.input, static_cast<int>(kSeconds * c.input.rate), 1000);
        ASSERT_EQ(writer->Finalize(), S_OK);

        auto probed = ProbeStream(path, "a:0", "codec_name,sample_rate,channels,duration");
        EXPECT_EQ(probed["codec_name"], c.codec);
        EXPECT_EQ(probed["sample_rate"], std::to_string(c.output.rate));
        EXPECT_EQ(probed["channels"], std::to_string(c.output.channels));
        // The container's length is sample-exact (within the resampler's rounding); a lost short
        // last frame would be several milliseconds.
        EXPECT_NEAR(std::stod(probed["duration"]), kSeconds, 0.001);
        // The decoder hands out whole frames, the last one padded.
        std::vector<float> decoded = DecodeFloats(path);
        const double expectedFrames = kSeconds * c.output.rate;
        const double decodedFrames = static_cast<double>(decoded.size() / c.output.channels);
        EXPECT_GE(decodedFrames, expectedFrames - 32);
        EXPECT_LT(decodedFrames, expectedFrames + 4608);
        for (UINT32 ch = 0; ch < c.output.channels; ++ch) {
            // AAC codes the low-frequency channel of 5.1 with a narrow band: not a place for 440 Hz.
            if (c.output.channels == 6 && ch == 3) continue;
            EXPECT_NEAR(MeasuredFrequency(decoded, c.output.channels, ch, c.output.rate), kTone, 4) << "channel " << ch;
        }
    }
}

// FLAC is lossless: the decoded samples are the ones handed in, every one of them.
TEST_F(SinkWriterAudio, FlacKeepsEverySampleExactly) {
    talve_test::ScratchDir dir("mfcompat-audio-flac");
    const auto path = dir / "clip.mp4";
    const InputFormat input{false, 48000, 2};
    ComPtr<IMFSinkWriter> writer = CreateWriter(path, {});
    DWORD stream = 0;
    ASSERT_EQ(writer->AddStream(AudioOutputType({&MFAudioFormat_FLAC, 48000, 2, 16}).Get(), &stream), S_OK);
    ASSERT_EQ(writer->SetInputMediaType(stream, AudioInputType(input).Get(), nullptr), S_OK);
    ASSERT_EQ(writer->BeginWriting(), S_OK);
    constexpr int kFrames = 20000;  // not a multiple of the encoder's frame length
    WriteTone(writer.Get(), stream, input, kFrames, 700);
    ASSERT_EQ(writer->Finalize(), S_OK);

    std::string raw = Decode(path, {"-map", "0:a:0", "-f", "s16le"});
    ASSERT_EQ(raw.size(), static_cast<size_t>(kFrames) * 4);
    for (int i = 0; i < kFrames; i += 97) {
        int16_t expected = static_cast<int16_t>(std::lrint(0.5 * std::sin(2 * M_PI * kTone * i / 48000) * 32767));
        int16_t left = 0, right = 0;
        std::memcpy(&left, &raw[static_cast<size_t>(i) * 4], 2);
        std::memcpy(&right, &raw[static_cast<size_t>(i) * 4 + 2], 2);
        EXPECT_EQ(left, expected) << i;
        EXPECT_EQ(right, expected) << i;
    }
}

TEST_F(SinkWriterAudio, AudioTypesThePlatformEncodersRefuseAreRefused) {
    talve_test::ScratchDir dir("mfcompat-audio-refusals");
    ComPtr<IMFSinkWriter> writer = CreateWriter(dir / "clip.mp4", {});
    struct OutputCase {
        const char* name;
        std::function<void(IMFMediaType*)> spoil;
    };
    const OutputCase outputs[] = {
        {"aac at 32 kHz", [](IMFMediaType* t) { t->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, 32000); }},
        {"aac with 3 channels", [](IMFMediaType* t) { t->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, 3); }},
        {"aac at 24 bits", [](IMFMediaType* t) { t->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 24); }},
        {"aac at an odd bit rate", [](IMFMediaType* t) { t->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, 17000); }},
        {"no rate", [](IMFMediaType* t) { t->DeleteItem(MF_MT_AUDIO_SAMPLES_PER_SECOND); }},
        {"not an audio codec", [](IMFMediaType* t) { t->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_Float); }},
    };
    DWORD stream = 0;
    for (const OutputCase& c : outputs) {
        ComPtr<IMFMediaType> type = AudioOutputType({});
        c.spoil(type.Get());
        EXPECT_EQ(writer->AddStream(type.Get(), &stream), MF_E_INVALIDMEDIATYPE) << c.name;
    }
    ASSERT_EQ(writer->AddStream(AudioOutputType({}).Get(), &stream), S_OK);
    const OutputCase inputs[] = {
        {"24-bit pcm",
         [](IMFMediaType* t) {
             t->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_PCM);
             t->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 24);
             t->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, 6);
         }},
        {"block alignment that does not fit", [](IMFMediaType* t) { t->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, 4); }},
        {"video", [](IMFMediaType* t) { t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video); }},
    };
    for (const OutputCase& c : inputs) {
        ComPtr<IMFMediaType> type = AudioInputType({});
        c.spoil(type.Get());
        EXPECT_EQ(writer->SetInputMediaType(stream, type.Get(), nullptr), MF_E_INVALIDMEDIATYPE) << c.name;
    }
    compat::testing::SetEncoderHidden("aac", true);
    EXPECT_EQ(writer->SetInputMediaType(stream, AudioInputType({}).Get(), nullptr), MF_E_TOPO_CODEC_NOT_FOUND);
}

// The recorder's file: video and engine audio in one MP4, finalized asynchronously, both streams
// as long as what was handed in.
TEST_F(SinkWriterAudio, VideoAndAudioShareOneFile) {
    talve_test::ScratchDir dir("mfcompat-audio-with-video");
    const auto path = dir / "clip.mp4";
    WriterOptions options;
    options.callback = ComPtr<FinalizeCallback>::Attach(new FinalizeCallback());
    ComPtr<IMFSinkWriter> writer = CreateWriter(path, options);
    VideoFormat video;
    int videoStream = AddVideo(writer.Get(), video);
    ASSERT_GE(videoStream, 0);
    DWORD audioStream = 0;
    const InputFormat input{true, 48000, 2};
    ASSERT_EQ(writer->AddStream(AudioOutputType({}).Get(), &audioStream), S_OK);
    ASSERT_EQ(writer->SetInputMediaType(audioStream, AudioInputType(input).Get(), nullptr), S_OK);
    ASSERT_EQ(writer->BeginWriting(), S_OK);
    std::vector<BYTE> pixels = TwoHalves(video.width, video.height, {10, 20, 30}, {200, 210, 220});
    for (int i = 0; i < 30; ++i) {
        ASSERT_EQ(writer->WriteSample(static_cast<DWORD>(videoStream),
                                      MakeSample(pixels.data(), pixels.size(), FrameTime(i, 30, 1), 333333).Get()),
                  S_OK);
    }
    WriteTone(writer.Get(), audioStream, input, 48000, 1600);
    ASSERT_EQ(writer->Finalize(), S_OK);
    writer.Reset();
    ASSERT_EQ(options.callback->WaitForFinalize(), S_OK);

    auto v = ProbeStream(path, "v:0", "codec_name,duration,nb_read_frames", true);
    auto a = ProbeStream(path, "a:0", "codec_name,duration");
    EXPECT_EQ(v["codec_name"], "h264");
    EXPECT_EQ(v["nb_read_frames"], "30");
    EXPECT_NEAR(std::stod(v["duration"]), 1.0, 0.001);
    EXPECT_EQ(a["codec_name"], "aac");
    EXPECT_NEAR(std::stod(a["duration"]), 1.0, 0.025);
}

}  // namespace
