// The image-sequence file-name pattern: which caller patterns are taken, and the names our own
// formatter makes of them, against what C's printf family prints for the same conversion.
#include <gtest/gtest.h>

#include <cstdio>

#include "recording/images/FileNamePattern.h"
#include "support/TestSupport.h"

using Kestrion::Tamsel::FileNamePattern;
using talve_test::Utf16;

namespace {

WideString Formatted(const FileNamePattern& pattern, uint32_t number, size_t capacity = 256) {
    std::vector<WCHAR> buffer(capacity + 1, WCHAR('#'));
    if (!pattern.Format(number, buffer.data(), capacity)) return TALVE_WIDE("<does not fit>");
    return WideString(buffer.data());
}

struct Accepted {
    const char* pattern;
    uint32_t number;
    const char* name;
};

TEST(FileNamePattern, FormatsTheOneIntegerConversion) {
    const Accepted cases[] = {
        {"frame_%05d.png", 42, "frame_00042.png"},
        {"shot_%04d.png", 100, "shot_0100.png"},
        {"%d", 0, "0"},
        {"%d", 4294967295u, "-1"},  // d and i read the number as signed
        {"%i", 2147483648u, "-2147483648"},
        {"%05d", 4294967291u, "-0005"},
        {"%u", 4294967295u, "4294967295"},
        {"%x", 255, "ff"},
        {"%X", 48879, "BEEF"},
        {"%#x", 255, "0xff"},
        {"%#X", 0, "0"},
        {"%4u", 7, "   7"},
        {"%-4u|", 7, "7   |"},
        {"%-04d|", 7, "7   |"},
        {"%.3d", 7, "007"},
        {"%08.3d", 7, "     007"},  // a precision turns the 0 flag off
        {"%.0d", 0, ""},
        {"%.d", 5, "5"},
        {"%2d", 12345, "12345"},
        {"100%%_%d", 3, "100%_3"},
        {"%%%d%%", 3, "%3%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        auto pattern = FileNamePattern::Parse(Utf16(c.pattern));
        ASSERT_TRUE(pattern.has_value());
        EXPECT_EQ(Formatted(*pattern, c.number), Utf16(c.name));
        // The platform's printf is the reference for everything except the %% literals.
        char reference[64];
        std::snprintf(reference, sizeof reference, c.pattern, c.number);
        EXPECT_EQ(Formatted(*pattern, c.number), Utf16(reference));
    }
}

TEST(FileNamePattern, KeepsTextOutsideAsciiUnchanged) {
    auto pattern = FileNamePattern::Parse(Utf16("кадр_%03d_\xF0\x9F\x8E\xA5.png"));
    ASSERT_TRUE(pattern.has_value());
    EXPECT_EQ(Formatted(*pattern, 9), Utf16("кадр_009_\xF0\x9F\x8E\xA5.png"));
}

TEST(FileNamePattern, RefusesAnythingButExactlyOneIntegerConversion) {
    const char* const refused[] = {
        "",     "frame.png", "100%%",   "%s",  "%ls", "%n",   "%c",   "%f",   "%p",  "%e",
        "%d%d", "%d_%x",     "frame_%", "%05", "%*d", "%.*d", "%ld",  "%lld", "%hd", "%I64d",
        "%+d",  "% d",       "%'d",     "%-",  "%#",  "%.",   "a%%%", "%1$d",
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(FileNamePattern::Parse(Utf16(text)).has_value());
    }
}

TEST(FileNamePattern, ANameMustFitTheBufferWithItsTerminator) {
    auto pattern = FileNamePattern::Parse(Utf16("frame_%05d.png"));
    ASSERT_TRUE(pattern.has_value());
    EXPECT_EQ(Formatted(*pattern, 1, 16), Utf16("frame_00001.png"));  // 15 characters and the zero
    EXPECT_EQ(Formatted(*pattern, 1, 15), TALVE_WIDE("<does not fit>"));

    // A width no buffer can hold fails cleanly, leaving an empty name behind.
    auto wide = FileNamePattern::Parse(Utf16("%99999999999d"));
    ASSERT_TRUE(wide.has_value());
    WCHAR buffer[256];
    EXPECT_FALSE(wide->Format(1, buffer, 256));
    EXPECT_EQ(buffer[0], 0);
}

}  // namespace
