/*
 * Builds check results and reports each one twice, as console lines and as an entry in a JSON
 * list. The builders for the other outcomes start from passed and override only what differs.
 * CheckReport also counts failures and keeps the first one's exit code, so the order in which
 * checks are added decides which code is kept.
 */
#include "doctor/check_report.h"

namespace doctor {

const char* markOf(Outcome outcome) {
    switch (outcome) {
    case Outcome::passed: return "✔";
    case Outcome::failed: return "✘";
    case Outcome::notApplicable: return "–";
    case Outcome::note: return "•";
    }
    return "?";
}

const char* outcomeName(Outcome outcome) {
    switch (outcome) {
    case Outcome::passed: return "passed";
    case Outcome::failed: return "failed";
    case Outcome::notApplicable: return "not applicable";
    case Outcome::note: return "note";
    }
    return "?";
}

// Does not set the outcome, so it relies on a default Check counting as passed.
Check passed(const char* id, const char* title, const std::string& line) {
    Check check;
    check.id = id;
    check.title = title;
    check.line = line;
    return check;
}

Check failed(const char* id, const char* title, const std::string& line, const std::string& advice, int exitCode) {
    Check check = passed(id, title, line);
    check.outcome = Outcome::failed;
    check.advice = advice;
    check.exitCode = exitCode;
    return check;
}

Check notApplicable(const char* id, const char* title, const std::string& why) {
    Check check = passed(id, title, "not applicable (" + why + ")");
    check.outcome = Outcome::notApplicable;
    return check;
}

Check note(const char* id, const char* title, const std::string& line) {
    Check check = passed(id, title, line);
    check.outcome = Outcome::note;
    return check;
}

void CheckReport::heading(const std::string& line) { console.info(line); }

void CheckReport::add(Check check, const std::string& board) {
    // Checks of a named board are indented by two spaces; those without a board start at the
    // margin.
    const std::string indent = board.empty() ? "" : "  ";
    console.info(indent + markOf(check.outcome) + " " + check.title + ": " + check.line);
    for (const std::string& detail : check.details) console.info(indent + "    " + detail);
    if (check.outcome == Outcome::failed && !check.advice.empty()) console.info(indent + "    → " + check.advice);
    // The count sits behind the &&, so only failures raise it, and the post-increment lets just
    // the first store its code: failures with codes 4 and then 5 leave 4.
    if (check.outcome == Outcome::failed && failures++ == 0) firstFailureCode = check.exitCode;

    nlohmann::json entry = {{"check", check.id}, {"outcome", outcomeName(check.outcome)}, {"line", check.line}};
    // Empty fields are left out, so whoever reads the document must treat board, details, advice
    // and facts as optional.
    if (!board.empty()) entry["board"] = board;
    if (!check.details.empty()) entry["details"] = check.details;
    if (!check.advice.empty()) entry["advice"] = check.advice;
    if (!check.data.empty()) entry["facts"] = check.data;
    document.push_back(entry);
}

}  // namespace doctor
