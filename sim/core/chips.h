// Flash chip profiles: identification, geometry and typical program/erase times.
#ifndef TARNSIM_CORE_CHIPS_H
#define TARNSIM_CORE_CHIPS_H

#include <string>

#include "tarnsim.h"

namespace tarnsim {

int chip_count();
// The profile at index, or nullptr.
const tsim_chip* chip_at(int index);
// The profile with this name (exact), or nullptr. An empty name gives the first profile.
const tsim_chip* chip_by_name(const std::string& name);

}  // namespace tarnsim

#endif
