// The simulator's chip profiles, as a runner lists them ("tarnbench-d2xx --chips").
#ifndef TARNBENCH_CHIP_PROFILE_H
#define TARNBENCH_CHIP_PROFILE_H

#include <string>
#include <vector>

#include "limit.h"
#include "record.h"

namespace bench {

struct ChipProfile {
    std::string name;   // the simulator's profile name
    std::string jedec;  // "EF4018"
    ChipFigures figures;
};

std::vector<ChipProfile> chipProfiles(const Record& listing);

}  // namespace bench

#endif
