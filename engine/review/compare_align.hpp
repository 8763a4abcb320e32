#pragma once
// The side-by-side comparison of the review: up to six versions of a method
// aligned on the AFTER text with virtual empty lines, and the row tints.
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/review/code_styles.hpp"

namespace korvane {

// The panes in their fixed order; "after" is the alignment base. The last
// two show the method that took over the typical logic (engine/review/
// moved_compare.hpp) and take no part in the alignment.
inline constexpr const char* kComparePaneKeys[] = {"before",       "after",       "extension",
                                                   "result",       "recommended", "alternative",
                                                   "moved_before", "moved_after"};

// A row of a pane that holds none of its text's lines.
inline constexpr std::size_t kVirtualLine = static_cast<std::size_t>(-1);

// The rows of the comparison: for every key, the 0-based line of its text on
// each row, or kVirtualLine. All keys have `count` rows.
struct CompareRows {
    std::size_t count = 0;
    std::map<std::string, std::vector<std::size_t>> lines;
};

// Aligns every text on `base` (AFTER, the frame): the first lines (the
// declarations) share the first row; a line equal to a base line stands on
// that line's row. Between two such rows of a text, its other lines are first
// matched against the lines already placed there (BEFORE's, else the first
// placed version's), so that lines two versions share stand on one row; the
// rest fill the rows of base lines they replace, in order, then the rows after
// the last of those, then new rows. BEFORE is placed first, then the other
// panes in their order, then any other key. The key "after" gets the base
// itself. With `ignore_whitespace` lines are compared without surrounding
// white space.
CompareRows align_compare_rows(std::string_view base,
                               const std::map<std::string, std::string>& texts,
                               bool ignore_whitespace = false);

// The texts of the rows: a virtual row is an empty line; lines are joined
// with LF, none after the last. `texts` and `base` as given to
// align_compare_rows.
std::map<std::string, std::string> compare_row_texts(
    const CompareRows& rows, std::string_view base,
    const std::map<std::string, std::string>& texts);
// align_compare_rows, then compare_row_texts.
std::map<std::string, std::string> align_on_base(std::string_view base,
                                                 const std::map<std::string, std::string>& texts,
                                                 bool ignore_whitespace = false);

// The tints and extension-block styles of the aligned panes, whole lines. With
// `ignore_whitespace` rows that differ only in surrounding white space are not
// tinted.
std::map<std::string, std::vector<LineStyle>> compare_line_styles(
    const std::map<std::string, std::string>& aligned, bool ignore_whitespace = false);

// The changed words of every row tinted compare_changed whose line and the
// line it is compared with (AFTER's; BEFORE's for the AFTER pane) are both not
// blank: compare_changed_word spans, code points of the aligned text.
std::map<std::string, std::vector<StyleSpan>> compare_word_spans(
    const std::map<std::string, std::string>& aligned, bool ignore_whitespace = false);

}  // namespace korvane
