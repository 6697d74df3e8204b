// The udev rule that gives the user access to a real board: valid udev syntax, and a rule that
// matches the board's bridge and tags it for the seat's user.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "udev_rule_parser.h"

namespace {

std::string readWhole(const char* path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

const UdevKey* findKey(const UdevRule& rule, const std::string& name, const std::string& attribute = "") {
    for (const UdevKey& key : rule.keys)
        if (key.name == name && key.attribute == attribute) return &key;
    return nullptr;
}

}  // namespace

TEST(UdevRuleParser, RejectsWhatUdevWouldSkip) {
    const char* broken[] = {
        "SUBSYSTEM==\"usb\", VENDOR==\"0403\"",                 // unknown key
        "ACTION=\"add\"",                                       // ACTION cannot be assigned
        "MODE==\"0660\"",                                       // MODE cannot be matched
        "ATTR==\"0403\"",                                       // ATTR needs an attribute
        "SUBSYSTEM{x}==\"usb\"",                                // SUBSYSTEM takes none
        "SUBSYSTEM==usb",                                       // unquoted value
        "SUBSYSTEM==\"usb\" ATTR{idVendor}==\"0403\"",          // missing comma
        "SUBSYSTEM==\"usb\", TAG+=\"uaccess\\",                 // continued past the end
    };
    for (const char* text : broken) {
        std::vector<UdevRule> rules;
        std::string error;
        EXPECT_FALSE(parseUdevRules(text, rules, error)) << text;
    }
    std::vector<UdevRule> rules;
    std::string error;
    ASSERT_TRUE(parseUdevRules("# comment\n\nSUBSYSTEM==\"usb\", \\\n  TAG+=\"uaccess\"\n", rules, error)) << error;
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].line, 3);
    EXPECT_EQ(rules[0].keys.size(), 2u);
}

TEST(UdevRule, GivesTheSeatUserAccessToTheBoardsBridge) {
    std::vector<UdevRule> rules;
    std::string error;
    ASSERT_TRUE(parseUdevRules(readWhole(TARNFLASH_UDEV_RULE_PATH), rules, error)) << error;
    ASSERT_EQ(rules.size(), 1u);
    const UdevRule& rule = rules[0];

    const UdevKey* subsystem = findKey(rule, "SUBSYSTEM");
    const UdevKey* vendor = findKey(rule, "ATTR", "idVendor");
    const UdevKey* product = findKey(rule, "ATTR", "idProduct");
    const UdevKey* tag = findKey(rule, "TAG");
    const UdevKey* mode = findKey(rule, "MODE");
    ASSERT_TRUE(subsystem && vendor && product && tag && mode);
    EXPECT_EQ(subsystem->op + subsystem->value, "==usb");
    EXPECT_EQ(vendor->op + vendor->value, "==0403");
    EXPECT_EQ(product->op + product->value, "==6010");
    EXPECT_EQ(tag->op + tag->value, "+=uaccess");  // added to, never replacing the tags of other rules
    EXPECT_TRUE(std::regex_match(mode->value, std::regex("0[0-7]{3}"))) << mode->value;
}

TEST(UdevRule, SortsBeforeTheSeatRulesThatReadTheUaccessTag) {
    const std::string path = TARNFLASH_UDEV_RULE_PATH;
    const std::string name = path.substr(path.rfind('/') + 1);
    std::smatch number;
    ASSERT_TRUE(std::regex_match(name, number, std::regex(R"((\d\d)-[a-z0-9-]+\.rules)"))) << name;
    EXPECT_LT(std::stoi(number[1]), 73);  // 73-seat-late.rules applies uaccess
}
