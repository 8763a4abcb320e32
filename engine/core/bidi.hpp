#pragma once
// Characters that change the order in which a line is shown without being
// seen themselves (right-to-left override and its kin): a line holding one can
// read differently from what it is. Reports and the console show them by name,
// code views mark them; the text itself keeps them.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// U+061C, U+200E, U+200F, U+202A..U+202E, U+2066..U+2069.
bool is_bidi_control(char32_t cp);

struct BidiControl {
    std::size_t offset = 0;  // byte position in the UTF-8 text
    std::size_t length = 0;  // bytes
    char32_t code_point = 0;
    bool operator==(const BidiControl&) const = default;
};

// The controls of a UTF-8 text in text order. A byte scan for their lead bytes
// (0xD8, 0xE2) comes first, so a text without them is not decoded at all.
std::vector<BidiControl> find_bidi_controls(std::string_view utf8);
bool has_bidi_controls(std::string_view utf8);

// "U+202E": the name a control is shown by.
std::string code_point_name(char32_t cp);
// The text with each control replaced by "<U+XXXX>"; everything else as it is.
std::string show_bidi_controls(std::string_view utf8);

}  // namespace korvane
