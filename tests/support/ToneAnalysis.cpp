#include "ToneAnalysis.h"

#include <cmath>
#include <complex>
#include <numbers>

namespace talve_test {

ToneMeasure MeasureTone(const std::vector<float>& interleaved, uint32_t channels, uint32_t channel, double sampleRate,
                        float threshold) {
    ToneMeasure m;
    if (channels == 0 || channel >= channels) return m;
    const size_t frames = interleaved.size() / channels;
    auto at = [&](size_t frame) { return static_cast<double>(interleaved[frame * channels + channel]); };
    for (size_t i = 0; i < frames; ++i) {
        const double v = std::fabs(at(i));
        if (v > m.peak) m.peak = v;
        if (v >= threshold) {
            if (!m.found) m.firstLoud = i;
            m.lastLoud = i;
            m.found = true;
        }
    }
    if (!m.found) return m;
    double sum = 0;
    double firstCrossing = -1;
    double lastCrossing = -1;
    size_t crossings = 0;
    for (size_t i = m.firstLoud; i <= m.lastLoud; ++i) {
        sum += at(i) * at(i);
        if (i > m.firstLoud && at(i - 1) < 0 && at(i) >= 0) {
            // Where the line between the two samples meets zero.
            const double exact = static_cast<double>(i - 1) + (-at(i - 1)) / (at(i) - at(i - 1));
            if (firstCrossing < 0) firstCrossing = exact;
            lastCrossing = exact;
            ++crossings;
        }
    }
    m.rms = std::sqrt(sum / static_cast<double>(m.lastLoud - m.firstLoud + 1));
    if (crossings >= 2) m.frequency = static_cast<double>(crossings - 1) * sampleRate / (lastCrossing - firstCrossing);
    return m;
}

double MaxPhaseJump(const std::vector<float>& interleaved, uint32_t channels, uint32_t channel, double sampleRate,
                    double frequency, size_t window, double minimumAmplitude) {
    if (channels == 0 || channel >= channels || window == 0) return 0;
    const size_t frames = interleaved.size() / channels;
    const double step = 2.0 * std::numbers::pi * frequency / sampleRate;
    double worst = 0;
    bool havePrevious = false;
    double previous = 0;
    for (size_t start = 0; start + window <= frames; start += window) {
        // The tone's complex amplitude in this window, with the phase taken at the window's start.
        std::complex<double> sum = 0;
        for (size_t i = 0; i < window; ++i)
            sum += static_cast<double>(interleaved[(start + i) * channels + channel]) *
                   std::polar(1.0, -step * static_cast<double>(i));
        const double amplitude = 2.0 * std::abs(sum) / static_cast<double>(window);
        if (amplitude < minimumAmplitude) {
            havePrevious = false;
            continue;
        }
        const double phase = std::arg(sum);
        if (havePrevious) {
            double jump = phase - previous - step * static_cast<double>(window);
            jump = std::remainder(jump, 2.0 * std::numbers::pi);
            worst = std::max(worst, std::fabs(jump));
        }
        previous = phase;
        havePrevious = true;
    }
    return worst;
}

}  // namespace talve_test
