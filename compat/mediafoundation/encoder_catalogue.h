// The encoders this machine's FFmpeg offers, under the media subtypes they produce. Enumeration
// and the sink writer both look encoders up here, so an encoder hidden for a test is missing
// from both.
#pragma once

#include "mediafoundation/mf_runtime.h"

struct AVCodec;

namespace compat::mf {

struct EncoderEntry {
    const GUID* category;    // MFT_CATEGORY_VIDEO_ENCODER or MFT_CATEGORY_AUDIO_ENCODER
    const GUID* majorType;   // MFMediaType_Video or MFMediaType_Audio
    const GUID* subtype;     // the compressed format it produces
    const char* ffmpegName;  // the FFmpeg encoder
    const char* hiddenName;  // the name tests hide it by
    const char16_t* friendlyName;
};

// The installed, not hidden encoder producing `subtype`, with its FFmpeg codec; null if none.
const EncoderEntry* FindEncoder(const GUID& subtype, const AVCodec** codec);

}  // namespace compat::mf
