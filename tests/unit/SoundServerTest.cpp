// The test sound server's devices do what the recording tests rely on: what is played into an
// output reaches the input that listens to it, unchanged, at the device's pace.
#include <gtest/gtest.h>

#include <pulse/simple.h>

#include <vector>

#include "support/TestSoundServer.h"
#include "support/ToneAnalysis.h"
#include "support/Eventually.h"

namespace {

std::vector<float> Record(const char* source, uint32_t frames) {
    const pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32LE, 48000, 2};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(20000, &sampleFormat));
    int error = 0;
    pa_simple* stream =
        pa_simple_new(nullptr, "talve-test", PA_STREAM_RECORD, source, "probe", &sampleFormat, nullptr, &attr, &error);
    if (stream == nullptr) return {};
    std::vector<float> samples(static_cast<size_t>(frames) * 2);
    if (pa_simple_read(stream, samples.data(), samples.size() * sizeof(float), &error) < 0) samples.clear();
    pa_simple_free(stream);
    return samples;
}

TEST(SoundServer, WhatIsPlayedIsHeard) {
    TALVE_REQUIRE_SOUND_SERVER();
    struct Route {
        const char* sink;
        const char* source;
    };
    for (const Route& route : {Route{"vsink", "vsink.monitor"}, Route{"micfeed", "vmic"}}) {
        SCOPED_TRACE(route.source);
        talve_test::PlayedTone tone(route.sink, 440.0, 0.5f);
        ASSERT_TRUE(talve_test::Eventually([&] { return tone.playing() || tone.failed(); }));
        ASSERT_FALSE(tone.failed());
        const std::vector<float> heard = Record(route.source, 24000);
        ASSERT_FALSE(heard.empty());
        for (uint32_t channel = 0; channel < 2; ++channel) {
            const auto m = talve_test::MeasureTone(heard, 2, channel, 48000, 0.25f);
            ASSERT_TRUE(m.found) << "channel " << channel;
            EXPECT_NEAR(m.frequency, 440.0, 0.5) << "channel " << channel;
            EXPECT_NEAR(m.peak, 0.5, 0.01) << "channel " << channel;
        }
    }
}

}  // namespace
