// The classic audio format record, shared by the media layer and the audio endpoints.
#pragma once

#include "win32/win32_api.h"

#ifndef COMPAT_WAVEFORMATEX_DEFINED
#define COMPAT_WAVEFORMATEX_DEFINED

#define WAVE_FORMAT_PCM 0x0001
#define WAVE_FORMAT_IEEE_FLOAT 0x0003
#define WAVE_FORMAT_MPEG_HEAAC 0x1610
#define WAVE_FORMAT_FLAC 0xF1AC
#define WAVE_FORMAT_EXTENSIBLE 0xFFFE

// Packed as on the platform: 18 bytes, the extra bytes (cbSize of them) follow directly.
#pragma pack(push, 1)
struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
};
#pragma pack(pop)
typedef WAVEFORMATEX* PWAVEFORMATEX;
typedef WAVEFORMATEX* LPWAVEFORMATEX;
static_assert(sizeof(WAVEFORMATEX) == 18);

#endif

#ifndef COMPAT_WAVEFORMATEXTENSIBLE_DEFINED
#define COMPAT_WAVEFORMATEXTENSIBLE_DEFINED

#include "com/com_api.h"

// The extended record for more than two channels or more than 16 bits: the format proper is
// the SubFormat GUID; wFormatTag is WAVE_FORMAT_EXTENSIBLE and cbSize 22.
#pragma pack(push, 1)
struct WAVEFORMATEXTENSIBLE {
    WAVEFORMATEX Format;
    union {
        WORD wValidBitsPerSample;
        WORD wSamplesPerBlock;
        WORD wReserved;
    } Samples;
    DWORD dwChannelMask;
    GUID SubFormat;
};
#pragma pack(pop)
typedef WAVEFORMATEXTENSIBLE* PWAVEFORMATEXTENSIBLE;
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40);

#endif
