#include "recording/images/FastPng.h"

namespace Kestrion::Tamsel {

namespace {
CpuFeatures g_cpuFeatures{};
}

const CpuFeatures& GetCpuFeatures() { return g_cpuFeatures; }

void InitFastPng() { g_cpuFeatures.initialised = true; }

bool EncodeFastPng(const uint8_t*, uint32_t, uint32_t, std::vector<uint8_t>&) { return false; }

bool WriteFastPng(const char*, const uint8_t*, uint32_t, uint32_t) { return false; }

}  // namespace Kestrion::Tamsel
