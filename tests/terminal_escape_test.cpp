#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace korvane
