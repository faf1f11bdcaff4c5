// What the audio endpoints share inside the platform layer: an endpoint's description as the
// sound server gave it, and the audio client made for one.
#pragma once

#include <string>

#include "coreaudio/coreaudio_api.h"

namespace compat::coreaudio {

struct Endpoint {
    EDataFlow flow = eRender;
    std::string deviceName;     // the server's name of the sink or source
    std::string monitorSource;  // outputs: the source that hears what they play
    std::string friendlyName;
    uint32_t rate = 48000;
    uint32_t channels = 2;
    std::u16string id;
};

// An audio client for the endpoint, with one reference.
IAudioClient* NewAudioClient(const Endpoint& endpoint);

}  // namespace compat::coreaudio
