// Module bytes as they come from a dump: decoding, direction controls, the
// method parser, the declaration split and the signature of every method found.
#include <string>

#include "engine/bsl/bsl.hpp"
#include "engine/bsl/declaration.hpp"
#include "engine/bsl/signatures.hpp"
#include "engine/core/bidi.hpp"
#include "engine/core/text.hpp"
#include "fuzz/fuzz_support.hpp"

using namespace korvane;
using korvane::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    bool replaced = false;
    const std::string text = decode_text(bytes, &replaced);
    check(utf8_valid(text), "decoded text is valid UTF-8");
    check(!replaced || text.find("\xEF\xBF\xBD") != std::string::npos,
          "replaced bytes leave U+FFFD");

    // The byte scan finds the direction controls that a full decoding finds,
    // and the shown form holds none of them.
    std::size_t decoded_controls = 0;
    for (std::size_t pos = 0; pos < text.size();)
        decoded_controls += is_bidi_control(utf8_next(text, pos)) ? 1 : 0;
    check(find_bidi_controls(text).size() == decoded_controls, "byte scan finds every control");
    check(!has_bidi_controls(show_bidi_controls(text)), "shown text holds no control");

    const std::size_t lines = split_lines(text).size();
    const MethodMap methods = parse_methods(text);
    int previous_end = 0;
    for (const auto& [key, method] : methods) {
        check(key == method_key(method.name), "map key is the method key of the name");
        check(method.start_line >= 1 && method.start_line <= method.end_line,
              "method lines are ordered");
        check(static_cast<std::size_t>(method.end_line) <= lines + 1,
              "method ends inside the text");
        check(method.hash == sha256_text(normalize_bsl(method.text)), "hash of the text");
        (void)previous_end;
        previous_end = method.end_line;

        const MethodParts parts = split_method_text(method.text);
        const MethodDeclaration declaration = method_declaration(split_lines(method.text));
        check(declaration.line_count >= 1, "a method has a declaration line");
        declaration_params(declaration);
        method_signature(&method);
        header_text(&method);
        (void)parts;
    }
    return 0;
}
