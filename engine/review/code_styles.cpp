/*
 * Computes how code, diff and comparison views are coloured and numbered, without drawing
 * anything. Some functions return character spans, counted in code points over the whole text, and
 * others return styles for zero-based lines. Both kinds may overlap: resolve_looks() flattens
 * spans into segments with one look each, and line_backgrounds() picks one background per line,
 * and both let the style with the higher enum value win. The order of CodeStyle is therefore part
 * of the behaviour. Word changes inside diff lines are found by splitting paired lines into tokens
 * and matching those.
 */
#include "engine/review/code_styles.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "engine/bsl/reader.hpp"
#include "engine/core/difflib.hpp"
#include "engine/core/regex.hpp"
#include "engine/core/text.hpp"

namespace korvane {

// The values are foreground, background and bold. A colour of 0 means "not set": resolve_looks()
// and line_backgrounds() skip it, so pure black cannot be asked for here.
CodeStyleLook code_style_look(CodeStyle style) {
    switch (style) {
        case CodeStyle::Keyword:
            return {0x0000CC, 0, false};
        case CodeStyle::Comment:
            return {0x008000, 0, false};
        case CodeStyle::String:
            return {0x800000, 0, false};
        case CodeStyle::Number:
            return {0x008080, 0, false};
        case CodeStyle::Directive:
            return {0x800080, 0, false};
        case CodeStyle::Preproc:
            return {0x7A3E00, 0, false};
        case CodeStyle::DiffAdd:
            return {0, 0xDFF4DF, false};
        case CodeStyle::DiffDel:
            return {0, 0xF9DADA, false};
        case CodeStyle::DiffHunk:
            return {0, 0xDCEBFA, false};
        case CodeStyle::DiffAddWord:
            return {0, 0xA6E3A6, false};
        case CodeStyle::DiffDelWord:
            return {0, 0xF0A8A8, false};
        case CodeStyle::ChangedResult:
            return {0, 0xE7F6D5, false};
        case CodeStyle::ChangedOriginal:
            return {0, 0xFCE2E2, false};
        case CodeStyle::SearchHit:
            return {0, 0xFFF1A8, false};
        case CodeStyle::SearchCurrent:
            return {0, 0xFFC95C, false};
        case CodeStyle::CompareAdded:
            return {0, 0xCFF4C8, false};
        case CodeStyle::CompareRemoved:
            return {0, 0xFFD0D0, false};
        case CodeStyle::CompareChanged:
            return {0, 0xFFF0B8, false};
        case CodeStyle::CompareChangedWord:
            return {0, 0xFFD24D, false};
        case CodeStyle::ExtensionInsert:
            return {0x145A14, 0xC6F6BE, false};
        case CodeStyle::ExtensionDelete:
            return {0x8A1010, 0xFFCACA, false};
        case CodeStyle::ExtensionMarker:
            return {0x7A3E00, 0xFFE49A, true};
    }
    return {};
}

namespace {

// Code-point index of every byte offset that starts a character (and of the end).
std::vector<std::uint32_t> code_point_offsets(std::string_view text) {
    // Readers and regex matches give byte offsets while the spans need code points; this table
    // converts in one lookup. For "aЖb" (4 bytes) it holds 0, 1, 1, 2, 3.
    std::vector<std::uint32_t> at(text.size() + 1, 0);
    std::uint32_t cp = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        utf8_next(text, pos);
        // The inner bytes of a character get its index too, so an offset in the middle of one
        // still maps to that character.
        for (std::size_t b = start; b < pos; ++b)
            at[b] = cp;
        ++cp;
    }
    // The extra entry lets the exclusive end of a span that reaches the end of the text be looked
    // up.
    at[text.size()] = cp;
    return at;
}

// Digits after a word character are not a number: "x12" has no match, while "3.14" is one match.
// Compiled once, on the first call.
const Regex& number_re() {
    static const Regex re("(?<![\\w])\\d+(?:[.,]\\d+)?");
    return re;
}

std::vector<std::string_view> lf_lines(std::string_view text) {
    return split_lf_views(text);
}

// The interception annotation words.
bool interception_annotation(std::string_view word) {
    // The whole word is compared after case folding, so letter case does not matter but a longer
    // word does not match.
    const std::string folded = case_fold(word);
    for (const char* w : {"перед", "после", "вместо", "изменениеиконтроль"})
        if (folded == w) return true;
    return false;
}

// Whether only blanks stand before the token on its line.
bool first_on_line(const BslReading& r, const BslToken& t) {
    // Token lines count from 1 and the vector from 0. The column is used as the number of bytes
    // before the token on its line.
    const BslLine& line = r.lines[static_cast<std::size_t>(t.line - 1)];
    return trim(line.text.substr(0, static_cast<std::size_t>(t.column))).empty();
}

// The byte range a token styles: whole-line forms run from the start of their
// line to its end, everything else covers the token itself. Empty when the
// token is not styled.
struct ByteSpan {
    std::size_t start = 0, end = 0;
    CodeStyle style = CodeStyle::Keyword;
};

// Offsets are bytes from the start of the text, end exclusive. A Keyword token gets a span in
// every case, and bsl_highlight_spans() relies on that when it dereferences the result unchecked.
std::optional<ByteSpan> token_span(const BslReading& r, const BslToken& t) {
    const std::size_t end = t.offset + t.text.size();
    const BslLine& line = r.lines[static_cast<std::size_t>(t.line - 1)];
    const std::size_t line_end = line.offset + line.text.size();
    switch (t.kind) {
        case BslTokenKind::Keyword:
            return ByteSpan{t.offset, end, CodeStyle::Keyword};
        case BslTokenKind::Comment:
            // A comment line is styled from the start of its line.
            return ByteSpan{first_on_line(r, t) ? line.offset : t.offset, end, CodeStyle::Comment};
        case BslTokenKind::Annotation:
            // Other annotations, and one that follows code on its line, stay unstyled.
            if (!first_on_line(r, t) || !interception_annotation(t.word)) return std::nullopt;
            return ByteSpan{line.offset, line_end, CodeStyle::Directive};
        case BslTokenKind::Preprocessor:
            // A lone "#", or one followed by a blank, is not taken as an instruction.
            if (t.text.size() < 2 || is_space(static_cast<unsigned char>(t.text[1])))
                return std::nullopt;
            return ByteSpan{line.offset, line_end, CodeStyle::Preproc};
        default:
            return std::nullopt;
    }
}

// String literals as spans: the lines of a literal that goes on over "|" lines
// make one span; a comment line between them ends it and starts another. A
// literal whose closing quote is missing is not styled.
void string_spans(const std::vector<BslToken>& tokens, std::vector<ByteSpan>& out) {
    // Example: an open literal, an open "|" line, a comment, then a closed "|" line. The first two
    // tokens make one span, the comment is passed over, and the last token makes a second span of
    // its own.
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].kind != BslTokenKind::String) continue;
        std::size_t last = i;
        while (!tokens[last].closed && last + 1 < tokens.size() &&
               tokens[last + 1].kind == BslTokenKind::String &&
               tokens[last + 1].text.front() == '|')
            ++last;
        const BslToken& end = tokens[last];
        bool closed = end.closed;
        // A comment line inside the literal: the literal goes on after it.
        std::size_t next = last + 1;
        // Looks past the comments for a "|" continuation, without moving the main loop; the
        // comments are not made part of the string span.
        while (!closed && next < tokens.size() && tokens[next].kind == BslTokenKind::Comment)
            ++next;
        // At least one comment must have been skipped: a "|" line directly after would already
        // have been taken by the loop above.
        const bool goes_on = !closed && next < tokens.size() && next > last + 1 &&
                             tokens[next].kind == BslTokenKind::String &&
                             tokens[next].text.front() == '|';
        if (closed || goes_on)
            out.push_back({tokens[i].offset, end.offset + end.text.size(), CodeStyle::String});
        // The tokens of the literal are consumed even when no span was made, so an unclosed
        // literal is not tried again from its second line.
        i = last;
    }
}

}  // namespace

// Spans are collected kind by kind, so the result is not sorted by position and may overlap.
// resolve_looks() accepts both.
std::vector<StyleSpan> bsl_highlight_spans(std::string_view text) {
    std::vector<StyleSpan> out;
    if (text.empty()) return out;
    const auto at = code_point_offsets(text);
    const BslReading reading = read_bsl(text);
    std::vector<ByteSpan> spans;
    for (const BslToken& t : reading.tokens)
        if (t.kind == BslTokenKind::Comment)
            if (auto s = token_span(reading, t)) spans.push_back(*s);
    for (const BslToken& t : reading.tokens)
        if (t.kind == BslTokenKind::Annotation)
            if (auto s = token_span(reading, t)) spans.push_back(*s);
    for (const BslToken& t : reading.tokens)
        if (t.kind == BslTokenKind::Preprocessor)
            if (auto s = token_span(reading, t)) spans.push_back(*s);
    string_spans(reading.tokens, spans);
    for (const BslToken& t : reading.tokens)
        if (t.kind == BslTokenKind::Keyword) spans.push_back(*token_span(reading, t));
    // Searches the raw text, not the tokens, so digits within a comment or a string get a Number
    // span besides the one around them.
    for (const Match& m : number_re().find_all(text))
        spans.push_back({m.start(), m.end(), CodeStyle::Number});
    // Conversion to code points comes last, since the steps above work in bytes; empty spans are
    // dropped here.
    for (const ByteSpan& s : spans)
        if (s.end > s.start) out.push_back({at[s.start], at[s.end], s.style});
    return out;
}

// The signs are tested with the file header forms "+++" and "---" excluded, so those lines get no
// style. A line gets at most one entry, and context lines get none.
std::vector<LineStyle> diff_line_styles(std::string_view text) {
    std::vector<LineStyle> out;
    if (text.empty()) return out;
    const auto lines = lf_lines(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view l = lines[i];
        if (starts_with(l, "+") && !starts_with(l, "+++"))
            out.push_back({i, CodeStyle::DiffAdd});
        else if (starts_with(l, "-") && !starts_with(l, "---"))
            out.push_back({i, CodeStyle::DiffDel});
        else if (starts_with(l, "@@"))
            out.push_back({i, CodeStyle::DiffHunk});
    }
    return out;
}

std::vector<LineStyle> extension_block_styles(std::string_view text) {
    std::vector<LineStyle> out;
    if (text.empty()) return out;
    const auto lines = lf_lines(text);
    enum class Open { None, Insert, Delete } open = Open::None;
    std::size_t open_line = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Trimmed and case-folded, so indentation and letter case of the instructions do not
        // matter; text after the instruction word is allowed.
        const std::string key = case_fold(trim(lines[i]));
        // A new opening line replaces a block that is still open, whose lines then keep no body
        // style.
        if (starts_with(key, "#вставка")) {
            open = Open::Insert;
            open_line = i;
            out.push_back({i, CodeStyle::ExtensionMarker});
        } else if (starts_with(key, "#удаление")) {
            open = Open::Delete;
            open_line = i;
            // An end that does not match the open block falls through without effect and leaves
            // the block open.
            out.push_back({i, CodeStyle::ExtensionMarker});
        } else if ((starts_with(key, "#конецвставки") && open == Open::Insert) ||
                   (starts_with(key, "#конецудаления") && open == Open::Delete)) {
            const CodeStyle body =
                open == Open::Insert ? CodeStyle::ExtensionInsert : CodeStyle::ExtensionDelete;
            for (std::size_t j = open_line; j <= i; ++j)
                out.push_back({j, body});
            out.push_back({i, CodeStyle::ExtensionMarker});
            open = Open::None;
        }
    }
    return out;
}

// A final line break ends the last line instead of starting another: "a\nb" and "a\nb\n" both
// count 2. Empty text still counts as one line.
std::size_t view_line_count(std::string_view text) {
    if (text.empty()) return 1;
    std::size_t n = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    return text.back() == '\n' ? n : n + 1;
}

// Spans leave out the line break. Unlike view_line_count(), a final break yields one more, empty
// span: "a\n" gives (0,1) and (2,2), and empty text gives (0,0).
std::vector<std::pair<std::size_t, std::size_t>> line_code_point_spans(std::string_view text) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    std::size_t cp = 0, start = 0, pos = 0;
    while (pos < text.size()) {
        if (text[pos] == '\n') {
            out.emplace_back(start, cp);
            ++pos;
            ++cp;
            start = cp;
            continue;
        }
        utf8_next(text, pos);
        ++cp;
    }
    out.emplace_back(start, cp);
    return out;
}

// Cuts the text at every start and end of a span, then works out one look for each piece between
// neighbouring cuts. A Keyword span 0 to 5 with a SearchHit span 2 to 4 gives three segments: 0 to
// 2 and 4 to 5 with the keyword colour, and 2 to 4 with that colour on the hit background.
std::vector<LookSegment> resolve_looks(std::vector<StyleSpan> spans) {
    std::vector<LookSegment> out;
    std::vector<std::size_t> cuts;
    for (const auto& s : spans)
        if (s.end > s.start) {
            cuts.push_back(s.start);
            cuts.push_back(s.end);
        }
    if (cuts.empty()) return out;
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    // Sweep: active counts per style between consecutive cuts.
    std::vector<std::pair<std::size_t, int>> events;  // (position, +style+1 / -(style+1))
    events.reserve(spans.size() * 2);
    for (const auto& s : spans)
        if (s.end > s.start) {
            // Shifted by one because style 0 has no negative form; the sign tells a start from an
            // end.
            events.emplace_back(s.start, static_cast<int>(s.style) + 1);
            events.emplace_back(s.end, -(static_cast<int>(s.style) + 1));
        }
    std::sort(events.begin(), events.end());
    // Counts, not flags: with two overlapping spans of one style, the style stays active until
    // both have ended. Every style value must be below kCodeStyleCount.
    int active[kCodeStyleCount] = {};
    std::size_t e = 0;
    for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
        // Ends at the cut are applied along with starts before the piece is read, which makes span
        // ends exclusive.
        while (e < events.size() && events[e].first <= cuts[c]) {
            const int v = events[e].second;
            active[(v > 0 ? v : -v) - 1] += v > 0 ? 1 : -1;
            ++e;
        }
        CodeStyleLook look;
        bool any = false;
        // Goes up through the enum values, so a later style overrides an earlier one, separately
        // for foreground and background; bold stays on once set.
        for (int s = 0; s < kCodeStyleCount; ++s) {
            if (active[s] <= 0) continue;
            any = true;
            const CodeStyleLook l = code_style_look(static_cast<CodeStyle>(s));
            if (l.foreground) look.foreground = l.foreground;
            if (l.background) look.background = l.background;
            if (l.bold) look.bold = true;
        }
        // A gap that no span covers produces no segment.
        if (!any) continue;
        // Touching pieces with the same look are merged, even when different styles produced them.
        if (!out.empty() && out.back().end == cuts[c] &&
            out.back().look.foreground == look.foreground &&
            out.back().look.background == look.background && out.back().look.bold == look.bold)
            out.back().end = cuts[c + 1];
        else
            out.push_back({cuts[c], cuts[c + 1], look});
    }
    return out;
}

std::map<std::size_t, std::uint32_t> line_backgrounds(const std::vector<LineStyle>& lines) {
    std::map<std::size_t, std::pair<int, std::uint32_t>> best;
    for (const auto& l : lines) {
        const std::uint32_t bg = code_style_look(l.style).background;
        // A style with no background must not take part, or it could outrank one that has a colour
        // to show.
        if (!bg) continue;
        const int rank = static_cast<int>(l.style);
        auto it = best.find(l.line);
        // The highest enum value wins whatever the order of the input.
        if (it == best.end() || it->second.first <= rank) best[l.line] = {rank, bg};
    }
    std::map<std::size_t, std::uint32_t> out;
    for (const auto& [line, v] : best)
        out[line] = v.second;
    return out;
}

// Lines count from 1, and anything lower is ignored. A "-" is final: after "●" and then "-", a
// later "+" changes nothing. Between other markers the last one wins.
void LineMarkers::add(long long line, std::string_view marker) {
    if (line <= 0) return;
    auto it = markers_.find(line);
    if (it != markers_.end() && it->second == "-") return;
    markers_[line] = std::string(marker);
}

std::string LineMarkers::at(long long line) const {
    auto it = markers_.find(line);
    return it == markers_.end() ? std::string() : it->second;
}

// Returns zero-based line indexes, with new_markers running parallel to new_lines. LineMarkers
// counts from 1, so an index needs one added before it goes there.
ChangedLines changed_lines(std::string_view old_text, std::string_view new_text) {
    ChangedLines out;
    const auto a = split_lines(old_text);
    const auto b = split_lines(new_text);
    if (a.empty() && b.empty()) return out;
    auto matcher = SequenceMatcher::lines(a, b, /*autojunk=*/true);
    for (const Opcode& op : matcher.opcodes()) {
        if (op.tag == OpTag::Equal) continue;
        for (std::size_t i = op.i1; i < op.i2; ++i)
            out.old_lines.push_back(i);
        // An empty old range means pure insertion. In a replacement all the new lines get "●":
        // from lines a, b to a, x, y, both x and y do. A pure deletion has an empty new range and
        // fills old_lines alone.
        const char* marker = op.i1 == op.i2 ? "+" : "●";
        for (std::size_t j = op.j1; j < op.j2; ++j) {
            out.new_lines.push_back(j);
            out.new_markers.push_back(marker);
        }
    }
    return out;
}

// One text line and one style per row, with no break after the last. With first_number 100 and "+"
// on the first row, that row reads "+   100": the marker, a blank, then the number padded to five
// places.
GutterText gutter_text(std::size_t line_count, long long first_number, const LineMarkers& markers) {
    GutterText out;
    out.styles.reserve(line_count);
    char number[32];
    for (std::size_t i = 0; i < line_count; ++i) {
        // Markers are looked up by position in the shown text, counted from 1, not by the printed
        // number.
        const long long rel = static_cast<long long>(i) + 1;
        std::string marker = markers.at(rel);
        if (i) out.text += '\n';
        out.text += marker.empty() ? " " : marker;
        std::snprintf(number, sizeof number, " %5lld", first_number + rel - 1);
        out.text += number;
        out.styles.push_back(marker == "-"                      ? GutterLineStyle::Removed
                             : (marker == "●" || marker == "+") ? GutterLineStyle::Changed
                                                                : GutterLineStyle::Plain);
    }
    return out;
}

}  // namespace korvane

namespace korvane {

namespace {

enum class TokenKind : std::uint8_t { Word, Space, Other };

// Positions are code points, but the text is a byte view into the line, so a token must not
// outlive the line it was cut from.
struct Token {
    std::size_t start = 0;  // code points
    std::size_t end = 0;
    TokenKind kind = TokenKind::Other;
    std::string_view text;  // of the line
};

TokenKind token_kind(char32_t cp) {
    if (is_space(cp)) return TokenKind::Space;
    return is_identifier_char(cp) ? TokenKind::Word : TokenKind::Other;
}

// Words, runs of white space and single other characters.
std::vector<Token> word_tokens(std::string_view line) {
    // The tokens cover the line without gaps. "А = 10;" gives six: the word, a blank, "=", a
    // blank, "10" and ";".
    std::vector<Token> out;
    std::size_t pos = 0, cp = 0;
    while (pos < line.size()) {
        const std::size_t from = pos;
        const TokenKind kind = token_kind(utf8_next(line, pos));
        // Words and white space grow character by character; any other character stays a token of
        // its own, so "))" is two.
        if (kind != TokenKind::Other && !out.empty() && out.back().kind == kind &&
            out.back().end == cp) {
            const std::string_view& t = out.back().text;
            // The view is cut again from the token's first byte, longer by the bytes of the new
            // character.
            out.back().text = line.substr(static_cast<std::size_t>(t.data() - line.data()),
                                          t.size() + pos - from);
            out.back().end = ++cp;
            continue;
        }
        out.push_back({cp, cp + 1, kind, line.substr(from, pos - from)});
        ++cp;
    }
    return out;
}

// The tokens [i1, i2) as one span without white space at its ends (unless it
// is white space only); none when the range is empty.
void add_changed_run(const std::vector<Token>& t, std::size_t i1, std::size_t i2,
                     std::vector<std::pair<std::size_t, std::size_t>>& out) {
    if (i1 >= i2) return;
    std::size_t a = i1, b = i2;
    while (a < b && t[a].kind == TokenKind::Space)
        ++a;
    while (b > a && t[b - 1].kind == TokenKind::Space)
        --b;
    // Nothing but white space changed, so the full range is restored; trimming would hide the
    // change.
    if (a == b) {
        a = i1;
        b = i2;
    }
    out.emplace_back(t[a].start, t[b - 1].end);
}

}  // namespace

// Returns code-point spans within each line, exclusive at the end. "Сумма = 1;" against "Сумма =
// 2;" has six tokens on both sides, of which four match at the start and one at the end, so both
// sides get the single span 8 to 9.
WordChanges changed_word_spans(std::string_view old_line, std::string_view new_line,
                               bool ignore_whitespace) {
    auto tokens = [&](std::string_view line) {
        std::vector<Token> t = word_tokens(line);
        // Drops white space at the ends of the line alone; differences between words still count.
        // Runs are single tokens, so one removal per end is enough, and the remaining tokens keep
        // their positions in the full line.
        if (ignore_whitespace) {
            if (!t.empty() && t.back().kind == TokenKind::Space) t.pop_back();
            if (!t.empty() && t.front().kind == TokenKind::Space) t.erase(t.begin());
        }
        return t;
    };
    const std::vector<Token> a = tokens(old_line), b = tokens(new_line);
    // Equal tokens at both ends match as they are; only the middles are
    // matched (most changed lines differ in one place).
    std::size_t head = 0;
    while (head < a.size() && head < b.size() && a[head].text == b[head].text)
        ++head;
    std::size_t tail = 0;
    // Subtracting head keeps the two matched ends from sharing a token when one line is much
    // shorter.
    while (tail < a.size() - head && tail < b.size() - head &&
           a[a.size() - 1 - tail].text == b[b.size() - 1 - tail].text)
        ++tail;
    const std::size_t a_end = a.size() - tail, b_end = b.size() - tail;
    std::vector<Opcode> middle;
    std::size_t matched = head + tail;
    // With an empty middle on one side, or a single token on both, there is nothing to align, so
    // one replacement does. Identical lines add no operation.
    if (head == a_end || head == b_end || (a_end - head == 1 && b_end - head == 1)) {
        if (head < a_end || head < b_end)
            middle.push_back({OpTag::Replace, head, a_end, head, b_end});
    } else {
        std::vector<std::string> ta, tb;
        for (std::size_t i = head; i < a_end; ++i)
            ta.emplace_back(a[i].text);
        for (std::size_t j = head; j < b_end; ++j)
            tb.emplace_back(b[j].text);
        auto matcher = SequenceMatcher::lines(ta, tb, /*autojunk=*/false);
        for (const MatchBlock& m : matcher.matching_blocks())
            matched += m.size;
        for (Opcode op : matcher.opcodes()) {
            // The matcher saw the middles alone, so its indexes are moved back to positions in the
            // full token lists.
            op.i1 += head, op.i2 += head, op.j1 += head, op.j2 += head;
            middle.push_back(op);
        }
    }
    WordChanges out;
    // Lines that differ as a whole (difflib's ratio below 0.5): the row tint says it.
    if (a.size() + b.size() == 0 ||
        2.0 * static_cast<double>(matched) < 0.5 * static_cast<double>(a.size() + b.size()))
        return out;
    for (const Opcode& op : middle) {
        if (op.tag == OpTag::Equal) continue;
        add_changed_run(a, op.i1, op.i2, out.old_spans);
        add_changed_run(b, op.j1, op.j2, out.new_spans);
    }
    return out;
}

namespace {

bool removed_line(std::string_view l) {
    return starts_with(l, "-") && !starts_with(l, "---");
}
bool added_line(std::string_view l) {
    return starts_with(l, "+") && !starts_with(l, "+++");
}

}  // namespace

// Pairs a run of removed lines with the run of added lines directly after it, first with first.
// With three removed and two added there are two pairs, and the third removed line gets no word
// spans.
std::vector<StyleSpan> diff_word_spans(std::string_view text, bool ignore_whitespace) {
    const std::vector<std::string_view> lines = split_lf_views(text);
    // Indexed with the same line numbers as the split above, so both must break the text at the
    // same places.
    const auto at = line_code_point_spans(text);
    std::vector<StyleSpan> out;
    std::size_t i = 0;
    while (i < lines.size()) {
        std::size_t del_end = i;
        while (del_end < lines.size() && removed_line(lines[del_end]))
            ++del_end;
        std::size_t add_end = del_end;
        while (add_end < lines.size() && added_line(lines[add_end]))
            ++add_end;
        const std::size_t pairs = std::min(del_end - i, add_end - del_end);
        for (std::size_t k = 0; k < pairs; ++k) {
            const std::size_t d = i + k, a = del_end + k;
            const WordChanges w =
                changed_word_spans(lines[d].substr(1), lines[a].substr(1), ignore_whitespace);
            for (const auto& [from, to] : w.old_spans)
                out.push_back(
                    {at[d].first + 1 + from, at[d].first + 1 + to, CodeStyle::DiffDelWord});
            for (const auto& [from, to] : w.new_spans)
                out.push_back(
                    {at[a].first + 1 + from, at[a].first + 1 + to, CodeStyle::DiffAddWord});
        }
        // On a context line neither run advances, so the step of one is what keeps the loop from
        // standing still.
        i = std::max(add_end, i + 1);
    }
    return out;
}

std::vector<std::string> row_number_labels(const std::vector<std::size_t>& lines,
                                           long long first_number) {
    // Marks a row without a line of its own; it keeps its place in the result but does not count
    // for the width.
    constexpr std::size_t kVirtual = static_cast<std::size_t>(-1);
    std::size_t width = 1;
    for (std::size_t line : lines)
        if (line != kVirtual)
            width =
                std::max(width, std::to_string(first_number + static_cast<long long>(line)).size());
    std::vector<std::string> out;
    out.reserve(lines.size());
    for (std::size_t line : lines) {
        if (line == kVirtual) {
            out.emplace_back();
            continue;
        }
        const std::string n = std::to_string(first_number + static_cast<long long>(line));
        // The subtraction cannot wrap, because width is the maximum over these same numbers.
        out.push_back(std::string(width - n.size(), ' ') + n);
    }
    return out;
}

}  // namespace korvane
