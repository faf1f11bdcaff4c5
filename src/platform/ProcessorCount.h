// How many processors this process may run on. A process started under an affinity mask (a
// container's CPU quota, `taskset`, a job object) sees the machine's full core count through
// std::thread::hardware_concurrency, and sizing thread pools from that oversubscribes the few
// processors it really has.
#pragma once

#include <cstdint>

namespace Kestrion::Tamsel {

// The processors in the calling process's affinity mask; at least 1. Falls back to the machine's
// count when the mask cannot be read.
uint32_t AvailableProcessorCount();

}  // namespace Kestrion::Tamsel
