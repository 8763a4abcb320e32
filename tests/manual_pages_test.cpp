// The manual pages of the console programs (packaging/man) against their help:
// an option or command added to a program and forgotten in its page fails here.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "cli/cli.hpp"
#include "cli/plan_cli.hpp"
#include "test_support.hpp"

namespace korvane {
namespace {

// The "--name" words of a help text.
std::set<std::string> help_options(const std::string& help) {
    std::set<std::string> names;
    for (std::size_t at = help.find("--"); at != std::string::npos; at = help.find("--", at)) {
        std::size_t end = at + 2;
        while (end < help.size() &&
               (std::islower(static_cast<unsigned char>(help[end])) || help[end] == '-'))
            ++end;
        if (end > at + 2) names.insert(help.substr(at, end - at));
        at = end;
    }
    return names;
}

// The "\-\-name" words of a troff page, unescaped.
std::set<std::string> page_options(const std::string& page) {
    std::set<std::string> names;
    const std::string dashes = "\\-\\-";
    for (std::size_t at = page.find(dashes); at != std::string::npos; at = page.find(dashes, at)) {
        std::string name = "--";
        std::size_t end = at + dashes.size();
        while (end < page.size()) {
            if (std::islower(static_cast<unsigned char>(page[end]))) {
                name += page[end++];
            } else if (page.compare(end, 2, "\\-") == 0) {
                name += '-';
                end += 2;
            } else {
                break;
            }
        }
        if (name.size() > 2) names.insert(name);
        at = end;
    }
    return names;
}

std::string page(const std::string& name) {
    return testing::read_file_bytes(testing::source_dir() / "packaging" / "man" / (name + ".1.in"));
}

// troff's form of a word: every hyphen escaped.
std::string troff_word(const std::string& word) {
    std::string out;
    for (char c : word)
        out += c == '-' ? std::string("\\-") : std::string(1, c);
    return out;
}

TEST(ManualPages, ConsolePageNamesExactlyTheOptionsOfItsHelp) {
    const std::set<std::string> options = help_options(cli_help());
    EXPECT_TRUE(options.contains("--extensions-dir") && options.contains("--checker-json"));
    EXPECT_EQ(page_options(page("korvane-cli")), options);
}

TEST(ManualPages, PlanPageNamesEveryOptionCommandAndTheKeyVariable) {
    const std::string text = page("korvane-plan");
    const std::set<std::string> documented = page_options(text);
    for (const auto& option : help_options(plan_cli_help()))
        EXPECT_TRUE(documented.contains(option)) << option;
    // Each command has its synopsis line and its entry in the command list.
    const std::string usage = plan_cli_usage();
    const std::string program = std::string(kPlanProgram) + " ";
    int commands = 0;
    for (std::size_t at = usage.find(program); at != std::string::npos;
         at = usage.find(program, at + 1)) {
        const std::size_t start = at + program.size();
        const std::string command = usage.substr(start, usage.find(' ', start) - start);
        if (command == "-h") continue;
        ++commands;
        EXPECT_TRUE(testing::contains(text, ".B " + troff_word(program + command) + " "))
            << command;
        EXPECT_TRUE(testing::contains(text, ".TP\n.B " + troff_word(command) + "\n")) << command;
    }
    EXPECT_GT(commands, 0);
    EXPECT_TRUE(testing::contains(text, std::string(".B ") + kPlanKeyVariable + "\n"));
}

}  // namespace
}  // namespace korvane
