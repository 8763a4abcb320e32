/*
 * Finds where a method's parameter list closes and cuts the text there. method_declaration does
 * the search on BSL tokens, so brackets inside strings and comments do not count, and other
 * functions build on its result: split_method_text takes the line count, declaration_params the
 * text between the parentheses, and retarget_declaration the place of the closing parenthesis.
 * Token lines are 1-based while close_line and the line vectors count from 0, so crossing between
 * them shifts by one.
 */
#include "engine/bsl/declaration.hpp"

#include <algorithm>

#include "engine/bsl/bsl.hpp"
#include "engine/bsl/reader.hpp"
#include "engine/bsl/signatures.hpp"
#include "engine/core/text.hpp"

namespace korvane {

namespace {

bool is_open_bracket(const BslToken& t) {
    return t.is_operator("(") || t.is_operator("[") || t.is_operator("{");
}

bool is_close_bracket(const BslToken& t) {
    return t.is_operator(")") || t.is_operator("]") || t.is_operator("}");
}

// Whether the tokens of a 1-based line are exactly the word Экспорт.
bool is_export_line(const std::vector<BslToken>& tokens, std::size_t from, int line) {
    std::size_t code = 0;
    bool export_word = false;
    for (std::size_t i = from; i < tokens.size() && tokens[i].line <= line; ++i) {
        // Tokens of an earlier line, such as a comment after the closing parenthesis, may still
        // come first.
        if (tokens[i].line < line || tokens[i].kind == BslTokenKind::Comment) continue;
        ++code;
        // The keyword also covers the English Export, which the comparison of the text rules out.
        export_word = tokens[i].is(BslKeyword::Export) && to_lower(tokens[i].text) == "экспорт";
    }
    return code == 1 && export_word;
}

// No code after token `from` on its line.
bool rest_of_line_blank(const std::vector<BslToken>& tokens, std::size_t from) {
    for (std::size_t i = from + 1; i < tokens.size() && tokens[i].line == tokens[from].line; ++i)
        if (tokens[i].kind != BslTokenKind::Comment) return false;
    return true;
}

// The text between two parentheses without comments, lines joined by a space.
std::string text_between(const std::vector<std::string>& lines, const BslReading& reading,
                         const BslToken& open, const BslToken& close) {
    // Byte column where the first comment of a line starts; npos leaves the end of the line
    // unchanged in the std::min below.
    std::vector<std::size_t> comment_at(lines.size(), std::string::npos);
    for (const BslToken& t : reading.tokens) {
        if (static_cast<std::size_t>(t.line) > lines.size()) break;
        auto& at = comment_at[static_cast<std::size_t>(t.line - 1)];
        if (t.kind == BslTokenKind::Comment && at == std::string::npos)
            at = static_cast<std::size_t>(t.column);
    }
    std::string out;
    for (int line = open.line; line <= close.line; ++line) {
        const auto index = static_cast<std::size_t>(line - 1);
        const std::string_view text = lines[index];
        const std::size_t from = line == open.line ? static_cast<std::size_t>(open.column) + 1 : 0;
        std::size_t to = line == close.line ? static_cast<std::size_t>(close.column) : text.size();
        to = std::min(to, comment_at[index]);
        if (line > open.line) out.push_back(' ');
        if (to > from) out.append(text.substr(from, to - from));
    }
    return out;
}

std::string collapse_spaces(std::string_view text) {
    std::string out;
    bool space = false;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t from = i;
        if (is_space(utf8_next(text, i))) {
            space = true;
            continue;
        }
        // A blank is written only before a later character, so leading and trailing runs vanish: "
        // А  =  1 " gives "А = 1".
        if (space && !out.empty()) out.push_back(' ');
        space = false;
        out.append(text.substr(from, i - from));
    }
    return out;
}

}  // namespace

MethodDeclaration method_declaration(const std::vector<std::string>& lines) {
    MethodDeclaration result;
    if (lines.empty()) return result;
    result.line_count = 1;
    // A single line is the header and the end line at once, so no list is looked for.
    if (lines.size() < 2) return result;
    const std::string text = join(lines, "\n");
    const BslReading reading = read_bsl(text);
    const std::vector<BslToken>& tokens = reading.tokens;
    std::size_t open = 0;
    while (open < tokens.size() && tokens[open].line == 1 && !tokens[open].is_operator("("))
        ++open;
    if (open >= tokens.size() || tokens[open].line != 1) return result;

    // The last line is the method's end and never part of the declaration.
    const int last_line = static_cast<int>(lines.size());
    int depth = 1;
    for (std::size_t i = open + 1; i < tokens.size() && tokens[i].line < last_line; ++i) {
        const BslToken& t = tokens[i];
        if (is_open_bracket(t)) ++depth;
        // The depth drops only at a closing bracket, since || stops before it otherwise. Zero
        // means the list's own parenthesis: in "(А = (1))" the depth goes 1, 2, 1, 0.
        if (!is_close_bracket(t) || --depth > 0) continue;
        result.closed = true;
        result.close_line = static_cast<std::size_t>(t.line - 1);
        result.close_column = static_cast<std::size_t>(t.column);
        result.params_text = text_between(lines, reading, tokens[open], t);
        result.line_count = result.close_line + 1;
        // Экспорт counts only below a closing line without further code and above the last line:
        // with close_line 0 and two lines, 0 + 2 < 2 fails and the second line stays the end line.
        const bool export_follows = rest_of_line_blank(tokens, i) &&
                                    result.close_line + 2 < lines.size() &&
                                    is_export_line(tokens, i + 1, t.line + 1);
        if (export_follows) ++result.line_count;
        return result;
    }
    return result;
}

MethodParts split_method_text(std::string_view text) {
    MethodParts parts;
    std::vector<std::string> lines = split_lines(text);
    if (lines.empty()) return parts;
    const std::size_t head = method_declaration(lines).line_count;
    // Copied, not moved: in a one-line text the same string also goes into the declaration below.
    parts.end = lines.back();
    if (lines.size() <= 2) {
        parts.declaration.push_back(std::move(lines.front()));
        return parts;
    }
    // head is at most lines.size() - 1, because method_declaration stops before the last line, so
    // both ranges are valid and the body may come out empty.
    parts.declaration.assign(std::make_move_iterator(lines.begin()),
                             std::make_move_iterator(lines.begin() + static_cast<long>(head)));
    parts.body.assign(std::make_move_iterator(lines.begin() + static_cast<long>(head)),
                      std::make_move_iterator(lines.end() - 1));
    return parts;
}

std::vector<std::string> declaration_params(const MethodDeclaration& declaration) {
    std::vector<std::string> params;
    if (!declaration.closed) return params;
    for (const std::string& param : split_params(declaration.params_text))
        params.push_back(collapse_spaces(param));
    return params;
}

std::optional<std::pair<std::string, std::string>> retarget_declaration(
    std::string_view extension_text, std::string_view typical_text) {
    const std::vector<std::string> ext = split_lines(extension_text);
    const std::vector<std::string> typical = split_lines(typical_text);
    const MethodDeclaration ext_decl = method_declaration(ext);
    const MethodDeclaration typical_decl = method_declaration(typical);
    // A closed list also means at least two lines, which front() and back() below rely on.
    if (!ext_decl.closed || !typical_decl.closed) return std::nullopt;
    const auto ext_head = kMethodStartRe().match(ext.front());
    const auto typical_head = kMethodStartRe().match(typical.front());
    if (!ext_head || !typical_head) return std::nullopt;

    std::vector<std::string> lines(
        typical.begin(), typical.begin() + static_cast<long>(typical_decl.close_line) + 1);
    // The reference must not be used after the push_back below, which may move the strings.
    std::string& close = lines.back();
    close.erase(typical_decl.close_column + 1);
    close += ext[ext_decl.close_line].substr(ext_decl.close_column + 1);
    for (std::size_t i = ext_decl.close_line + 1; i < ext_decl.line_count; ++i)
        lines.push_back(ext[i]);
    // Done after the edits at close_column: a name of another length shifts the bytes behind it,
    // which matters when the list closes on the header line.
    lines.front().replace(typical_head->start(2), typical_head->end(2) - typical_head->start(2),
                          ext_head->group(2));

    // Процедура and Функция have different end words, so the extension's end line fits only an
    // equal kind.
    const bool same_kind = to_lower(ext_head->group(1)) == to_lower(typical_head->group(1));
    return std::make_pair(join(lines, "\n"), same_kind ? ext.back() : typical.back());
}

}  // namespace korvane
