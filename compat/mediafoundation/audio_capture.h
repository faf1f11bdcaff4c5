// The audio capture devices of the media layer: the sound server's inputs, each a live media
// source that a source reader reads through a capture stream of its own.
#pragma once

#include <string>

#include "mediafoundation/mf_runtime.h"

namespace compat::mf {

// What a source reader needs of an audio capture source; reached by QueryInterface with
// IID_AudioCaptureSource, which only this layer's sources answer.
struct AudioCaptureSource : public IMFMediaSource {
    virtual const std::string& DeviceName() const = 0;
    virtual uint32_t NativeRate() const = 0;
    virtual uint32_t NativeChannels() const = 0;
    virtual bool IsShutDown() const = 0;

protected:
    ~AudioCaptureSource() = default;
};

extern const IID IID_AudioCaptureSource;

// The endpoint identifier the audio endpoints give the same input.
std::u16string CaptureEndpointId(const std::string& deviceName);

}  // namespace compat::mf
