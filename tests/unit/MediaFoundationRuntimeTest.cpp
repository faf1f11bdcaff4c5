// Media Foundation start-up and encoder discovery against the platform layer's media pipeline,
// with the platform made to misbehave as a real machine can: a library missing, an older system,
// an encoder not installed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/CodecCatalogue.h"
#include "plugin/Exports.h"
#include "recording/mediafoundation/MediaFoundationRuntime.h"
#include "support/TestSupport.h"
#include "testing.h"

namespace {

using namespace Kestrion::Tamsel;

// The Media Foundation entries; DirectShow entries follow them and are not these tests' business.
std::vector<std::string> Names(const CatalogueList& list) {
    std::vector<std::string> names;
    for (const auto& entry : list)
        if (entry->descriptor == nullptr) names.emplace_back(entry->name.begin(), entry->name.end());
    return names;
}

class MediaFoundationRuntime : public ::testing::Test {
protected:
    void TearDown() override {
        TALVE_Deinit();
        ShutdownMediaFoundation();
        compat::testing::ResetAll();
    }
};

// Without either library the plug-in still initialises; it offers nothing and records nothing,
// and it starts normally once the library is back.
TEST_F(MediaFoundationRuntime, AMissingLibraryLeavesTheRuntimeStoppedAndTheCatalogueEmpty) {
    talve_test::ScratchDir dir("mf-missing-module");
    const WideString path = talve_test::WidePath(dir / "clip.mp4");
    for (const char* module : {"mfplat.dll", "mfreadwrite.dll"}) {
        compat::testing::SetModuleMissing(module, true);
        EXPECT_FALSE(StartMediaFoundation()) << module;
        ASSERT_TRUE(TALVE_Init()) << module;
        EXPECT_FALSE(IsMediaFoundationStarted()) << module;
        EXPECT_TRUE(Names(Catalogue().videoCodecs).empty()) << module;
        EXPECT_TRUE(Names(Catalogue().audioCodecs).empty()) << module;
        // No Media Foundation entry to choose: past the DirectShow ones there is nothing.
        EXPECT_EQ(TALVE_CreateRecorderVideo(path.c_str(), 320, 240, 30.0f, 0, false, false, TALVE_GetVideoCodecCount(),
                                            0, 0, 0, 0, 0, false),
                  -1)
            << module;
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << module;
        TALVE_Deinit();
        compat::testing::SetModuleMissing(module, false);
    }
    ASSERT_TRUE(TALVE_Init());
    EXPECT_TRUE(IsMediaFoundationStarted());
    EXPECT_EQ(Names(Catalogue().videoCodecs), (std::vector<std::string>{"H264", "HEVC"}));
}

TEST_F(MediaFoundationRuntime, TheCatalogueListsWhatTheProbesFind) {
    struct Case {
        std::vector<std::string> hidden;
        std::vector<std::string> video, audio;
    };
    const Case cases[] = {
        {{}, {"H264", "HEVC"}, {"AAC"}},
        // HEVC alone still makes a file with audio possible.
        {{"h264"}, {"HEVC"}, {"AAC"}},
        {{"hevc"}, {"H264"}, {"AAC"}},
        {{"h264", "hevc"}, {}, {}},
        // No AAC, no audio entry; FLAC is never listed (the recorder reads audio index 1 as FLAC).
        {{"aac"}, {"H264", "HEVC"}, {}},
        {{"flac"}, {"H264", "HEVC"}, {"AAC"}},
    };
    for (const Case& c : cases) {
        for (const auto& name : c.hidden) compat::testing::SetEncoderHidden(name, true);
        ASSERT_TRUE(TALVE_Init());
        EXPECT_EQ(Names(Catalogue().videoCodecs), c.video) << ::testing::PrintToString(c.hidden);
        EXPECT_EQ(Names(Catalogue().audioCodecs), c.audio) << ::testing::PrintToString(c.hidden);
        TALVE_Deinit();
        compat::testing::ResetAll();
    }
}

TEST_F(MediaFoundationRuntime, WindowsEightIsTheDividingLine) {
    struct Case {
        unsigned major, minor, servicePack;
        bool newer;
    };
    for (const Case& c :
         {Case{5, 1, 3, false}, Case{6, 1, 1, false}, Case{6, 2, 0, true}, Case{6, 3, 0, true}, Case{10, 0, 0, true}}) {
        compat::testing::SetWindowsVersion(c.major, c.minor, c.servicePack);
        EXPECT_EQ(IsWindowsVersionOrGreater(6, 2, 0), c.newer) << c.major << "." << c.minor;
    }
}

// A second start while started must not start the platform a second time: one shut-down then
// stops it, and the sink writer can no longer be made.
TEST_F(MediaFoundationRuntime, EachStartIsMatchedByExactlyOneShutdown) {
    talve_test::ScratchDir dir("mf-start-twice");
    const WideString path = talve_test::WidePath(dir / "clip.mp4");
    ASSERT_TRUE(StartMediaFoundation());
    ASSERT_TRUE(StartMediaFoundation());
    ShutdownMediaFoundation();
    EXPECT_FALSE(IsMediaFoundationStarted());
    ShutdownMediaFoundation();  // while stopped: nothing
    IMFSinkWriter* writer = nullptr;
    EXPECT_TRUE(FAILED(mf::MFCreateSinkWriterFromURL(path.c_str(), nullptr, nullptr, &writer)));
    EXPECT_EQ(writer, nullptr);
}

// A start that fails on the second library must not have started the platform either.
TEST_F(MediaFoundationRuntime, AFailedStartStartsNothing) {
    compat::testing::SetModuleMissing("mfreadwrite.dll", true);
    EXPECT_FALSE(StartMediaFoundation());
    compat::testing::SetModuleMissing("mfreadwrite.dll", false);
    talve_test::ScratchDir dir("mf-failed-start");
    const WideString path = talve_test::WidePath(dir / "clip.mp4");
    IMFSinkWriter* writer = nullptr;
    EXPECT_TRUE(FAILED(mf::MFCreateSinkWriterFromURL(path.c_str(), nullptr, nullptr, &writer)));
}

}  // namespace
