// The CPU time of the calling thread, for the simulator's own share of a paced run.
//
// One source per platform implements this header; sim/CMakeLists.txt picks it.
#ifndef TARNSIM_PLATFORM_THREAD_CPU_H
#define TARNSIM_PLATFORM_THREAD_CPU_H

#include <cstdint>

namespace tarnsim {

// User and system time of the calling thread so far, in nanoseconds.
uint64_t thread_cpu_ns();

}  // namespace tarnsim

#endif
