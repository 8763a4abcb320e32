#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/plan_cli.hpp"
#include "cli/terminal_escape.hpp"

namespace korvane {
namespace {

// Escape sequences from an AI answer or a plan field are shown, not obeyed;
// Cyrillic text, line feeds and tabs pass unchanged, through the function and
// through a stream written byte by byte.
TEST(TerminalEscaping, ControlsAreShownNotObeyed) {
    struct Case {
        std::string text, shown;
    };
    const std::vector<Case> cases = {
        {"Метод\tА\n", "Метод\tА\n"},
        {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
        {"строка\rзатерта", "строка\\x0dзатерта"},
        {"CSI \xC2\x9B"
         "31m и NEL \xC2\x85",
         "CSI \\u009b31m и NEL \\u0085"},
        {"\xC2\xA0 неразрывный пробел, DEL \x7f", "\xC2\xA0 неразрывный пробел, DEL \\x7f"},
        {"конец на \xC2", "конец на \xC2"},
        {"Расш_\u202EПроверка\u2066 \u061C", "Расш_<U+202E>Проверка<U+2066> <U+061C>"},
        {"тире — и \xE2\x80", "тире — и \xE2\x80"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(escape_for_terminal(c.text), c.shown);
        std::ostringstream target;
        {
            TerminalEscaping escaping(target, true);
            for (char ch : c.text)
                target << ch;
        }
        EXPECT_EQ(target.str(), c.shown);
        std::ostringstream file;
        {
            TerminalEscaping off(file, false);
            file << c.text;
        }
        EXPECT_EQ(file.str(), c.text);
    }
}

// korvane-cli and a redirected korvane-plan show only the direction
// controls: the progress line's own escape sequences still work, and a
// control cut between two writes is still recognised.
TEST(TerminalEscaping, DirectionOnlyKeepsEscapeSequences) {
    struct Case {
        std::string text, shown;
    };
    const std::vector<Case> cases = {
        {"\r50%\x1b[K", "\r50%\x1b[K"},
        {"Модуль \u202Eлсб.", "Модуль <U+202E>лсб."},
        {"\u061C\u200F\xC2\x85", "<U+061C><U+200F>\xC2\x85"},
        {"«кавычки» \u2014 \xE2", "«кавычки» \u2014 \xE2"},
    };
    for (const Case& c : cases) {
        std::ostringstream target;
        {
            TerminalEscaping escaping(target, true, Escaped::Direction);
            for (char ch : c.text)
                target << ch;
        }
        EXPECT_EQ(target.str(), c.shown);
    }
}

// A redirected korvane-plan keeps the text whole only where it is data.
TEST(TerminalEscaping, PlanOutputKeepsTextForTextAndJson) {
    struct Case {
        std::vector<std::string> args;
        bool keeps;
    };
    const std::vector<Case> cases = {
        {{"text", "1", "proposal", "--out", "o"}, true},
        {{"list", "--out", "o", "--json"}, true},
        {{"show", "1", "--out", "o", "--json"}, true},
        {{"show", "1", "--out", "o"}, false},
        {{"list", "--out", "o"}, false},
        {{"text"}, false},
        {{}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(plan_output_keeps_text(c.args), c.keeps) << (c.args.empty() ? "" : c.args[0]);
}

}  // namespace
}  // namespace korvane
