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

// The largest jump, in radians, of the tone's phase from one window of `window` frames to the
// next, beyond what the frequency itself advances it. A continuous recording of a continuous
// tone stays near 0; audio lost or repeated anywhere shows as a jump (10 ms lost from a 440 Hz
// tone: about 1.9 rad). Windows where the tone is weaker than `minimumAmplitude` are skipped.
double MaxPhaseJump(const std::vector<float>& interleaved, uint32_t channels, uint32_t channel, double sampleRate,
                    double frequency, size_t window, double minimumAmplitude);

}  // namespace talve_test
