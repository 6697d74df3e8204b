/*
 * Turns the text of a rules file into a list of rules and stops at the first error. Physical lines
 * are joined into one logical rule, a regular expression then takes one key at a time off its
 * front, and each key is checked against the tables below before it is stored. A problem found in
 * a key travels up as text and gets its line number at the top. The caller's vector is only
 * appended to, so after an error it still holds the rules read before it.
 */
#include "udev_rule_parser.h"

#include <regex>
#include <set>
#include <sstream>

namespace {

const std::set<std::string> matchKeys = {"ACTION", "DEVPATH", "KERNEL", "KERNELS", "NAME", "SYMLINK", "SUBSYSTEM",
                                         "SUBSYSTEMS", "DRIVER", "DRIVERS", "ATTR", "ATTRS", "SYSCTL", "ENV",
                                         "CONST", "TAG", "TAGS", "TEST", "PROGRAM", "RESULT"};
const std::set<std::string> assignKeys = {"NAME", "SYMLINK", "OWNER", "GROUP", "MODE", "SECLABEL", "ATTR",
                                          "SYSCTL", "ENV", "TAG", "RUN", "LABEL", "GOTO", "IMPORT", "OPTIONS"};
const std::set<std::string> needAttribute = {"ATTR", "ATTRS", "SYSCTL", "ENV", "CONST", "SECLABEL"};
// For these the attribute is optional. A key in neither this set nor needAttribute is refused if
// it has one.
const std::set<std::string> mayHaveAttribute = {"TEST", "RUN", "IMPORT"};

bool isMatch(const std::string& op) { return op == "==" || op == "!="; }

// Names such as ATTR and ENV are in both key tables, so the operator decides which table applies.
// ATTRS can only be matched: ATTRS{idVendor}=="0403" passes, but the same key with a single = is
// refused.
bool checkKey(const UdevKey& key, std::string& problem) {
    const bool match = isMatch(key.op);
    if (match && matchKeys.count(key.name) == 0) {
        problem = key.name + " cannot be matched";
        return false;
    }
    if (!match && assignKeys.count(key.name) == 0) {
        problem = key.name + " cannot be assigned";
        return false;
    }
    if (needAttribute.count(key.name) != 0 && key.attribute.empty()) {
        problem = key.name + " needs an {attribute}";
        return false;
    }
    if (key.attribute.size() > 0 && needAttribute.count(key.name) == 0 && mayHaveAttribute.count(key.name) == 0) {
        problem = key.name + " takes no {attribute}";
        return false;
    }
    return true;
}

bool parseRule(const std::string& text, UdevRule& rule, std::string& problem) {
    // Group 1 is the name, 3 the attribute without braces, 4 the operator and 5 the value without
    // quotes. Backslash escapes stay in the value as written.
    static const std::regex keyPattern(R"(\s*([A-Z_]+)(\{([^}]+)\})?\s*(==|!=|\+=|-=|:=|=)\s*\"((?:[^\"\\]|\\.)*)\"\s*)");
    std::size_t position = 0;
    while (position < text.size()) {
        std::smatch found;
        // The match results point into this string, so it must outlive them and cannot be a
        // temporary.
        const std::string rest = text.substr(position);
        // match_continuous ties the match to the start of rest. Without it, unreadable text before
        // a valid key would be skipped silently.
        if (!std::regex_search(rest, found, keyPattern, std::regex_constants::match_continuous)) {
            problem = "cannot read a key at \"" + rest + "\"";
            return false;
        }
        UdevKey key{found[1], found[3], found[4], found[5]};
        if (!checkKey(key, problem)) return false;
        rule.keys.push_back(key);
        position += static_cast<std::size_t>(found.length(0));
        // The pattern also consumes the blanks after the value, so position is now at a comma, at
        // the end or at an error.
        if (position < text.size()) {
            if (text[position] != ',') {
                problem = "keys must be separated by commas";
                return false;
            }
            ++position;
        }
    }
    if (rule.keys.empty()) {
        problem = "empty rule";
        return false;
    }
    return true;
}

}  // namespace

bool parseUdevRules(const std::string& text, std::vector<UdevRule>& rules, std::string& error) {
    std::istringstream lines(text);
    std::string line;
    std::string pending;
    int number = 0;
    int firstLine = 0;
    while (std::getline(lines, line)) {
        ++number;
        if (pending.empty()) firstLine = number;
        const std::size_t start = line.find_first_not_of(" \t");
        if (pending.empty() && (start == std::string::npos || line[start] == '#')) continue;
        if (!line.empty() && line.back() == '\\') {
            pending += line.substr(0, line.size() - 1);
            continue;
        }
        pending += line;
        UdevRule rule;
        rule.line = firstLine;
        std::string problem;
        if (!parseRule(pending, rule, problem)) {
            error = "line " + std::to_string(firstLine) + ": " + problem;
            return false;
        }
        rules.push_back(rule);
        pending.clear();
    }
    // Text is left over only when the last line read ended in a backslash.
    if (!pending.empty()) {
        error = "line " + std::to_string(firstLine) + ": continued past the end of the file";
        return false;
    }
    return true;
}
