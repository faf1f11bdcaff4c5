// DirectShow recording on the platform's own DirectShow and Video for Windows. Whether a codec
// can record what the push source delivers comes from asking the codec itself (ICCompressQuery on
// a bottom-up 32-bit frame, or on the 24-bit frame the colour converter makes), not from the
// plug-in. A codec that takes one records an AVI file whose index holds every frame; one that
// takes neither (under wine every codec: its Cinepak, RLE and Video 1 codecs only decompress)
// must be refused cleanly, leaving no file behind, after the plug-in has built what it could of
// the graph with the platform's graph builder, capture graph builder, AVI Mux and File Writer.
#include <windows.h>

#include <vfw.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Scene.h"
#include "plugin/Exports.h"
#include "support/Eventually.h"
#include "support/PluginLoader.h"
#include "support/TestSupport.h"

namespace {

constexpr int32_t kWidth = 160, kHeight = 120;
constexpr uint32_t kFrames = 10;

// Whether the platform's codec of this four-character code compresses a bottom-up RGB frame of
// 32 or 24 bits.
bool CodecTakesRgb(DWORD handler) {
    HMODULE vfw = LoadLibraryW(L"msvfw32.dll");
    if (!vfw) return false;
    auto open = reinterpret_cast<decltype(&ICOpen)>(reinterpret_cast<void*>(GetProcAddress(vfw, "ICOpen")));
    auto send =
        reinterpret_cast<decltype(&ICSendMessage)>(reinterpret_cast<void*>(GetProcAddress(vfw, "ICSendMessage")));
    auto close = reinterpret_cast<decltype(&ICClose)>(reinterpret_cast<void*>(GetProcAddress(vfw, "ICClose")));
    if (!open || !send || !close) return false;
    HIC codec = open(ICTYPE_VIDEO, handler, ICMODE_COMPRESS);
    if (!codec) return false;
    bool takes = false;
    for (WORD bits : {WORD{32}, WORD{24}}) {
        BITMAPINFOHEADER in{};
        in.biSize = sizeof in;
        in.biWidth = kWidth;
        in.biHeight = kHeight;
        in.biPlanes = 1;
        in.biBitCount = bits;
        in.biCompression = BI_RGB;
        in.biSizeImage = static_cast<DWORD>(kWidth * kHeight * bits / 8);
        takes = takes || send(codec, ICM_COMPRESS_QUERY, reinterpret_cast<DWORD_PTR>(&in), 0) == ICERR_OK;
    }
    close(codec);
    return takes;
}

// The four-character code of a catalogue entry's codec, as the platform lists the codecs: the
// entry's name is the codec's description.
DWORD HandlerNamed(const std::wstring& name) {
    HMODULE vfw = LoadLibraryW(L"msvfw32.dll");
    if (!vfw) return 0;
    auto info = reinterpret_cast<decltype(&ICInfo)>(reinterpret_cast<void*>(GetProcAddress(vfw, "ICInfo")));
    auto open = reinterpret_cast<decltype(&ICOpen)>(reinterpret_cast<void*>(GetProcAddress(vfw, "ICOpen")));
    auto getInfo = reinterpret_cast<decltype(&ICGetInfo)>(reinterpret_cast<void*>(GetProcAddress(vfw, "ICGetInfo")));
    auto close = reinterpret_cast<decltype(&ICClose)>(reinterpret_cast<void*>(GetProcAddress(vfw, "ICClose")));
    if (!info || !open || !getInfo || !close) return 0;
    ICINFO listed{};
    listed.dwSize = sizeof listed;
    for (DWORD i = 0; info(ICTYPE_VIDEO, i, &listed); ++i) {
        HIC codec = open(ICTYPE_VIDEO, listed.fccHandler, ICMODE_QUERY);
        if (!codec) continue;
        ICINFO described{};
        described.dwSize = sizeof described;
        getInfo(codec, &described, sizeof described);
        close(codec);
        if (name == described.szDescription || name == described.szName) return listed.fccHandler;
    }
    return 0;
}

// Video chunks ("00dc" or "00db") the legacy index lists.
size_t IndexedFrames(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t idx1 = bytes.rfind("idx1");
    if (idx1 == std::string::npos || idx1 + 8 > bytes.size()) return 0;
    uint32_t size = 0;
    std::memcpy(&size, bytes.data() + idx1 + 4, 4);
    size_t frames = 0;
    for (size_t at = idx1 + 8; at + 16 <= bytes.size() && at + 16 <= idx1 + 8 + size; at += 16)
        if (bytes.compare(at, 4, "00dc") == 0 || bytes.compare(at, 4, "00db") == 0) ++frames;
    return frames;
}

TEST(WindowsDirectShow, EachCodecRecordsWhatItTakesAndIsRefusedCleanlyOtherwise) {
    ASSERT_TRUE(TALVE_CALL(TALVE_Init)());
    const int32_t count = TALVE_CALL(TALVE_GetVideoCodecCount)();
    size_t tried = 0;
    for (int32_t codec = 0; codec < count; ++codec) {
        if (TALVE_CALL(TALVE_GetVideoCodecMediaApi)(codec) != 2) continue;
        std::array<wchar_t, 128> name{};
        ASSERT_TRUE(TALVE_CALL(TALVE_GetVideoCodecName)(codec, name.data(), 128));
        const DWORD handler = HandlerNamed(name.data());
        if (handler == 0) continue;  // a DirectShow filter, not a Video for Windows codec
        ++tried;
        const bool takesRgb = CodecTakesRgb(handler);
        SCOPED_TRACE(std::string(name.begin(), std::find(name.begin(), name.end(), L'\0')) +
                     (takesRgb ? ": takes RGB" : ": takes no RGB"));
        talve_test::ScratchDir dir("windows-directshow-" + std::to_string(codec));
        const std::filesystem::path file = dir.path() / L"clip.avi";
        const int32_t handle =
            TALVE_CALL(TALVE_CreateRecorderVideo)(talve_test::WidePath(file).c_str(), kWidth, kHeight, 30.0f, 0, false,
                                                  true, codec, 0, 48000, 2, 0, -1, false);
        if (!takesRgb) {
            EXPECT_EQ(handle, -1);
            EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
            continue;
        }
        ASSERT_GE(handle, 0);
        ASSERT_TRUE(TALVE_CALL(TALVE_Start)(handle));
        for (uint32_t n = 0; n < kFrames; ++n) {
            ASSERT_TRUE(talve_test::Eventually([&] { return TALVE_CALL(TALVE_IsNewFrameDue)(handle); }));
            auto frame = standin::RenderScene(kWidth, kHeight, n, {.order = standin::PixelOrder::Bgra});
            TALVE_CALL(TALVE_EncodeFrame)(handle, frame.data());
        }
        TALVE_CALL(TALVE_Stop)(handle, false);
        EXPECT_TRUE(TALVE_CALL(TALVE_IsFileWritingComplete)(handle));
        TALVE_CALL(TALVE_FreeRecorder)(handle);
        EXPECT_EQ(IndexedFrames(file), kFrames);
    }
    TALVE_CALL(TALVE_Deinit)();
    if (tried == 0) GTEST_SKIP() << "the platform lists no Video for Windows codec";
}

}  // namespace
