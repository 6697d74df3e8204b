/*
 * Adds the kernel and user times that Windows keeps for the calling thread, and gives 0 when they
 * cannot be read.
 */
#include "thread_cpu.h"

#include <windows.h>

namespace tarnsim {

uint64_t thread_cpu_ns() {
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
    const auto ticks = [](const FILETIME& t) {
        // The high half is widened before the shift, which would overflow a 32-bit value.
        return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    return (ticks(kernel) + ticks(user)) * 100;  // 100 ns units
}

}  // namespace tarnsim
