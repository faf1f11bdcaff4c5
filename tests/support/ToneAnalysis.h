// Measuring a recorded sine against the one that was played: its frequency from the zero
// crossings, its level, and where in the recording it is present.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace talve_test {

struct ToneMeasure {
    size_t firstLoud = 0;  // first and last frame whose magnitude passes the threshold
    size_t lastLoud = 0;
    bool found = false;    // any frame passed it
    double frequency = 0;  // Hz, from the rising zero crossings between firstLoud and lastLoud
    double peak = 0;       // largest magnitude
    double rms = 0;        // root mean square between firstLoud and lastLoud
};

// One channel of interleaved samples.
ToneMeasure MeasureTone(const std::vector<float>& interleaved, uint32_t channels, uint32_t channel, double sampleRate,
                        float threshold);

}  // namespace talve_test
