#pragma once
// Text from plans and AI answers shown on a terminal: control characters and
// escape sequences are shown as visible escapes instead of being obeyed.
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

namespace korvane {

// Every C0 control character except line feed and tab, DEL, and the C1
// controls (U+0080..U+009F) written as "\xNN" or "\uNNNN"; the rest as it is.
std::string escape_for_terminal(std::string_view text);

// While alive, everything written to `stream` passes through
// escape_for_terminal (when `active`); the stream's buffer is restored after.
class TerminalEscaping : private std::streambuf {
  public:
    TerminalEscaping(std::ostream& stream, bool active);
    ~TerminalEscaping() override;
    TerminalEscaping(const TerminalEscaping&) = delete;
    TerminalEscaping& operator=(const TerminalEscaping&) = delete;

  private:
    int_type overflow(int_type c) override;
    int sync() override;

    std::ostream& stream_;
    std::streambuf* target_ = nullptr;
    bool after_c2_ = false;  // the previous byte was 0xC2, the lead of a C1 control
};

}  // namespace korvane
