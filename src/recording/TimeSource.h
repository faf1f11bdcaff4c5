// The millisecond wall clock the frame clocks read (timeGetTime semantics: 32 bits, wraps about
// every 49.7 days). Replaceable so tests can set time exactly instead of sleeping.
#pragma once

#include <cstdint>

namespace Kestrion::Tamsel {

using MillisecondClock = uint32_t (*)();

uint32_t ReadMillisecondClock();

// Installs another clock for the whole process; null restores the platform's timeGetTime.
void SetMillisecondClock(MillisecondClock clock);

}  // namespace Kestrion::Tamsel
