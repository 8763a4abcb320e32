#pragma once
// The split of a method text into its declaration (the header line through
// the line that closes the parameter list), its body and its end line.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane {

struct MethodDeclaration {
    // Lines taken by the declaration: at least the header line of a non-empty
    // text; the header line alone when the parameter list does not close
    // before the method's last line.
    std::size_t line_count = 0;
    // The parameter list closes before the method's last line.
    bool closed = false;
    // Where the closing parenthesis stands (line index, byte offset).
    std::size_t close_line = 0;
    std::size_t close_column = 0;
    // The text between the parentheses without comments, lines joined by a space.
    std::string params_text;
};

// Reads the parameter list of the header line `lines[0]` as the signature
// code reads parameters (string literals and brackets respected) and skips
// comments; an "Экспорт" standing alone on the line after the closing
// parenthesis belongs to the declaration.
MethodDeclaration method_declaration(const std::vector<std::string>& lines);

struct MethodParts {
    std::vector<std::string> declaration;
    std::vector<std::string> body;
    std::string end;  // the last line (empty for an empty text)
};

// Lines split at CR LF, CR and LF. A text of one or two lines has an empty
// body; the end line of a one-line text is that line.
MethodParts split_method_text(std::string_view text);

// The parameter declarations of the declaration, each trimmed, with runs of
// white space inside them made one space. Empty when the list does not close.
std::vector<std::string> declaration_params(const MethodDeclaration& declaration);

// The extension method's declaration carried over to the typical method's
// new parameter list: the typical declaration (its kind and parameter lines as
// written) under the extension's method name, followed by what stands after
// the extension's closing parenthesis (Экспорт, a comment). Returns the
// declaration lines joined with line feeds and the end line (the extension's
// when the kinds agree, else the typical one); nullopt when either parameter
// list does not close.
std::optional<std::pair<std::string, std::string>> retarget_declaration(
    std::string_view extension_text, std::string_view typical_text);

}  // namespace korvane
