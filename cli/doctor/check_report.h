// The doctor's checks as they are made: one line each with its mark (✔ passed, ✘ failed, – not
// applicable here, • a note), the facts under it, and for a failure what to do; printed as each
// check ends (the flash checks take seconds), gathered into one JSON document for --json. The
// exit code is the one of the first check that failed: later failures often follow from it.
#ifndef TARNFLASH_CLI_DOCTOR_CHECK_REPORT_H
#define TARNFLASH_CLI_DOCTOR_CHECK_REPORT_H

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "output/console.h"

namespace doctor {

enum class Outcome { passed, failed, notApplicable, note };

struct Check {
    std::string id;      // "d2xx_library", "usb_devices", "open", "read_rate", ...
    Outcome outcome = Outcome::passed;
    std::string line;    // what was found, after the check's title
    std::string title;   // "D2XX library", "MPSSE engine", ...
    std::vector<std::string> details;  // facts, one a line
    std::string advice;  // for a failure: what to do
    int exitCode = 0;    // for a failure: the process's code when it is the first
    nlohmann::json data = nlohmann::json::object();  // the facts for --json
};

Check passed(const char* id, const char* title, const std::string& line);
Check failed(const char* id, const char* title, const std::string& line, const std::string& advice, int exitCode);
Check notApplicable(const char* id, const char* title, const std::string& why);
Check note(const char* id, const char* title, const std::string& line);

class CheckReport {
public:
    explicit CheckReport(Console& console) : console(console) {}

    // Prints the check at once (indented under a board's heading when board is given).
    void add(Check check, const std::string& board = "");
    // A board's heading: "Board 0, TA7000001A:"
    void heading(const std::string& line);

    bool allPassed() const { return failures == 0; }
    unsigned failedCount() const { return failures; }
    int exitCode() const { return firstFailureCode; }
    // Every check so far, in order, with its board's serial where it has one.
    const nlohmann::json& checks() const { return document; }

private:
    Console& console;
    nlohmann::json document = nlohmann::json::array();
    int firstFailureCode = 0;
    unsigned failures = 0;
};

const char* markOf(Outcome outcome);
const char* outcomeName(Outcome outcome);

}  // namespace doctor

#endif
