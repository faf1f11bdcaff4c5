// Installable video compressors over FFmpeg's intra-frame encoders, each under its standard
// four-character code: Motion JPEG, and the lossless FFV1 (whose first version needs no codec
// data beside the bitmap header). They take bottom-up 24-bit or 32-bit RGB, as the platform's
// compressors usually do.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "vfw/vfw_api.h"

namespace {

struct CodecInfo {
    DWORD fourCC;
    const char16_t* name;
    const char16_t* description;
    AVCodecID codec;
    AVPixelFormat pixelFormat;
    WORD outputBits;
};

const CodecInfo kCodecs[] = {
    {mmioFOURCC('M', 'J', 'P', 'G'), u"MJPEG", u"Motion JPEG Compressor", AV_CODEC_ID_MJPEG, AV_PIX_FMT_YUVJ420P, 24},
    {mmioFOURCC('F', 'F', 'V', '1'), u"FFV1", u"FFV1 Lossless Compressor", AV_CODEC_ID_FFV1, AV_PIX_FMT_BGRA, 32},
};

// Four-character codes compare without case, as the platform looks handlers up.
DWORD Lower(DWORD code) {
    DWORD out = 0;
    for (int i = 0; i < 4; ++i)
        out |= static_cast<DWORD>(std::tolower(static_cast<int>((code >> (8 * i)) & 0xFF))) << (8 * i);
    return out;
}

const CodecInfo* FindCodec(DWORD handler) {
    for (const auto& codec : kCodecs)
        if (Lower(codec.fourCC) == Lower(handler) && avcodec_find_encoder(codec.codec)) return &codec;
    return nullptr;
}

// The codecs this machine's FFmpeg can encode, in table order.
std::vector<const CodecInfo*> Available() {
    std::vector<const CodecInfo*> codecs;
    for (const auto& codec : kCodecs)
        if (avcodec_find_encoder(codec.codec)) codecs.push_back(&codec);
    return codecs;
}

void FillInfo(const CodecInfo& codec, ICINFO* info) {
    std::memset(info, 0, sizeof *info);
    info->dwSize = sizeof *info;
    info->fccType = ICTYPE_VIDEO;
    info->fccHandler = codec.fourCC;
    info->dwFlags = 0;
    info->dwVersion = 1;
    info->dwVersionICM = 0x0104;
    std::u16string_view name(codec.name), description(codec.description), driver(u"talve-platform");
    std::copy_n(name.begin(), std::min<size_t>(name.size(), 15), info->szName);
    std::copy_n(description.begin(), std::min<size_t>(description.size(), 127), info->szDescription);
    std::copy_n(driver.begin(), std::min<size_t>(driver.size(), 127), info->szDriver);
}

bool AcceptsInput(const BITMAPINFOHEADER* in) {
    return in && in->biCompression == BI_RGB && (in->biBitCount == 32 || in->biBitCount == 24) && in->biWidth > 0 &&
           in->biHeight > 0 && in->biWidth <= 32768 && in->biHeight <= 32768;
}

class Compressor {
public:
    explicit Compressor(const CodecInfo& codec) : codec_(codec) {}
    ~Compressor() { End(); }

    LRESULT Query(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) const {
        if (!AcceptsInput(in)) return ICERR_BADFORMAT;
        if (out && (out->biCompression != codec_.fourCC || out->biWidth != in->biWidth ||
                    std::abs(out->biHeight) != in->biHeight))
            return ICERR_BADFORMAT;
        return ICERR_OK;
    }

    LRESULT GetFormat(const BITMAPINFOHEADER* in, BITMAPINFOHEADER* out) const {
        if (out == nullptr) return sizeof(BITMAPINFOHEADER);
        if (!AcceptsInput(in)) return ICERR_BADFORMAT;
        std::memset(out, 0, sizeof *out);
        out->biSize = sizeof *out;
        out->biWidth = in->biWidth;
        out->biHeight = in->biHeight;
        out->biPlanes = 1;
        out->biBitCount = codec_.outputBits;
        out->biCompression = codec_.fourCC;
        out->biSizeImage = MaxSize(in);
        return ICERR_OK;
    }

    // Room for the largest frame: lossless coding of noise can exceed the raw size a little.
    static DWORD MaxSize(const BITMAPINFOHEADER* in) {
        if (!AcceptsInput(in)) return 0;
        const uint64_t pixels = static_cast<uint64_t>(in->biWidth) * static_cast<uint64_t>(in->biHeight);
        return static_cast<DWORD>(pixels * 5 + 65536);
    }

    LRESULT Begin(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) {
        if (Query(in, out) != ICERR_OK) return ICERR_BADFORMAT;
        End();
        const AVCodec* encoder = avcodec_find_encoder(codec_.codec);
        if (encoder == nullptr) return ICERR_INTERNAL;
        context_ = avcodec_alloc_context3(encoder);
        if (context_ == nullptr) return ICERR_MEMORY;
        context_->width = in->biWidth;
        context_->height = in->biHeight;
        context_->pix_fmt = codec_.pixelFormat;
        context_->time_base = AVRational{1, 30};
        context_->thread_count = 1;
        // FFV1's first version keeps everything a decoder needs in each frame; left to itself, the
        // encoder picks a later one for large pictures, whose codec data a bitmap header cannot carry.
        // Every frame a key frame, as the caller asks of these compressors, so a player can
        // start at any frame (the codec's default carries its coding state over a dozen frames).
        if (codec_.codec == AV_CODEC_ID_FFV1) {
            context_->level = 1;
            context_->gop_size = 1;
        }
        if (codec_.codec == AV_CODEC_ID_MJPEG) {
            // Fixed high quality, as a configured compressor would run.
            context_->flags |= AV_CODEC_FLAG_QSCALE;
            context_->global_quality = FF_QP2LAMBDA * 3;
            context_->color_range = AVCOL_RANGE_JPEG;
        }
        if (avcodec_open2(context_, encoder, nullptr) < 0) {
            End();
            return ICERR_BADFORMAT;
        }
        inputFormat_ = in->biBitCount == 32 ? AV_PIX_FMT_BGRA : AV_PIX_FMT_BGR24;
        inputStride_ = (in->biWidth * in->biBitCount / 8 + 3) & ~3;
        scaler_ = sws_getContext(in->biWidth, in->biHeight, inputFormat_, in->biWidth, in->biHeight, codec_.pixelFormat,
                                 SWS_BICUBIC, nullptr, nullptr, nullptr);
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        if (!scaler_ || !frame_ || !packet_) {
            End();
            return ICERR_MEMORY;
        }
        frame_->format = codec_.pixelFormat;
        frame_->width = in->biWidth;
        frame_->height = in->biHeight;
        if (av_frame_get_buffer(frame_, 32) < 0) {
            End();
            return ICERR_MEMORY;
        }
        return ICERR_OK;
    }

    LRESULT Compress(const ICCOMPRESS& job) {
        if (context_ == nullptr) return ICERR_ERROR;
        if (job.lpbiInput == nullptr || job.lpInput == nullptr || job.lpbiOutput == nullptr || job.lpOutput == nullptr)
            return ICERR_BADPARAM;
        if (job.lpbiInput->biWidth != context_->width || job.lpbiInput->biHeight != context_->height)
            return ICERR_BADFORMAT;
        if (av_frame_make_writable(frame_) < 0) return ICERR_MEMORY;
        // Bottom-up rows: the picture's top row is the last in memory.
        const auto* bits = static_cast<const uint8_t*>(job.lpInput);
        const uint8_t* rows[1] = {bits + static_cast<size_t>(inputStride_) * (context_->height - 1)};
        const int strides[1] = {-inputStride_};
        sws_scale(scaler_, rows, strides, 0, context_->height, frame_->data, frame_->linesize);
        frame_->pts = job.lFrameNum;
        if (avcodec_send_frame(context_, frame_) < 0) return ICERR_ERROR;
        int got = avcodec_receive_packet(context_, packet_);
        if (got < 0) return ICERR_ERROR;
        const DWORD room = job.lpbiOutput->biSizeImage;
        const bool fits = static_cast<DWORD>(packet_->size) <= room;
        if (fits) {
            std::memcpy(job.lpOutput, packet_->data, static_cast<size_t>(packet_->size));
            job.lpbiOutput->biSizeImage = static_cast<DWORD>(packet_->size);
            if (job.lpdwFlags) *job.lpdwFlags = (packet_->flags & AV_PKT_FLAG_KEY) ? AVIIF_KEYFRAME : 0;
            if (job.lpckid) *job.lpckid = mmioFOURCC('0', '0', 'd', 'c');
        }
        av_packet_unref(packet_);
        return fits ? ICERR_OK : ICERR_MEMORY;
    }

    LRESULT End() {
        avcodec_free_context(&context_);
        sws_freeContext(scaler_);
        scaler_ = nullptr;
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        return ICERR_OK;
    }

    const CodecInfo& Codec() const { return codec_; }

private:
    const CodecInfo& codec_;
    AVCodecContext* context_ = nullptr;
    SwsContext* scaler_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVPixelFormat inputFormat_ = AV_PIX_FMT_NONE;
    int inputStride_ = 0;
};

// Open handles; anything else passed as a handle is refused instead of followed.
struct HandleTable {
    std::mutex mutex;
    std::set<Compressor*> live;
};
HandleTable& Handles() {
    static HandleTable table;
    return table;
}

Compressor* Lookup(HIC hic) {
    auto& table = Handles();
    std::lock_guard lock(table.mutex);
    auto* compressor = reinterpret_cast<Compressor*>(hic);
    return table.live.count(compressor) ? compressor : nullptr;
}

}  // namespace

extern "C" {

BOOL WINAPI ICInfo(DWORD fccType, DWORD fccHandler, ICINFO* lpicinfo) {
    if (lpicinfo == nullptr) return FALSE;
    if (fccType != 0 && Lower(fccType) != Lower(ICTYPE_VIDEO)) return FALSE;
    const auto codecs = Available();
    // Small handlers are positions in the list, as callers enumerate with 0, 1, 2, ...
    if (fccHandler < 256) {
        if (fccHandler >= codecs.size()) return FALSE;
        FillInfo(*codecs[fccHandler], lpicinfo);
        return TRUE;
    }
    const CodecInfo* codec = FindCodec(fccHandler);
    if (codec == nullptr) return FALSE;
    FillInfo(*codec, lpicinfo);
    return TRUE;
}

HIC WINAPI ICOpen(DWORD fccType, DWORD fccHandler, UINT wMode) {
    if (fccType != 0 && Lower(fccType) != Lower(ICTYPE_VIDEO)) return nullptr;
    if (wMode != ICMODE_COMPRESS && wMode != ICMODE_QUERY && wMode != ICMODE_FASTCOMPRESS) return nullptr;
    const CodecInfo* codec = FindCodec(fccHandler);
    if (codec == nullptr) return nullptr;
    auto* compressor = new (std::nothrow) Compressor(*codec);
    if (compressor == nullptr) return nullptr;
    auto& table = Handles();
    std::lock_guard lock(table.mutex);
    table.live.insert(compressor);
    return reinterpret_cast<HIC>(compressor);
}

LRESULT WINAPI ICClose(HIC hic) {
    auto& table = Handles();
    Compressor* compressor = nullptr;
    {
        std::lock_guard lock(table.mutex);
        auto found = table.live.find(reinterpret_cast<Compressor*>(hic));
        if (found == table.live.end()) return ICERR_BADHANDLE;
        compressor = *found;
        table.live.erase(found);
    }
    delete compressor;
    return ICERR_OK;
}

LRESULT WINAPI ICSendMessage(HIC hic, UINT msg, DWORD_PTR dw1, DWORD_PTR dw2) {
    Compressor* compressor = Lookup(hic);
    if (compressor == nullptr) return ICERR_BADHANDLE;
    auto* in = reinterpret_cast<const BITMAPINFOHEADER*>(dw1);
    auto* out = reinterpret_cast<BITMAPINFOHEADER*>(dw2);
    switch (msg) {
        case ICM_GETINFO: {
            auto* info = reinterpret_cast<ICINFO*>(dw1);
            if (info == nullptr || dw2 < sizeof(ICINFO)) return 0;
            FillInfo(compressor->Codec(), info);
            return sizeof(ICINFO);
        }
        case ICM_CONFIGURE:
        case ICM_ABOUT:
            // These compressors have no dialog, whether asked or told to show one.
            return ICERR_UNSUPPORTED;
        case ICM_GETSTATE: return 0;
        case ICM_SETSTATE: return 0;
        case ICM_COMPRESS_QUERY: return compressor->Query(in, out);
        case ICM_COMPRESS_GET_FORMAT: return compressor->GetFormat(in, out);
        case ICM_COMPRESS_GET_SIZE: return static_cast<LRESULT>(Compressor::MaxSize(in));
        case ICM_COMPRESS_BEGIN: return compressor->Begin(in, out);
        case ICM_COMPRESS: {
            auto* job = reinterpret_cast<const ICCOMPRESS*>(dw1);
            if (job == nullptr || dw2 < sizeof(ICCOMPRESS)) return ICERR_BADPARAM;
            return compressor->Compress(*job);
        }
        case ICM_COMPRESS_END: return compressor->End();
        default: return ICERR_UNSUPPORTED;
    }
}

LRESULT WINAPI ICGetInfo(HIC hic, ICINFO* picinfo, DWORD cb) {
    return ICSendMessage(hic, ICM_GETINFO, reinterpret_cast<DWORD_PTR>(picinfo), cb);
}

DWORD WINAPI ICCompress(HIC hic, DWORD dwFlags, LPBITMAPINFOHEADER lpbiOutput, LPVOID lpData,
                        LPBITMAPINFOHEADER lpbiInput, LPVOID lpBits, LPDWORD lpckid, LPDWORD lpdwFlags, LONG lFrameNum,
                        DWORD dwFrameSize, DWORD dwQuality, LPBITMAPINFOHEADER lpbiPrev, LPVOID lpPrev) {
    ICCOMPRESS job{dwFlags,   lpbiOutput, lpData,      lpbiInput, lpBits,   lpckid,
                   lpdwFlags, lFrameNum,  dwFrameSize, dwQuality, lpbiPrev, lpPrev};
    return static_cast<DWORD>(ICSendMessage(hic, ICM_COMPRESS, reinterpret_cast<DWORD_PTR>(&job), sizeof job));
}

}  // extern "C"
