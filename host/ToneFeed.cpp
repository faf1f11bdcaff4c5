#include "ToneFeed.h"

#include <chrono>
#include <cmath>
#include <numbers>
#include <vector>

namespace standin {

ToneFeed::ToneFeed(PluginApi& pluginApi, int32_t recording) : api(pluginApi), handle(recording) {
    thread = std::thread(&ToneFeed::Run, this);
}

ToneFeed::~ToneFeed() {
    stopping.store(true);
    if (thread.joinable()) thread.join();
}

void ToneFeed::Run() {
    using Clock = std::chrono::steady_clock;
    const auto blockTime =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(double(kBlockFrames) / kSampleRate));
    const double step = 2.0 * std::numbers::pi * 440.0 / kSampleRate;
    std::vector<float> block(kBlockFrames * kChannels);
    uint64_t frame = 0;
    auto next = Clock::now();
    while (!stopping.load()) {
        for (uint32_t i = 0; i < kBlockFrames; ++i, ++frame) {
            float sample = 0.25f * static_cast<float>(std::sin(step * static_cast<double>(frame % kSampleRate)));
            for (uint32_t c = 0; c < kChannels; ++c) block[i * kChannels + c] = sample;
        }
        api.EncodeAudio(handle, block.data(), static_cast<uint32_t>(block.size()));
        framesHandedIn.fetch_add(kBlockFrames);
        next += blockTime;
        std::this_thread::sleep_until(next);
    }
}

}  // namespace standin
