#include "recording/images/png/FilterUp.h"

namespace Kestrion::Tamsel {

void FilterUpScalar(uint8_t* out, const uint8_t* row, const uint8_t* above, size_t size) {
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(row[i] - above[i]);
}

}  // namespace Kestrion::Tamsel
