#include "recording/images/PlainPng.h"

namespace Kestrion::Tamsel {

bool WritePlainPng(PngFileHolder&, const WCHAR*, uint32_t, uint32_t, bool, const uint8_t*) { return false; }

}  // namespace Kestrion::Tamsel
