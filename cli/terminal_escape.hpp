#pragma once
// Text from plans and AI answers shown on a terminal: control characters and
// escape sequences are shown as visible escapes instead of being obeyed, and
// direction controls (right-to-left override and its kin) by name.
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

namespace korvane {

// Every C0 control character except line feed and tab, DEL, and the C1
// controls (U+0080..U+009F) written as "\xNN" or "\uNNNN"; direction controls
// as "<U+202E>" (show_bidi_controls); the rest as it is.
std::string escape_for_terminal(std::string_view text);

// What a TerminalEscaping stream shows instead of writing it.
enum class Escaped {
    ControlsAndDirection,  // escape_for_terminal
    Direction,             // show_bidi_controls only: escape sequences still work
};

// While alive, everything written to `stream` passes through the escaping
// (when `active`); the stream's buffer is restored after.
class TerminalEscaping : private std::streambuf {
  public:
    TerminalEscaping(std::ostream& stream, bool active,
                     Escaped escaped = Escaped::ControlsAndDirection);
    ~TerminalEscaping() override;
    TerminalEscaping(const TerminalEscaping&) = delete;
    TerminalEscaping& operator=(const TerminalEscaping&) = delete;

  private:
    int_type overflow(int_type c) override;
    int sync() override;
    bool put(std::string_view bytes);
    std::string shown(std::string_view bytes) const;

    std::ostream& stream_;
    std::streambuf* target_ = nullptr;
    Escaped escaped_;
    // The start of a character that may have to be escaped (lead 0xC2, 0xD8
    // or 0xE2 and its continuation bytes so far).
    std::string held_;
};

}  // namespace korvane
