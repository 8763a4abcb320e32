/*
 * Places the lines of several text versions on shared rows, then works out which rows and words
 * differ. Versions are placed one after another: each is pinned to equal base lines, the gaps
 * between pins are filled, and the result is merged into the row table before the next one starts.
 * That table and the map from base lines to rows pass from step to step, so the placing order
 * decides which rows later versions find. The styling half compares joined texts by row number
 * alone, so it needs texts whose rows already correspond.
 */
#include "engine/review/compare_align.hpp"

#include <algorithm>
#include <optional>

#include "engine/core/difflib.hpp"
#include "engine/core/text.hpp"

namespace korvane {

namespace {

// One row: the line of each placed version (by its place in the order), or
// kVirtualLine; `rep` is the first non-base version with a line there.
struct Row {
    // Indexed by version slot, slot 0 being the base; slots not yet placed read as kVirtualLine.
    std::vector<std::size_t> cell;
    // Stays -1 while the row holds only a base line. Once set it does not pass to a later version.
    int rep = -1;
};

struct Version {
    std::string key;
    std::vector<std::string> lines;
    // Same length and order as `lines`, so an index found by matching keys is also the index of
    // the line to show.
    std::vector<std::string> keys;  // what the matching compares
};

std::vector<std::string> comparison_keys(const std::vector<std::string>& lines, bool ignore_ws) {
    if (!ignore_ws) return lines;
    std::vector<std::string> keys;
    keys.reserve(lines.size());
    for (const auto& l : lines)
        keys.emplace_back(trim(l));
    return keys;
}

// The versions in placing order: the base first, BEFORE, the other panes,
// then any other key.
std::vector<Version> versions_in_order(std::string_view base,
                                       const std::map<std::string, std::string>& texts,
                                       bool ignore_ws) {
    // The base takes slot 0 even when `texts` has no "after", because the anchors are built on it;
    // align_compare_rows then leaves its column out.
    std::vector<std::string> order{"after"};
    for (const char* k : kComparePaneKeys)
        if (std::string_view(k) != "after" && texts.count(k)) order.emplace_back(k);
    // Keys outside the pane list follow in the map's sorted order, so the rows do not vary between
    // runs.
    for (const auto& [k, text] : texts)
        if (std::find(order.begin(), order.end(), k) == order.end()) order.push_back(k);
    std::vector<Version> out;
    for (const auto& k : order) {
        Version v;
        v.key = k;
        v.lines = split_lines(k == "after" ? base : std::string_view(texts.at(k)));
        v.keys = comparison_keys(v.lines, ignore_ws);
        out.push_back(std::move(v));
    }
    return out;
}

// Where the lines of one version go: onto an existing row, or into new rows
// just before an existing row (or at the end).
struct Placement {
    std::vector<std::optional<std::size_t>> row_of_line;
    // The entry past the last row collects lines that go after the final row.
    std::vector<std::vector<std::size_t>> new_before;  // per row 0..R: lines
};

// The lines [c, d) of a version between rows [a, b) that hold none of its
// lines: the rows of base lines first, in order, then the rows after the last
// of them, then new rows before row b.
void fill_positionally(const std::vector<Row>& rows, std::size_t a, std::size_t b, std::size_t c,
                       std::size_t d, Placement& p) {
    // Example: a=2, b=5, rows 2 and 3 hold base lines and row 4 was added by an earlier version.
    // The first three lines take rows 2, 3 and 4; a fourth goes to new_before[5].
    std::vector<std::size_t> base_rows;
    for (std::size_t r = a; r < b; ++r)
        if (rows[r].cell[0] != kVirtualLine) base_rows.push_back(r);
    std::size_t j = c;
    std::size_t next = a;
    for (std::size_t r : base_rows) {
        if (j == d) return;
        p.row_of_line[j++] = r;
        next = r + 1;
    }
    // Rows without a base line above the last used base row are passed over: going back to them
    // would put a later line above an earlier one. With no base row in the range, filling starts
    // at row a.
    for (std::size_t r = next; r < b && j < d; ++r)
        p.row_of_line[j++] = r;
    for (; j < d; ++j)
        p.new_before[b].push_back(j);
}

// Rows [a, b) and lines [c, d) lie between two rows where the version is
// anchored: lines equal to the placed line that represents a row go there;
// the rest fill the gaps between them positionally.
void place_between(const std::vector<Row>& rows, const std::vector<Version>& placed,
                   const Version& v, std::size_t a, std::size_t b, std::size_t c, std::size_t d,
                   Placement& p) {
    std::vector<std::size_t> rep_rows;
    std::vector<std::string> reps;
    for (std::size_t r = a; r < b; ++r)
        if (rows[r].rep >= 0) {
            rep_rows.push_back(r);
            const Version& owner = placed[static_cast<std::size_t>(rows[r].rep)];
            // `rep` names a slot already placed on this row, so its cell holds a real line number
            // and not kVirtualLine.
            reps.push_back(owner.keys[rows[r].cell[static_cast<std::size_t>(rows[r].rep)]]);
        }
    if (reps.empty() || c == d) {
        fill_positionally(rows, a, b, c, d, p);
        return;
    }
    const std::vector<std::string> mine(v.keys.begin() + static_cast<std::ptrdiff_t>(c),
                                        v.keys.begin() + static_cast<std::ptrdiff_t>(d));
    // Say the base is f, x, end and BEFORE is f, y, z, end: y shares row 1 with x, and z got the
    // new row 2. For an extension f, z, end, matching its z against y, z puts it on row 2, where
    // filling by position would have chosen row 1.
    auto matcher = SequenceMatcher::lines(reps, mine, /*autojunk=*/false);
    std::size_t row = a, line = c;
    for (const MatchBlock& m : matcher.matching_blocks()) {
        // The last block is difflib's empty one at the ends of both lists. Its m.a is past
        // rep_rows, so b closes the range and the lines after the last match are filled too.
        const std::size_t first_row = m.a < rep_rows.size() ? rep_rows[m.a] : b;
        fill_positionally(rows, row, first_row, line, c + m.b, p);
        for (std::size_t o = 0; o < m.size; ++o)
            p.row_of_line[c + m.b + o] = rep_rows[m.a + o];
        if (m.size == 0) break;
        row = rep_rows[m.a + m.size - 1] + 1;
        line = c + m.b + m.size;
    }
}

// The anchors of a version: its first line on the first row, and its lines
// equal to base lines on their rows (matched without the first lines).
std::vector<std::pair<std::size_t, std::size_t>> anchors(const Version& base,
                                                         const std::vector<std::size_t>& base_row,
                                                         const Version& v) {
    std::vector<std::pair<std::size_t, std::size_t>> out{{0, 0}};
    if (base.keys.size() < 2 || v.keys.size() < 2) return out;
    const std::vector<std::string> a(base.keys.begin() + 1, base.keys.end());
    const std::vector<std::string> b(v.keys.begin() + 1, v.keys.end());
    auto matcher = SequenceMatcher::lines(a, b, /*autojunk=*/false);
    // The +1 restores the skipped first line. Blocks and base_row both rise, so the pins come out
    // in the order place_version walks them.
    for (const MatchBlock& m : matcher.matching_blocks())
        for (std::size_t o = 0; o < m.size; ++o)
            out.emplace_back(base_row[m.a + 1 + o], m.b + 1 + o);
    return out;
}

Placement place_version(const std::vector<Row>& rows, const std::vector<Version>& placed,
                        const std::vector<std::size_t>& base_row, const Version& v) {
    Placement p;
    p.row_of_line.assign(v.lines.size(), std::nullopt);
    p.new_before.assign(rows.size() + 1, {});
    // Must come before the pins: with no lines, the pin {0, 0} would write past the end of
    // row_of_line.
    if (v.lines.empty()) return p;
    if (rows.empty()) {
        fill_positionally(rows, 0, 0, 0, v.lines.size(), p);
        return p;
    }
    auto pins = anchors(placed.front(), base_row, v);
    pins.emplace_back(rows.size(), v.lines.size());  // the end
    std::size_t row = 0, line = 0;
    for (const auto& [r, j] : pins) {
        place_between(rows, placed, v, row, r, line, j, p);
        // The end pin only closes the last gap; its j equals the line count, so it must not be
        // stored.
        if (r < rows.size()) p.row_of_line[j] = r;
        row = r + 1;
        line = j + 1;
    }
    return p;
}

// The rows with one more version: its new rows inserted, its lines set.
std::vector<Row> with_version(std::vector<Row> rows, const Placement& p, std::size_t slot,
                              std::size_t slots, std::vector<std::size_t>& base_row) {
    // Row numbers in the placement are those before insertion, so the cells are set first, while
    // the numbers still hold.
    for (std::size_t j = 0; j < p.row_of_line.size(); ++j)
        if (p.row_of_line[j]) {
            Row& row = rows[*p.row_of_line[j]];
            row.cell[slot] = j;
            if (row.rep < 0 && slot > 0) row.rep = static_cast<int>(slot);
        }
    std::vector<Row> out;
    out.reserve(rows.size() + p.row_of_line.size());
    auto add_new = [&](std::size_t r) {
        for (std::size_t j : p.new_before[r]) {
            Row row;
            row.cell.assign(slots, kVirtualLine);
            row.cell[slot] = j;
            row.rep = static_cast<int>(slot);
            out.push_back(std::move(row));
        }
    };
    for (std::size_t r = 0; r < rows.size(); ++r) {
        add_new(r);
        out.push_back(std::move(rows[r]));
    }
    add_new(rows.size());
    // Inserted rows push later ones down, so the map is rebuilt: one row added before row 2 turns
    // 0, 1, 2 into 0, 1, 3.
    base_row.clear();
    for (std::size_t r = 0; r < out.size(); ++r)
        if (out[r].cell[0] != kVirtualLine) base_row.push_back(r);
    return out;
}

}  // namespace

CompareRows align_compare_rows(std::string_view base,
                               const std::map<std::string, std::string>& texts,
                               bool ignore_whitespace) {
    const std::vector<Version> versions = versions_in_order(base, texts, ignore_whitespace);
    const std::size_t slots = versions.size();
    std::vector<Row> rows(versions.front().lines.size());
    std::vector<std::size_t> base_row(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i].cell.assign(slots, kVirtualLine);
        rows[i].cell[0] = i;
        base_row[i] = i;
    }
    for (std::size_t s = 1; s < slots; ++s) {
        // The whole list is passed, but a row's `rep` can only name a slot below s, so versions
        // not yet placed are not consulted.
        const Placement p = place_version(rows, versions, base_row, versions[s]);
        rows = with_version(std::move(rows), p, s, slots, base_row);
    }
    CompareRows out;
    out.count = rows.size();
    for (std::size_t s = 0; s < slots; ++s) {
        if (s == 0 && !texts.count("after")) continue;
        auto& column = out.lines[versions[s].key];
        column.reserve(rows.size());
        for (const Row& row : rows)
            column.push_back(row.cell[s]);
    }
    return out;
}

std::map<std::string, std::string> align_on_base(std::string_view base,
                                                 const std::map<std::string, std::string>& texts,
                                                 bool ignore_whitespace) {
    return compare_row_texts(align_compare_rows(base, texts, ignore_whitespace), base, texts);
}

// The line numbers index the split texts directly, so other texts than those aligned would give
// wrong or out-of-range lines. A key of `rows` missing from `texts`, other than "after", makes
// at() throw.
std::map<std::string, std::string> compare_row_texts(
    const CompareRows& rows, std::string_view base,
    const std::map<std::string, std::string>& texts) {
    std::map<std::string, std::string> out;
    for (const auto& [key, column] : rows.lines) {
        const auto lines = split_lines(key == "after" ? base : std::string_view(texts.at(key)));
        std::string joined;
        for (std::size_t r = 0; r < column.size(); ++r) {
            // Virtual rows get their separator too: three virtual rows join to two LFs, which
            // keeps row numbers equal to line numbers.
            if (r) joined += '\n';
            if (column[r] != kVirtualLine) joined += lines[column[r]];
        }
        out[key] = std::move(joined);
    }
    return out;
}

namespace {

// The rows of an aligned text; the empty text (no rows) gives none.
std::vector<std::string> aligned_rows(const std::map<std::string, std::string>& aligned,
                                      const char* key) {
    auto it = aligned.find(key);
    if (it == aligned.end() || it->second.empty()) return {};
    return split_lf(it->second);
}

bool same_row(const std::string& a, const std::string& b, bool ignore_ws) {
    return ignore_ws ? trim(a) == trim(b) : a == b;
}

bool empty_row(const std::string& a, bool ignore_ws) {
    return ignore_ws ? is_blank(a) : a.empty();
}

// Each pane's rows and the rows it is compared with, padded to one length.
struct PaneRows {
    std::vector<std::string> before, after;
    std::size_t count = 1;
};

PaneRows frame_rows(const std::map<std::string, std::string>& aligned) {
    PaneRows f{aligned_rows(aligned, "before"), aligned_rows(aligned, "after")};
    // At least one row, since a single empty row and no rows both join to the empty text. The
    // padding lets row_tint read both sides for r below count; a missing pane acts as empty rows.
    f.count = std::max<std::size_t>({f.before.size(), f.after.size(), 1});
    f.before.resize(f.count);
    f.after.resize(f.count);
    return f;
}

// The tint of row r of a pane with rows `mine` (padded), or none.
std::optional<CodeStyle> row_tint(const std::string& key, const PaneRows& f,
                                  const std::vector<std::string>& mine, std::size_t r,
                                  bool ignore_ws) {
    const std::string& F = f.after[r];
    if (key == "before" || key == "after") {
        const std::string& B = f.before[r];
        if (same_row(B, F, ignore_ws)) return std::nullopt;
        const bool before = key == "before";
        // Only the side that has text counts as alone. With an empty BEFORE row against "x" in
        // AFTER, the AFTER pane gets CompareAdded and the BEFORE pane falls through to
        // CompareChanged.
        const bool alone = before ? (!empty_row(B, ignore_ws) && empty_row(F, ignore_ws))
                                  : (!empty_row(F, ignore_ws) && empty_row(B, ignore_ws));
        if (alone) return before ? CodeStyle::CompareRemoved : CodeStyle::CompareAdded;
        return CodeStyle::CompareChanged;
    }
    if (same_row(mine[r], F, ignore_ws)) return std::nullopt;
    if (empty_row(mine[r], ignore_ws) && empty_row(F, ignore_ws)) return std::nullopt;
    return CodeStyle::CompareChanged;
}

bool is_extension_pane(const std::string& key) {
    return key == "extension" || key == "result" || key == "recommended" || key == "alternative";
}

}  // namespace

std::map<std::string, std::vector<LineStyle>> compare_line_styles(
    const std::map<std::string, std::string>& aligned, bool ignore_whitespace) {
    const PaneRows f = frame_rows(aligned);
    std::map<std::string, std::vector<LineStyle>> out;
    for (const auto& [key, text] : aligned) {
        auto& styles = out[key];
        auto mine = aligned_rows(aligned, key.c_str());
        // row_tint reads mine[r] for rows up to f.count, so a shorter pane is padded; rows past
        // the frame get no tint.
        mine.resize(std::max(mine.size(), f.count));
        for (std::size_t r = 0; r < f.count; ++r)
            if (auto tint = row_tint(key, f, mine, r, ignore_whitespace))
                styles.push_back({r, *tint});
        if (is_extension_pane(key)) {
            // These line numbers are already rows, as the text is the aligned one. A row may carry
            // both a tint and a block style; the extension styles stand later in CodeStyle and win
            // where both set a property.
            auto blocks = extension_block_styles(text);
            styles.insert(styles.end(), blocks.begin(), blocks.end());
        }
    }
    return out;
}

std::map<std::string, std::vector<StyleSpan>> compare_word_spans(
    const std::map<std::string, std::string>& aligned, bool ignore_whitespace) {
    const PaneRows f = frame_rows(aligned);
    std::map<std::string, std::vector<StyleSpan>> out;
    for (const auto& [key, text] : aligned) {
        auto& spans = out[key];
        auto mine = aligned_rows(aligned, key.c_str());
        const auto starts = line_code_point_spans(text);
        for (std::size_t r = 0; r < mine.size() && r < f.count && r < starts.size(); ++r) {
            if (row_tint(key, f, mine, r, ignore_whitespace) != CodeStyle::CompareChanged) continue;
            const std::string& other = key == "after" ? f.before[r] : f.after[r];
            // CompareChanged also covers rows with text on one side only, which have no words to
            // pair.
            if (is_blank(mine[r]) || is_blank(other)) continue;
            // This pane's line is passed second, so new_spans are positions in it for the AFTER
            // pane too. A word at 4 to 7 in a line starting at 10 becomes 14 to 17.
            for (const auto& [a, b] :
                 changed_word_spans(other, mine[r], ignore_whitespace).new_spans)
                spans.push_back(
                    {starts[r].first + a, starts[r].first + b, CodeStyle::CompareChangedWord});
        }
    }
    return out;
}

}  // namespace korvane
