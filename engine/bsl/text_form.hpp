#pragma once
// How the bytes of a module stood on disk, for writing it back in its form.
#include <string>
#include <string_view>

namespace korvane {

// What decode_text found: the UTF-8 byte-order mark, and whether the bytes
// were Windows-1251 (decoded into UTF-8).
struct TextForm {
    bool bom = false;
    bool windows1251 = false;
};

// decode_text (engine/bsl/bsl.hpp) that also says the form of the bytes.
std::string decode_text_form(std::string_view bytes, TextForm& form);

}  // namespace korvane
