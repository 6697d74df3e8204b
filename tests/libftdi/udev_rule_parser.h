// A parser for the syntax of udev rules files (udev(7)), strict enough to catch what would make
// udev skip a rule: unknown keys, a match operator on an assignment key or the reverse, a key
// that needs an {attribute} without one, unquoted values.
#ifndef TARNFLASH_TESTS_UDEV_RULE_PARSER_H
#define TARNFLASH_TESTS_UDEV_RULE_PARSER_H

#include <string>
#include <vector>

struct UdevKey {
    std::string name;       // "ATTR"
    std::string attribute;  // "idVendor", empty when the key takes none
    std::string op;         // "==", "!=", "=", "+=", "-=", ":="
    std::string value;
};

struct UdevRule {
    int line = 0;
    std::vector<UdevKey> keys;
};

// Parses a whole rules file. On the first error, returns false and describes it in error.
bool parseUdevRules(const std::string& text, std::vector<UdevRule>& rules, std::string& error);

#endif
