// What one board's operations amount to: the engine's figures of each operation summed, and the
// JSON document that reports them (identity, phase times, bytes, verified, mismatch).
#ifndef TARNFLASH_CLI_COMMANDS_RUN_RECORD_H
#define TARNFLASH_CLI_COMMANDS_RUN_RECORD_H

#include <nlohmann/json.hpp>

#include "engine.h"

class RunRecord {
public:
    explicit RunRecord(nlohmann::json& document) : document(document) {}

    // Adds the engine's last operation.
    void add(const fastflash::Engine& engine);
    // Every operation added so far, summed.
    const fastflash::RunFigures& totals() const { return summed; }
    double seconds() const;

private:
    nlohmann::json& document;
    fastflash::RunFigures summed;
    int added = 0;
    nlohmann::json phases = nlohmann::json::array();
};

#endif
