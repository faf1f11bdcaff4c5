// The image-sequence recorder on Windows, into a folder whose name only UTF-16 can carry: the
// scripting layer hands the path in as UTF-16 and every writer (fast PNG, plain PNG, JPEG) must put
// its files exactly there, not under a name mangled through the ANSI code page. The files are
// found by their wide names and decoded by ffmpeg, as on Linux.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Scene.h"
#include "plugin/Exports.h"
#include "support/DecodedImages.h"
#include "support/Eventually.h"
#include "support/PluginLoader.h"
#include "support/TestSupport.h"
#include "support/WatermarkReader.h"

using Kestrion::Tamsel::ImageOptions;

namespace {

constexpr uint32_t kPng = 0, kJpeg = 1;
constexpr uint32_t kWidth = 64, kHeight = 48, kFrames = 3;

TEST(WindowsImagePaths, EveryWriterPutsItsFilesUnderTheWideName) {
    struct Case {
        const char* writer;
        float quality;
        uint32_t format;
        const wchar_t* pattern;
        const wchar_t* firstFile;
    };
    const Case cases[] = {
        {"fast PNG", 0.85f, kPng, L"bild_%02d.png", L"bild_00.png"},
        {"plain PNG", 0.0f, kPng, L"bild_%02d.png", L"bild_00.png"},
        {"JPEG", 0.9f, kJpeg, L"bild_%02d.jpg", L"bild_00.jpg"},
    };
    talve_test::ScratchDir scratch("windows-image-paths");
    // Latin, CJK, and a character outside the Basic Multilingual Plane (a surrogate pair).
    const std::filesystem::path folder = scratch.path() / L"Aufnahme \u00e9\u00df \u6f22\u5b57 \U0001F3A5";
    ASSERT_TRUE(TALVE_CALL(TALVE_Init)());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.writer);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        ImageOptions options;
        options.quality = c.quality;
        const int32_t handle =
            TALVE_CALL(TALVE_CreateRecorderImages)(talve_test::WidePath(folder / c.pattern).c_str(), kWidth, kHeight,
                                                   30.0f, false, 0, 0, false, 0, &options, c.format);
        ASSERT_GE(handle, 0);
        ASSERT_TRUE(TALVE_CALL(TALVE_Start)(handle));
        for (uint32_t k = 0; k < kFrames; ++k) {
            ASSERT_TRUE(talve_test::Eventually([&] { return TALVE_CALL(TALVE_IsNewFrameDue)(handle); }));
            const auto frame = standin::RenderScene(kWidth, kHeight, k);
            TALVE_CALL(TALVE_EncodeFrame)(handle, frame.data());
        }
        TALVE_CALL(TALVE_Stop)(handle, false);
        ASSERT_TRUE(talve_test::Eventually([&] { return TALVE_CALL(TALVE_IsFileWritingComplete)(handle); }));
        EXPECT_EQ(TALVE_CALL(TALVE_GetNumEncodedFrames)(handle), kFrames);
        TALVE_CALL(TALVE_FreeRecorder)(handle);

        std::vector<std::wstring> written;
        for (const auto& entry : std::filesystem::directory_iterator(scratch.path()))
            for (const auto& file : std::filesystem::directory_iterator(entry.path()))
                written.push_back(entry.path().filename().wstring() + L"/" + file.path().filename().wstring());
        EXPECT_EQ(written.size(), kFrames);
        EXPECT_TRUE(std::filesystem::exists(folder / c.firstFile));

        const auto decoded = talve_test::DecodeImageSequence(folder / c.pattern, 0, "rgb24");
        EXPECT_EQ(talve_test::ReadWatermarks(decoded, kWidth, kHeight, 3), talve_test::Sequence(0, kFrames));
    }
    TALVE_CALL(TALVE_Deinit)();
}

}  // namespace
