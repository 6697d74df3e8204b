/*
 * Reads the calling thread's CPU clock and folds its seconds and nanoseconds into one count.
 */
#include "thread_cpu.h"

#include <ctime>

namespace tarnsim {

uint64_t thread_cpu_ns() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

}  // namespace tarnsim
