// Constants, enumerations and well-known identifiers of the media layer: attribute keys, media
// types and subtypes, transform categories. The identifiers are defined once, in mf_guids.cpp,
// with the platform's values.
#pragma once

#include "com/com_api.h"
#include "com/variant.h"

typedef uint64_t QWORD;
typedef LONGLONG MFTIME;
typedef DWORD MediaEventType;

#define MF_SDK_VERSION 0x0002
#define MF_API_VERSION 0x0070
#define MF_VERSION (MF_SDK_VERSION << 16 | MF_API_VERSION)

#define MFSTARTUP_NOSOCKET 0x1
#define MFSTARTUP_LITE (MFSTARTUP_NOSOCKET)
#define MFSTARTUP_FULL 0

// Alignment arguments are the alignment minus one (a mask of the low address bits).
#define MF_1_BYTE_ALIGNMENT 0x00000000
#define MF_2_BYTE_ALIGNMENT 0x00000001
#define MF_4_BYTE_ALIGNMENT 0x00000003
#define MF_8_BYTE_ALIGNMENT 0x00000007
#define MF_16_BYTE_ALIGNMENT 0x0000000F
#define MF_32_BYTE_ALIGNMENT 0x0000001F
#define MF_64_BYTE_ALIGNMENT 0x0000003F
#define MF_128_BYTE_ALIGNMENT 0x0000007F
#define MF_256_BYTE_ALIGNMENT 0x000000FF
#define MF_512_BYTE_ALIGNMENT 0x000001FF
#define MF_1024_BYTE_ALIGNMENT 0x000003FF
#define MF_2048_BYTE_ALIGNMENT 0x000007FF
#define MF_4096_BYTE_ALIGNMENT 0x00000FFF
#define MF_8192_BYTE_ALIGNMENT 0x00001FFF

enum MF_ATTRIBUTE_TYPE {
    MF_ATTRIBUTE_UINT32 = VT_UI4,
    MF_ATTRIBUTE_UINT64 = VT_UI8,
    MF_ATTRIBUTE_DOUBLE = VT_R8,
    MF_ATTRIBUTE_GUID = VT_CLSID,
    MF_ATTRIBUTE_STRING = VT_LPWSTR,
    MF_ATTRIBUTE_BLOB = VT_VECTOR | VT_UI1,
    MF_ATTRIBUTE_IUNKNOWN = VT_UNKNOWN,
};

enum MF_ATTRIBUTES_MATCH_TYPE {
    MF_ATTRIBUTES_MATCH_OUR_ITEMS = 0,
    MF_ATTRIBUTES_MATCH_THEIR_ITEMS = 1,
    MF_ATTRIBUTES_MATCH_ALL_ITEMS = 2,
    MF_ATTRIBUTES_MATCH_INTERSECTION = 3,
    MF_ATTRIBUTES_MATCH_SMALLER = 4,
};

#define MFMEDIASOURCE_IS_LIVE 0x00000001

#define MF_MEDIATYPE_EQUAL_MAJOR_TYPES 0x00000001
#define MF_MEDIATYPE_EQUAL_FORMAT_TYPES 0x00000002
#define MF_MEDIATYPE_EQUAL_FORMAT_DATA 0x00000004
#define MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA 0x00000008

enum MFVideoInterlaceMode {
    MFVideoInterlace_Unknown = 0,
    MFVideoInterlace_Progressive = 2,
    MFVideoInterlace_FieldInterleavedUpperFirst = 3,
    MFVideoInterlace_FieldInterleavedLowerFirst = 4,
    MFVideoInterlace_FieldSingleUpper = 5,
    MFVideoInterlace_FieldSingleLower = 6,
    MFVideoInterlace_MixedInterlaceOrProgressive = 7,
};

enum MFNominalRange {
    MFNominalRange_Unknown = 0,
    MFNominalRange_Normal = 1,
    MFNominalRange_Wide = 2,
    MFNominalRange_0_255 = 1,
    MFNominalRange_16_235 = 2,
    MFNominalRange_48_208 = 3,
    MFNominalRange_64_127 = 4,
};

enum MFVideoTransferMatrix {
    MFVideoTransferMatrix_Unknown = 0,
    MFVideoTransferMatrix_BT709 = 1,
    MFVideoTransferMatrix_BT601 = 2,
    MFVideoTransferMatrix_SMPTE240M = 3,
};

enum MFVideoPrimaries {
    MFVideoPrimaries_Unknown = 0,
    MFVideoPrimaries_reserved = 1,
    MFVideoPrimaries_BT709 = 2,
    MFVideoPrimaries_BT470_2_SysM = 3,
    MFVideoPrimaries_BT470_2_SysBG = 4,
    MFVideoPrimaries_SMPTE170M = 5,
    MFVideoPrimaries_SMPTE240M = 6,
};

enum MFVideoTransferFunction {
    MFVideoTransFunc_Unknown = 0,
    MFVideoTransFunc_10 = 1,
    MFVideoTransFunc_18 = 2,
    MFVideoTransFunc_20 = 3,
    MFVideoTransFunc_22 = 4,
    MFVideoTransFunc_709 = 5,
    MFVideoTransFunc_240M = 6,
    MFVideoTransFunc_sRGB = 7,
};

enum MFWaveFormatExConvertFlags {
    MFWaveFormatExConvertFlag_Normal = 0,
    MFWaveFormatExConvertFlag_ForceExtensible = 1,
};

struct MFT_REGISTER_TYPE_INFO {
    GUID guidMajorType;
    GUID guidSubtype;
};

enum _MFT_ENUM_FLAG {
    MFT_ENUM_FLAG_SYNCMFT = 0x00000001,
    MFT_ENUM_FLAG_ASYNCMFT = 0x00000002,
    MFT_ENUM_FLAG_HARDWARE = 0x00000004,
    MFT_ENUM_FLAG_FIELDOFUSE = 0x00000008,
    MFT_ENUM_FLAG_LOCALMFT = 0x00000010,
    MFT_ENUM_FLAG_TRANSCODE_ONLY = 0x00000020,
    MFT_ENUM_FLAG_SORTANDFILTER = 0x00000040,
    MFT_ENUM_FLAG_SORTANDFILTER_APPROVED_ONLY = 0x000000C0,
    MFT_ENUM_FLAG_SORTANDFILTER_WEB_ONLY = 0x00000140,
    MFT_ENUM_FLAG_ALL = 0x0000003F,
};
typedef enum _MFT_ENUM_FLAG MFT_ENUM_FLAG;

extern "C" {

// Major types and subtypes.
extern const GUID MFMediaType_Video;
extern const GUID MFMediaType_Audio;
extern const GUID MFVideoFormat_RGB32;
extern const GUID MFVideoFormat_ARGB32;
extern const GUID MFVideoFormat_I420;
extern const GUID MFVideoFormat_IYUV;
extern const GUID MFVideoFormat_NV12;
extern const GUID MFVideoFormat_YUY2;
extern const GUID MFVideoFormat_UYVY;
extern const GUID MFVideoFormat_H264;
extern const GUID MFVideoFormat_HEVC;
extern const GUID MFAudioFormat_PCM;
extern const GUID MFAudioFormat_Float;
extern const GUID MFAudioFormat_AAC;
extern const GUID MFAudioFormat_FLAC;

// Media type attributes.
extern const GUID MF_MT_MAJOR_TYPE;
extern const GUID MF_MT_SUBTYPE;
extern const GUID MF_MT_ALL_SAMPLES_INDEPENDENT;
extern const GUID MF_MT_FIXED_SIZE_SAMPLES;
extern const GUID MF_MT_COMPRESSED;
extern const GUID MF_MT_SAMPLE_SIZE;
extern const GUID MF_MT_USER_DATA;
extern const GUID MF_MT_DEFAULT_STRIDE;
extern const GUID MF_MT_FRAME_SIZE;
extern const GUID MF_MT_FRAME_RATE;
extern const GUID MF_MT_PIXEL_ASPECT_RATIO;
extern const GUID MF_MT_INTERLACE_MODE;
extern const GUID MF_MT_AVG_BITRATE;
extern const GUID MF_MT_MPEG2_PROFILE;
extern const GUID MF_MT_MPEG2_LEVEL;
extern const GUID MF_MT_MPEG_SEQUENCE_HEADER;
extern const GUID MF_MT_MAX_KEYFRAME_SPACING;
extern const GUID MF_MT_VIDEO_NOMINAL_RANGE;
extern const GUID MF_MT_YUV_MATRIX;
extern const GUID MF_MT_VIDEO_PRIMARIES;
extern const GUID MF_MT_TRANSFER_FUNCTION;
extern const GUID MF_MT_AUDIO_NUM_CHANNELS;
extern const GUID MF_MT_AUDIO_SAMPLES_PER_SECOND;
extern const GUID MF_MT_AUDIO_BITS_PER_SAMPLE;
extern const GUID MF_MT_AUDIO_VALID_BITS_PER_SAMPLE;
extern const GUID MF_MT_AUDIO_AVG_BYTES_PER_SECOND;
extern const GUID MF_MT_AUDIO_BLOCK_ALIGNMENT;
extern const GUID MF_MT_AUDIO_CHANNEL_MASK;
extern const GUID MF_MT_AUDIO_PREFER_WAVEFORMATEX;
extern const GUID MF_MT_AAC_PAYLOAD_TYPE;
extern const GUID MF_MT_AAC_AUDIO_PROFILE_LEVEL_INDICATION;

// Sample attributes.
extern const GUID MFSampleExtension_CleanPoint;
extern const GUID MFSampleExtension_Discontinuity;

// Transform enumeration.
extern const GUID MFT_CATEGORY_VIDEO_ENCODER;
extern const GUID MFT_CATEGORY_AUDIO_ENCODER;
extern const GUID MFT_CATEGORY_VIDEO_DECODER;
extern const GUID MFT_CATEGORY_AUDIO_DECODER;
extern const GUID MFT_FRIENDLY_NAME_Attribute;
extern const GUID MFT_TRANSFORM_CLSID_Attribute;
extern const GUID MFT_INPUT_TYPES_Attributes;
extern const GUID MFT_OUTPUT_TYPES_Attributes;
extern const GUID MFT_ENUM_HARDWARE_URL_Attribute;
extern const GUID MFT_CODEC_MERIT_Attribute;

// Sink writer and source reader configuration.
extern const GUID MF_SINK_WRITER_ASYNC_CALLBACK;
extern const GUID MF_SINK_WRITER_DISABLE_THROTTLING;
extern const GUID MF_READWRITE_ENABLE_HARDWARE_TRANSFORMS;
extern const GUID MF_READWRITE_DISABLE_CONVERTERS;
extern const GUID MF_TRANSCODE_CONTAINERTYPE;
extern const GUID MFTranscodeContainerType_MPEG4;
extern const GUID MFTranscodeContainerType_FMPEG4;
extern const GUID MF_LOW_LATENCY;
extern const GUID MF_SOURCE_READER_ASYNC_CALLBACK;
extern const GUID MF_SOURCE_READER_DISCONNECT_MEDIASOURCE_ON_SHUTDOWN;

// Capture devices.
extern const GUID MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE;
extern const GUID MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_AUDCAP_GUID;
extern const GUID MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID;
extern const GUID MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME;
extern const GUID MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_AUDCAP_ENDPOINT_ID;

// Interface identifiers.
extern const IID IID_IMFAttributes;
extern const IID IID_IMFMediaType;
extern const IID IID_IMFSample;
extern const IID IID_IMFMediaBuffer;
extern const IID IID_IMFActivate;
extern const IID IID_IMFMediaEvent;
extern const IID IID_IMFMediaEventGenerator;
extern const IID IID_IMFMediaSource;
extern const IID IID_IMFTransform;
extern const IID IID_IMFSinkWriter;
extern const IID IID_IMFSinkWriterCallback;
extern const IID IID_IMFSourceReader;
extern const IID IID_IMFSourceReaderCallback;

}  // extern "C"
