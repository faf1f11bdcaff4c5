// The platform layer's view of the sound server: the devices it lists under their friendly
// names, and a capture stream that hears what is played, stamps it, and ends cleanly when its
// device goes away.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "pulseaudio/pulse_client.h"
#include "support/Eventually.h"
#include "support/TestSoundServer.h"
#include "support/ToneAnalysis.h"

namespace {

using compat::pulse::CaptureStream;
using compat::pulse::Device;
using compat::pulse::Devices;
using compat::pulse::SampleFormat;

const Device* Find(const std::vector<Device>& list, const std::string& name) {
    auto found = std::find_if(list.begin(), list.end(), [&](const Device& d) { return d.name == name; });
    return found == list.end() ? nullptr : &*found;
}

// Everything a stream delivered, as floats, with the capture time of each chunk.
struct Heard {
    std::mutex mutex;
    std::vector<float> samples;
    std::vector<int64_t> chunkTimes;
    std::vector<size_t> chunkFrames;
    size_t frames() {
        std::lock_guard lock(mutex);
        return samples.size() / 2;
    }
};

CaptureStream::Sink Collect(Heard& heard, SampleFormat format) {
    return [&heard, format](const uint8_t* data, size_t bytes, int64_t captureTime, bool) {
        std::lock_guard lock(heard.mutex);
        heard.chunkTimes.push_back(captureTime);
        heard.chunkFrames.push_back(bytes / (format == SampleFormat::Float32 ? 8 : 4));
        if (format == SampleFormat::Float32) {
            const auto* values = reinterpret_cast<const float*>(data);
            heard.samples.insert(heard.samples.end(), values, values + bytes / 4);
        } else {
            const auto* values = reinterpret_cast<const int16_t*>(data);
            for (size_t i = 0; i < bytes / 2; ++i) heard.samples.push_back(values[i] / 32768.0f);
        }
    };
}

TEST(SoundDevices, ListsOutputsAndInputsByFriendlyName) {
    TALVE_REQUIRE_SOUND_SERVER();
    Devices devices;
    ASSERT_TRUE(compat::pulse::ListDevices(&devices));
    EXPECT_EQ(devices.defaultOutput, "vsink");
    EXPECT_EQ(devices.defaultInput, "vmic");
    const Device* speakers = Find(devices.outputs, "vsink");
    ASSERT_NE(speakers, nullptr);
    EXPECT_EQ(speakers->description, "Test Speakers");
    EXPECT_EQ(speakers->monitorSource, "vsink.monitor");
    EXPECT_EQ(speakers->rate, 48000u);
    EXPECT_EQ(speakers->channels, 2u);
    const Device* microphone = Find(devices.inputs, "vmic");
    ASSERT_NE(microphone, nullptr);
    EXPECT_EQ(microphone->description, "Test Microphone");
    // Monitors are reached through their outputs, never listed as inputs.
    for (const Device& input : devices.inputs) EXPECT_EQ(input.name.find(".monitor"), std::string::npos) << input.name;
}

TEST(SoundDevices, CaptureHearsTheToneInEitherFormat) {
    TALVE_REQUIRE_SOUND_SERVER();
    talve_test::PlayedTone tone("micfeed", 440.0, 0.5f);
    ASSERT_TRUE(talve_test::Eventually([&] { return tone.playing() || tone.failed(); }));
    for (SampleFormat format : {SampleFormat::Float32, SampleFormat::Int16}) {
        SCOPED_TRACE(format == SampleFormat::Float32 ? "float" : "16-bit");
        Heard heard;
        auto stream = CaptureStream::Open("vmic", format, 48000, 2, 10000, Collect(heard, format));
        ASSERT_NE(stream, nullptr);
        // Corked: nothing flows before Start.
        EXPECT_EQ(heard.frames(), 0u);
        const int64_t started = compat::pulse::NowTicks();
        ASSERT_TRUE(stream->Start());
        ASSERT_TRUE(talve_test::Eventually([&] { return heard.frames() >= 24000; }));
        ASSERT_TRUE(stream->Stop());
        std::lock_guard lock(heard.mutex);
        const auto m = talve_test::MeasureTone(heard.samples, 2, 0, 48000, 0.25f);
        ASSERT_TRUE(m.found);
        EXPECT_NEAR(m.frequency, 440.0, 0.5);
        EXPECT_NEAR(m.peak, 0.5, 0.01);
        // Chunks are stamped on the device's clock, each where the one before ended, from
        // shortly before the start on, however the server's reported latency jitters.
        for (size_t i = 1; i < heard.chunkTimes.size(); ++i) {
            const double expected = static_cast<double>(heard.chunkFrames[i - 1]) * 10000000.0 / 48000;
            EXPECT_NEAR(static_cast<double>(heard.chunkTimes[i] - heard.chunkTimes[i - 1]), expected, 1.0)
                << "chunk " << i;
        }
        EXPECT_GT(heard.chunkTimes.front(), started - 2000000);  // within 200 ms
        // Not in the future, give or take the one fragment (10 ms) the server may hold back when
        // the first chunk's time is measured.
        EXPECT_LE(heard.chunkTimes.back(), compat::pulse::NowTicks() + 100000);
    }
}

TEST(SoundDevices, StreamEndsWhenItsDeviceGoesAway) {
    TALVE_REQUIRE_SOUND_SERVER();
    const int feed = talve_test::LoadSoundModule("module-null-sink sink_name=gonefeed rate=48000 channels=2");
    ASSERT_GE(feed, 0);
    const int source = talve_test::LoadSoundModule("module-remap-source source_name=gonemic master=gonefeed.monitor");
    ASSERT_GE(source, 0);
    Heard heard;
    auto stream =
        CaptureStream::Open("gonemic", SampleFormat::Float32, 48000, 2, 10000, Collect(heard, SampleFormat::Float32));
    ASSERT_NE(stream, nullptr);
    ASSERT_TRUE(stream->Start());
    ASSERT_TRUE(talve_test::Eventually([&] { return heard.frames() >= 4800; }));
    ASSERT_TRUE(talve_test::UnloadSoundModule(source));
    EXPECT_TRUE(talve_test::Eventually([&] { return !stream->Alive(); }));
    const size_t framesAtEnd = heard.frames();
    EXPECT_FALSE(stream->Start());
    EXPECT_FALSE(stream->Stop());
    stream->Discard();
    EXPECT_EQ(heard.frames(), framesAtEnd);
    stream.reset();
    talve_test::UnloadSoundModule(feed);
    // A source that is not there is refused.
    EXPECT_EQ(
        CaptureStream::Open("gonemic", SampleFormat::Float32, 48000, 2, 10000, Collect(heard, SampleFormat::Float32)),
        nullptr);
}

}  // namespace
