#pragma once
// What a code view of the review shows besides its text: the named styles with
// their colours and precedence, BSL/diff/extension-block highlighting as spans,
// the marking of changed lines between two versions and the line gutter text.
// Positions are code points of the given UTF-8 text; lines are 0-based here.
// No GUI toolkit: the desktop turns spans into its own positions.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// In ascending precedence: where styles overlap, each property comes from the
// last style in this order that sets it.
enum class CodeStyle : std::uint8_t {
    Keyword,
    Comment,
    String,
    Number,
    Directive,
    Preproc,
    DiffAdd,
    DiffDel,
    DiffHunk,
    DiffAddWord,
    DiffDelWord,
    ChangedResult,
    ChangedOriginal,
    SearchHit,
    SearchCurrent,
    CompareAdded,
    CompareRemoved,
    CompareChanged,
    CompareChangedWord,
    ExtensionInsert,
    ExtensionDelete,
    ExtensionMarker,
};
inline constexpr int kCodeStyleCount = 22;

// Colours as 0xRRGGBB; 0 means the style does not set the property
// (no style uses pure black).
struct CodeStyleLook {
    std::uint32_t foreground = 0;
    std::uint32_t background = 0;
    bool bold = false;
};
CodeStyleLook code_style_look(CodeStyle style);

// A run of characters [start, end) in code points.
struct StyleSpan {
    std::size_t start = 0;
    std::size_t end = 0;
    CodeStyle style = CodeStyle::Keyword;
    bool operator==(const StyleSpan&) const = default;
};

// A whole line (0-based) in one style.
struct LineStyle {
    std::size_t line = 0;
    CodeStyle style = CodeStyle::Keyword;
    bool operator==(const LineStyle&) const = default;
};

// Keywords, comments, strings (also over "|" lines), numbers, interception
// annotation lines and "#" lines, in application order; everything but the
// numbers as engine/bsl/reader reads the text.
std::vector<StyleSpan> bsl_highlight_spans(std::string_view text);
// diff_add / diff_del / diff_hunk lines of a unified diff.
std::vector<LineStyle> diff_line_styles(std::string_view text);
// The changed words of a unified diff: a run of removed lines followed by a
// run of added lines is a change, its lines paired in order; the words that
// differ get diff_del_word and diff_add_word (see changed_word_spans).
std::vector<StyleSpan> diff_word_spans(std::string_view text, bool ignore_whitespace = false);
// #Вставка…#КонецВставки and #Удаление…#КонецУдаления blocks, one open at a time.
std::vector<LineStyle> extension_block_styles(std::string_view text);

// The lines of a view's text as a code view counts them: split at LF, a final
// LF does not start another line, the empty text is one line.
std::size_t view_line_count(std::string_view text);
// The code-point span of each line (0-based) without its line break; lines as
// split at LF (a text ending in LF has an empty last line here).
std::vector<std::pair<std::size_t, std::size_t>> line_code_point_spans(std::string_view text);

// A segment of equal effective look after resolving the precedence.
struct LookSegment {
    std::size_t start = 0;
    std::size_t end = 0;
    CodeStyleLook look;
};
// Resolves overlapping spans (line styles given as spans over their lines) into
// non-overlapping segments; uncovered characters get no segment.
std::vector<LookSegment> resolve_looks(std::vector<StyleSpan> spans);
// The highest-precedence background of each line among the line styles
// (0 where none): the full-width background of a line.
std::map<std::size_t, std::uint32_t> line_backgrounds(const std::vector<LineStyle>& lines);

// Markers of the gutter by relative line number (1 = the first line):
// "●" changed line of the newer text, "+" inserted line, "-" line of the older
// text that was changed or removed. A "-" once set stays.
class LineMarkers {
  public:
    void add(long long line, std::string_view marker = "●");
    void clear() { markers_.clear(); }
    const std::map<long long, std::string>& all() const { return markers_; }
    std::string at(long long line) const;

  private:
    std::map<long long, std::string> markers_;
};

// The changed lines between two versions (popular-line rule on).
struct ChangedLines {
    std::vector<std::size_t> old_lines;    // 0-based, get changed_original and "-"
    std::vector<std::size_t> new_lines;    // 0-based, get changed_result
    std::vector<std::string> new_markers;  // "+" or "●", one per new_lines entry
};
ChangedLines changed_lines(std::string_view old_text, std::string_view new_text);

// The words that differ between two lines, as code-point spans [start, end)
// of each line: words (letters, digits, "_"), runs of white space and single
// other characters are compared as units; a changed run does not start or end
// with white space unless it is white space only. With `ignore_whitespace` the
// white space at the ends of the lines is left out of the comparison. Lines
// of which less than half of the units match (difflib's ratio below 0.5)
// differ as a whole: no spans.
struct WordChanges {
    std::vector<std::pair<std::size_t, std::size_t>> old_spans;
    std::vector<std::pair<std::size_t, std::size_t>> new_spans;
    bool operator==(const WordChanges&) const = default;
};
WordChanges changed_word_spans(std::string_view old_line, std::string_view new_line,
                               bool ignore_whitespace = false);

// The gutter of a comparison pane: per row its line number (first_number +
// line) right-aligned to the widest number of the pane, empty for a virtual
// row (kVirtualLine, see compare_align.hpp).
std::vector<std::string> row_number_labels(const std::vector<std::size_t>& lines,
                                           long long first_number);

enum class GutterLineStyle : std::uint8_t { Plain, Changed, Removed };
struct GutterText {
    std::string text;  // lines separated by LF, none after the last
    std::vector<GutterLineStyle> styles;
};
// One gutter line per view line: marker (or blank), a space, the absolute number
// right-aligned in 5 characters.
GutterText gutter_text(std::size_t line_count, long long first_number, const LineMarkers& markers);

}  // namespace korvane
