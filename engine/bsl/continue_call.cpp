/*
 * Works on the tokens of the BSL reader instead of the raw text, so a word or a "//" inside a
 * string literal is not taken for a call or a comment. continue_calls searches the code tokens
 * alone, while without_bsl_comments needs the full token list, since it finds what to cut by the
 * offsets of the comment tokens.
 */
#include "engine/bsl/continue_call.hpp"

#include <cstddef>

#include "engine/bsl/reader.hpp"
#include "engine/core/text.hpp"

namespace korvane {

namespace {

bool is_continue_word(std::string_view word) {
    const std::string lower = to_lower(word);
    return lower == "продолжитьвызов" || lower == "proceedwithcall";
}

bool opens(const BslToken& t) {
    return t.is_operator("(") || t.is_operator("[") || t.is_operator("{");
}

bool closes(const BslToken& t) {
    return t.is_operator(")") || t.is_operator("]") || t.is_operator("}");
}

// Argument positions of the list that opens at tokens[open].
int argument_count(const std::vector<BslToken>& tokens, std::size_t open) {
    int depth = 0;
    int commas = 0;
    bool empty = true;
    for (std::size_t i = open + 1; i < tokens.size(); ++i) {
        const BslToken& t = tokens[i];
        // A closing bracket at depth 0 is the partner of the opening one, so "(А, Ф(Б, В))" counts
        // one comma and gives 2.
        if (depth == 0 && closes(t)) break;
        empty = false;
        if (opens(t))
            ++depth;
        else if (closes(t))
            --depth;
        else if (depth == 0 && t.is_operator(","))
            ++commas;
    }
    // Separates "()" from "(А)", as neither has a comma.
    return empty ? 0 : commas + 1;
}

}  // namespace

std::vector<ContinueCall> continue_calls(std::string_view method_text) {
    const std::vector<BslToken> tokens = bsl_code_tokens(method_text);
    std::vector<ContinueCall> calls;
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
        const BslToken& t = tokens[i];
        if (t.kind != BslTokenKind::Identifier || !is_continue_word(t.text)) continue;
        if (i > 0 && tokens[i - 1].is_operator(".")) continue;
        if (!tokens[i + 1].is_operator("(")) continue;
        calls.push_back({t.line, t.depth, argument_count(tokens, i + 1)});
    }
    return calls;
}

std::string without_bsl_comments(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (const BslToken& t : bsl_tokens(text)) {
        if (t.kind != BslTokenKind::Comment) continue;
        // `from` is the end of the previous comment, so only the text between comments is copied.
        out.append(text.substr(from, t.offset - from));
        from = t.offset + t.text.size();
    }
    out.append(text.substr(from));
    return out;
}

}  // namespace korvane
