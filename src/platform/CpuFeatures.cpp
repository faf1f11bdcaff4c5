#include "platform/CpuFeatures.h"

#include <cstdlib>
#include <string_view>

#if defined(_MSC_VER)
#include <intrin.h>
#elif defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace Kestrion::Tamsel {

namespace {

struct CpuidLeaf {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
};

#if defined(_MSC_VER)
unsigned HighestLeaf() {
    int r[4];
    __cpuid(r, 0);
    return static_cast<unsigned>(r[0]);
}
CpuidLeaf Cpuid(unsigned leaf) {
    int r[4];
    __cpuidex(r, static_cast<int>(leaf), 0);
    return {static_cast<unsigned>(r[0]), static_cast<unsigned>(r[1]), static_cast<unsigned>(r[2]),
            static_cast<unsigned>(r[3])};
}
unsigned long long ExtendedStateMask() { return _xgetbv(0); }
#elif defined(__x86_64__) || defined(__i386__)
unsigned HighestLeaf() { return __get_cpuid_max(0, nullptr); }
CpuidLeaf Cpuid(unsigned leaf) {
    CpuidLeaf r;
    __cpuid_count(leaf, 0, r.eax, r.ebx, r.ecx, r.edx);
    return r;
}
// Spelled as the instruction: the intrinsic would need the function marked for XSAVE.
unsigned long long ExtendedStateMask() {
    unsigned lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return static_cast<unsigned long long>(hi) << 32 | lo;
}
#else
unsigned HighestLeaf() { return 0; }
CpuidLeaf Cpuid(unsigned) { return {}; }
unsigned long long ExtendedStateMask() { return 0; }
#endif

bool Bit(unsigned value, unsigned bit) { return (value >> bit) & 1u; }

}  // namespace

CpuFeatures DetectCpuFeatures() {
    CpuFeatures f;
    const unsigned highestLeaf = HighestLeaf();
    if (highestLeaf < 1) return f;
    const CpuidLeaf one = Cpuid(1);
    f.sse = Bit(one.edx, 25);
    f.sse2 = Bit(one.edx, 26);
    f.sse3 = Bit(one.ecx, 0);
    f.pclmulqdq = Bit(one.ecx, 1);
    f.ssse3 = Bit(one.ecx, 9);
    f.sse41 = Bit(one.ecx, 19);
    f.sse42 = Bit(one.ecx, 20);
    // The wide registers are usable only when the operating system saves them on a switch
    // (XMM and YMM state both enabled in XCR0).
    const bool osSavesYmm = Bit(one.ecx, 27) && (ExtendedStateMask() & 6u) == 6u;
    f.avx = Bit(one.ecx, 28) && osSavesYmm;
    if (highestLeaf >= 7) f.avx2 = f.avx && Bit(Cpuid(7).ebx, 5);
    return f;
}

CpuFeatures NarrowCpuFeatures(const CpuFeatures& detected, const char* setting) {
    if (setting == nullptr) return detected;
    CpuFeatures kept;
    std::string_view rest(setting);
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const std::string_view name = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        if (name == "sse") kept.sse = detected.sse;
        else if (name == "sse2") kept.sse2 = detected.sse2;
        else if (name == "sse3") kept.sse3 = detected.sse3;
        else if (name == "ssse3") kept.ssse3 = detected.ssse3;
        else if (name == "sse41") kept.sse41 = detected.sse41;
        else if (name == "sse42") kept.sse42 = detected.sse42;
        else if (name == "avx") kept.avx = detected.avx;
        else if (name == "avx2") kept.avx2 = detected.avx2;
        else if (name == "pclmulqdq") kept.pclmulqdq = detected.pclmulqdq;
    }
    return kept;
}

const CpuFeatures& GetCpuFeatures() {
    static const CpuFeatures features = NarrowCpuFeatures(DetectCpuFeatures(), std::getenv("TALVE_CPU_FEATURES"));
    return features;
}

}  // namespace Kestrion::Tamsel
