// What the benchmarks read of this process and its threads from the operating system: processor
// counts and times, waits for a processor, page faults; and the median they report.
#pragma once

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <vector>

namespace bench {

// The processors this process may run on (its affinity mask), not the machine's count.
inline uint32_t UsableProcessors() {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    return sched_getaffinity(0, sizeof mask, &mask) == 0 ? static_cast<uint32_t>(CPU_COUNT(&mask)) : 1;
}

// Processor time, user and system, of `who` (RUSAGE_SELF: every thread of this process;
// RUSAGE_CHILDREN: its finished children; RUSAGE_THREAD: this thread), in seconds.
inline double CpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// The same in user space only: the program's own work, without the kernel's.
inline double UserSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) * 1e-6;
}

// Minor page faults of `who` so far.
inline long MinorFaults(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_minflt;
}

// The time this thread has spent ready to run but waiting for a processor, in seconds.
inline double ThreadQueuedSeconds() {
    std::ifstream stat("/proc/thread-self/schedstat");
    double running = 0, queued = 0;
    stat >> running >> queued;
    return queued * 1e-9;
}

inline double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace bench
