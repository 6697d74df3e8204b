// The engine's reporter for the doctor: its lines are kept for the check they belong to rather
// than printed as they come, and Ctrl-C stops it unless a step that must finish (writing data
// back) holds the stop off.
#ifndef TARNFLASH_CLI_DOCTOR_LINE_COLLECTOR_H
#define TARNFLASH_CLI_DOCTOR_LINE_COLLECTOR_H

#include <string>
#include <vector>

#include "engine.h"

namespace doctor {

class LineCollector : public fastflash::Reporter {
public:
    void phaseBegins(const std::string&, std::uint64_t) override {}
    void progress(std::uint64_t, std::uint64_t) override {}
    void log(const std::string& line) override { kept.push_back(line); }
    bool stopRequested() override;

    // The lines since the last call.
    std::vector<std::string> take();
    // While held, Ctrl-C does not stop the engine (it is still seen by interrupt::requested).
    void holdStop(bool held) { stopHeld = held; }

private:
    std::vector<std::string> kept;
    bool stopHeld = false;
};

}  // namespace doctor

#endif
