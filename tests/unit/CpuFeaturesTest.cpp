#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/CpuFeatures.h"

using namespace Kestrion::Tamsel;

namespace {

CpuFeatures Everything() {
    CpuFeatures f;
    f.sse = f.sse2 = f.sse3 = f.ssse3 = f.sse41 = f.sse42 = f.avx = f.avx2 = f.pclmulqdq = true;
    return f;
}

bool Same(const CpuFeatures& a, const CpuFeatures& b) {
    return a.sse == b.sse && a.sse2 == b.sse2 && a.sse3 == b.sse3 && a.ssse3 == b.ssse3 && a.sse41 == b.sse41 &&
           a.sse42 == b.sse42 && a.avx == b.avx && a.avx2 == b.avx2 && a.pclmulqdq == b.pclmulqdq;
}

}  // namespace

TEST(CpuFeatures, TheEnvironmentSettingOnlyNarrowsWhatTheProcessorHas) {
    CpuFeatures onlySse2AndAvx2;
    onlySse2AndAvx2.sse2 = onlySse2AndAvx2.avx2 = true;
    CpuFeatures withoutAvx2 = Everything();
    withoutAvx2.avx2 = false;
    CpuFeatures sse2Only;
    sse2Only.sse2 = true;

    struct Case {
        const char* setting;
        CpuFeatures detected;
        CpuFeatures expected;
    };
    const Case cases[] = {
        {nullptr, Everything(), Everything()}, {"none", Everything(), CpuFeatures{}},
        {"", Everything(), CpuFeatures{}},     {"sse2,avx2", Everything(), onlySse2AndAvx2},
        {"sse2,avx2", withoutAvx2, sse2Only},  {"sse2,,bogus,", Everything(), sse2Only},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(Same(NarrowCpuFeatures(c.detected, c.setting), c.expected)) << (c.setting ? c.setting : "unset");
}

TEST(CpuFeatures, TheRecordIsTheProcessorsNarrowedByTheEnvironment) {
    const CpuFeatures& record = GetCpuFeatures();
    EXPECT_EQ(&record, &GetCpuFeatures());
    EXPECT_TRUE(Same(record, NarrowCpuFeatures(DetectCpuFeatures(), std::getenv("TALVE_CPU_FEATURES"))));
    // Every x86-64 processor has SSE2; a wide feature needs the narrower ones beneath it.
    const CpuFeatures detected = DetectCpuFeatures();
    EXPECT_TRUE(detected.sse2);
    EXPECT_TRUE(!detected.avx2 || detected.avx);
}
