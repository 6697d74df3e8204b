/*
 * Folds the figures of successive engine operations into one running sum and refreshes the
 * caller's JSON document after each. add takes whatever figures the engine holds at that moment,
 * so it must be called once per operation: a second call would count the same figures twice. The
 * document is held by reference and must outlive the record.
 */
#include "commands/run_record.h"

#include "commands/fast_session.h"

void RunRecord::add(const fastflash::Engine& engine) {
    const fastflash::Identity& identity = engine.identity();
    if (!identity.id.empty()) document["identity"] = identityJson(identity);
    const fastflash::RunFigures& figures = engine.figures();
    for (const auto& phase : figures.phases) phases.push_back({{"name", phase.name}, {"seconds", phase.seconds}});
    summed.phases.insert(summed.phases.end(), figures.phases.begin(), figures.phases.end());
    summed.bytesRead += figures.bytesRead;
    summed.bytesErased += figures.bytesErased;
    summed.bytesProgrammed += figures.bytesProgrammed;
    summed.bytesVerified += figures.bytesVerified;
    // The first operation sets the flag and later ones can only clear it: verified followed by not
    // verified gives false.
    summed.verified = added++ == 0 ? figures.verified : summed.verified && figures.verified;
    // Must come before the sum below is raised, since a sum of 0 is what marks the first operation
    // that found differences.
    if (figures.differences != 0 && summed.differences == 0) summed.firstDifference = figures.firstDifference;
    summed.differences += figures.differences;
    document["phases"] = phases;
    document["bytes"] = {{"read", summed.bytesRead},
                         {"erased", summed.bytesErased},
                         {"programmed", summed.bytesProgrammed},
                         {"verified", summed.bytesVerified}};
    document["verified"] = summed.verified;
    if (summed.differences != 0)
        document["mismatch"] = {{"first_address", summed.firstDifference}, {"bytes", summed.differences}};
}

double RunRecord::seconds() const {
    double sum = 0;
    for (const auto& phase : summed.phases) sum += phase.seconds;
    return sum;
}
