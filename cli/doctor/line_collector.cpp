/*
 * Lets the engine run on through Ctrl-C while held, and empties the log at each take.
 */
#include "doctor/line_collector.h"

#include "interrupt.h"

namespace doctor {

bool LineCollector::stopRequested() { return !stopHeld && interrupt::requested(); }

std::vector<std::string> LineCollector::take() {
    std::vector<std::string> lines;
    lines.swap(kept);
    return lines;
}

}  // namespace doctor
