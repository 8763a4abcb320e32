/*
 * Works out which edits of the extension and of the update a merged body holds, and words the
 * answer for a report. edit_coverage gets a presence flag for each edit from edit_presence;
 * extension_side then joins edits that belong to one marker block, while update_side keeps the
 * update's edits apart and finds their place in the extension. Coverage::to_record sorts both
 * sides into lists by presence. The functions that build text read only that record, so they need
 * neither the bodies nor the edits.
 */
#include "engine/repair/coverage.hpp"

#include <algorithm>
#include <numeric>
#include <optional>
#include <utility>

#include "engine/bsl/reader.hpp"
#include "engine/core/plural.hpp"
#include "engine/core/record_fields.hpp"
#include "engine/core/text.hpp"

namespace korvane {

namespace {

// A #Вставка or #Удаление block of the extension body: body lines
// [first, last] from its opening to its closing marker.
struct MarkerBlock {
    // Both are 0-based indexes into the body, and the two marker lines belong to the block.
    std::size_t first = 0;
    std::size_t last = 0;
    bool deletion = false;
};

std::vector<MarkerBlock> marker_blocks(const std::vector<std::string>& body) {
    // Joined with one line break per entry, so that a token's line less one is again an index into
    // `body`.
    const std::string text = join(body, "\n");
    std::vector<MarkerBlock> blocks;
    std::optional<MarkerBlock> open;
    for (const BslToken& token : bsl_tokens(text)) {
        if (token.kind != BslTokenKind::Preprocessor) continue;
        const auto line = static_cast<std::size_t>(token.line - 1);
        switch (token.directive) {
            case BslDirective::Insertion:
            case BslDirective::Deletion:
                // An opening marker replaces a block that is still open, and the replaced one is
                // never reported.
                open = MarkerBlock{line, line, token.directive == BslDirective::Deletion};
                break;
            case BslDirective::EndInsertion:
            case BslDirective::EndDeletion:
                // A closing marker completes a block only of its own kind. One of the other kind
                // drops the open block, because the reset below runs in either case.
                if (open && open->deletion == (token.directive == BslDirective::EndDeletion)) {
                    open->last = line;
                    blocks.push_back(*open);
                }
                open.reset();
                break;
            default:
                break;
        }
    }
    return blocks;
}

// Half-open line ranges of one side, with the position of an empty one.
struct Span {
    // {4, 6} covers indexes 4 and 5; {4, 4} covers none and stands just before index 4.
    std::size_t start = 0;
    std::size_t end = 0;
};

// An empty span still counts by its position: {2, 4} and {7, 7} give {2, 7}.
Span join_spans(const Span& a, const Span& b) {
    return {std::min(a.start, b.start), std::max(a.end, b.end)};
}

// A line edit touches a block when one of its lines lies in the block, or,
// without lines, when it stands inside the block.
bool touches(const Span& edit, const MarkerBlock& block) {
    // For a block from 3 to 6, an empty edit at 3 stands before the opening marker and so outside,
    // while one at 6 stands just before the closing marker and so inside.
    if (edit.start == edit.end) return block.first < edit.start && edit.start <= block.last;
    // The edit's end is exclusive and the block's last line is not, hence the two different
    // comparisons. For a block from 3 to 6, {6, 8} touches it, while {7, 8} and {2, 3} do not.
    return edit.start <= block.last && block.first < edit.end;
}

std::size_t find_root(std::vector<std::size_t>& parent, std::size_t i) {
    // Each step points the visited entry at its grandparent, which shortens the path for later
    // searches; this is why `parent` is not const. In the chain 3, 2, 1, 0 a search from 3 sets
    // parent[3] to 1, goes on to 1 and ends at 0.
    while (parent[i] != i)
        i = parent[i] = parent[parent[i]];
    return i;
}

const char* kind_of_tag(const std::string& tag) {
    if (tag == "insert") return "insert";
    if (tag == "delete") return "delete";
    // Any tag other than the two above counts as a change.
    return "change";
}

// Turns 0-based half-open spans into inclusive line numbers. With a first line of 10, {2, 5}
// becomes 12 to 14. The empty {2, 2} becomes 12 to 11, and a last line below the first is how
// range_text knows an empty range.
void set_lines(CoveredEdit& edit, const Span& extension, const Span& before,
               const CoverageEdits& edits) {
    edit.extension_first = edits.extension_first_line + static_cast<long long>(extension.start);
    edit.extension_last = edits.extension_first_line + static_cast<long long>(extension.end) - 1;
    edit.before_first = edits.before_first_line + static_cast<long long>(before.start);
    edit.before_last = edits.before_first_line + static_cast<long long>(before.end) - 1;
}

std::vector<CoveredEdit> extension_side(const std::vector<bool>& present,
                                        const CoverageEdits& edits) {
    const std::vector<LineEdit>& ext_edits = *edits.extension_edits;
    // The extension's body is rebuilt from the base body so that edit positions and marker blocks
    // are counted in the same lines.
    const AppliedEdits ext_body = extension_body_placed(*edits.base_body, ext_edits, {});
    std::vector<Span> ext_spans(ext_edits.size());
    for (std::size_t i = 0; i < ext_edits.size(); ++i) {
        const std::size_t at = ext_body.places.extension[i].value_or(0);
        // An edit that only removes lines has an empty replacement, so its span is empty and marks
        // just a position.
        ext_spans[i] = {at, at + ext_edits[i].replacement.size()};
    }

    // Line edits that touch one block are one edit.
    const std::vector<MarkerBlock> blocks = marker_blocks(ext_body.lines);
    // Each edit starts as a group of its own, and edits that touch the same block are joined under
    // one root. An edit that touches two blocks brings the groups of both together.
    std::vector<std::size_t> parent(ext_edits.size());
    std::iota(parent.begin(), parent.end(), std::size_t{0});
    std::vector<std::optional<std::size_t>> block_owner(blocks.size());
    std::vector<std::vector<std::size_t>> blocks_of(ext_edits.size());
    for (std::size_t i = 0; i < ext_edits.size(); ++i) {
        for (std::size_t b = 0; b < blocks.size(); ++b) {
            if (!touches(ext_spans[i], blocks[b])) continue;
            blocks_of[i].push_back(b);
            // The first edit to touch a block becomes its owner, and later ones are joined to the
            // owner's group. If edits 0 and 1 both touch block 0, edit 1's root is set to edit
            // 0's.
            if (block_owner[b])
                parent[find_root(parent, i)] = find_root(parent, *block_owner[b]);
            else
                block_owner[b] = i;
        }
    }

    std::vector<CoveredEdit> out;
    // Indexed by the group's root and holding the group's place in `out`, so groups come out in
    // the order of their first edit.
    std::vector<std::optional<std::size_t>> slot(ext_edits.size());
    std::vector<Span> ext_range, base_range;
    std::vector<std::vector<std::size_t>> group_blocks;
    for (std::size_t i = 0; i < ext_edits.size(); ++i) {
        const std::size_t root = find_root(parent, i);
        const Span base{ext_edits[i].start, ext_edits[i].end};
        if (!slot[root]) {
            slot[root] = out.size();
            CoveredEdit edit;
            // The first edit's kind is final only for a group without blocks. Such a group has a
            // single edit, since edits are joined through blocks alone.
            edit.kind = kind_of_tag(ext_edits[i].tag);
            edit.present = true;
            out.push_back(edit);
            ext_range.push_back(ext_spans[i]);
            base_range.push_back(base);
            group_blocks.emplace_back();
        }
        const std::size_t g = *slot[root];
        // A group counts as present only if each of its edits is. An edit with no flag in
        // `present` counts as missing.
        out[g].present = out[g].present && i < present.size() && present[i];
        ext_range[g] = join_spans(ext_range[g], ext_spans[i]);
        base_range[g] = join_spans(base_range[g], base);
        for (std::size_t b : blocks_of[i])
            group_blocks[g].push_back(b);
    }
    for (std::size_t g = 0; g < out.size(); ++g) {
        if (!group_blocks[g].empty()) {
            bool insertions = false, deletions = false;
            // A block may be listed more than once in a group; setting a flag or widening a range
            // again changes nothing.
            for (std::size_t b : group_blocks[g]) {
                (blocks[b].deletion ? deletions : insertions) = true;
                // Widens the extension range to the whole block with its marker lines; the 1 turns
                // the inclusive last line into an exclusive end. The BEFORE range is left as the
                // edits gave it.
                ext_range[g] = join_spans(ext_range[g], {blocks[b].first, blocks[b].last + 1});
            }
            // The markers decide the kind, not the line tags. Putting #Удаление and #КонецУдаления
            // around lines that stay in the text only adds two lines, which may arrive as two
            // inserts, yet together they are one deletion.
            out[g].kind = insertions && deletions ? "change" : (deletions ? "delete" : "insert");
        }
        set_lines(out[g], ext_range[g], base_range[g], edits);
    }
    return out;
}

std::vector<CoveredEdit> update_side(const std::vector<bool>& present, const CoverageEdits& edits) {
    std::vector<CoveredEdit> out;
    const std::vector<LineEdit>& typical_edits = *edits.typical_edits;
    for (std::size_t j = 0; j < typical_edits.size(); ++j) {
        const LineEdit& t = typical_edits[j];
        CoveredEdit edit;
        edit.kind = kind_of_tag(t.tag);
        edit.present = j < present.size() && present[j];
        // The update's edits are known by base lines, so both ends are carried over the
        // extension's edits to find the matching place in its body.
        const Span ext{
            map_base_boundary_to_variant(t.start, *edits.extension_edits, BoundarySide::Left),
            map_base_boundary_to_variant(t.end, *edits.extension_edits, BoundarySide::Right)};
        // If the end maps before the start, the range becomes an empty one at the start instead of
        // running backwards.
        set_lines(edit, {ext.start, std::max(ext.start, ext.end)}, {t.start, t.end}, edits);
        out.push_back(std::move(edit));
    }
    return out;
}

Record pair_record(long long first, long long last) {
    return Record::array({first, last});
}

Record edits_record(const std::vector<CoveredEdit>& edits, bool present) {
    Record out = Record::array();
    // Keeps the order of `edits`. Called once for each value of `present`, it puts each edit into
    // exactly one of the two lists.
    for (const CoveredEdit& edit : edits)
        if (edit.present == present) out.push_back(edit.to_record());
    return out;
}

}  // namespace

Record CoveredEdit::to_record() const {
    Record out = Record::object();
    out["kind"] = kind;
    out["extension_lines"] = pair_record(extension_first, extension_last);
    out["before_lines"] = pair_record(before_first, before_last);
    return out;
}

Record Coverage::to_record() const {
    Record out = Record::object();
    out["extension_kept"] = edits_record(extension, true);
    out["extension_dropped"] = edits_record(extension, false);
    out["update_taken"] = edits_record(update, true);
    out["update_missing"] = edits_record(update, false);
    return out;
}

Coverage edit_coverage(const AppliedEdits& body, const CoverageEdits& edits) {
    // The edit lists and the base body are reached through pointers that are used without a test,
    // so the caller must have set them.
    const EditPresence presence = edit_presence(body, *edits.extension_edits, *edits.typical_edits);
    return {extension_side(presence.extension, edits), update_side(presence.typical, edits)};
}

namespace {

std::optional<long long> number_at(const Record& pair, std::size_t i) {
    // Any other shape gives nullopt, which range_text shows as "?" instead of failing on a damaged
    // record.
    if (!pair.is_array() || pair.size() <= i || !pair[i].is_number_integer()) return std::nullopt;
    return pair[i].get<long long>();
}

// "12–14", "12", or "перед 12" for an empty range; prefixed "ДО" for BEFORE
// lines.
std::string range_text(const Record& pair, bool before) {
    const auto first = number_at(pair, 0);
    const auto last = number_at(pair, 1);
    if (!first || !last) return "?";
    const std::string prefix = before ? "ДО " : "";
    if (*last < *first) return "перед " + prefix + std::to_string(*first);
    if (*last == *first) return prefix + std::to_string(*first);
    return prefix + std::to_string(*first) + "–" + std::to_string(*last);
}

// Where an edit stands: its extension lines, or its BEFORE lines when the
// extension has none of it (`update`: the update's edits, told by BEFORE lines).
std::string edit_place(const Record& edit, bool update) {
    const Record& ext = rec::member(edit, "extension_lines");
    const auto first = number_at(ext, 0), last = number_at(ext, 1);
    // An empty range has its last line below its first. The BEFORE lines also serve when the
    // extension's range cannot be read.
    if (update || !first || !last || *last < *first)
        return range_text(rec::member(edit, "before_lines"), true);
    return range_text(ext, false);
}

// "1 удаление (строки 12–14), 2 вставки (строки 3, 20–22)".
std::string edits_text(const Record& edits, bool update) {
    // Sets the order of the kinds in the text and their three plural forms. An edit whose kind is
    // not in this table is left out of the text.
    static const struct {
        const char* kind;
        const char* one;
        const char* few;
        const char* many;
    } kKinds[] = {{"insert", "вставка", "вставки", "вставок"},
                  {"delete", "удаление", "удаления", "удалений"},
                  {"change", "изменение", "изменения", "изменений"}};
    std::vector<std::string> parts;
    for (const auto& k : kKinds) {
        std::vector<std::string> places;
        for (const Record& edit : edits)
            if (rec::text(edit, "kind") == k.kind) places.push_back(edit_place(edit, update));
        if (places.empty()) continue;
        parts.push_back(count_text(static_cast<long long>(places.size()), k.one, k.few, k.many) +
                        " (строки " + join(places, ", ") + ")");
    }
    return join(parts, ", ");
}

}  // namespace

std::vector<std::string> coverage_lines(std::string_view label, const Record& coverage) {
    std::vector<std::string> lines;
    if (!coverage.is_object()) return lines;
    const std::string head = std::string(label) + " — ";
    const Record& kept = rec::list(coverage, "extension_kept");
    const Record& dropped = rec::list(coverage, "extension_dropped");
    const Record& missing = rec::list(coverage, "update_missing");
    // The summary of kept edits appears only when nothing was dropped; with both lists empty the
    // extension gets no line at all. `update_taken` is not reported.
    if (!dropped.empty())
        lines.push_back(head + "не перенесено из расширения: " + edits_text(dropped, false));
    else if (!kept.empty())
        lines.push_back(head + "перенесены все доработки расширения (" +
                        std::to_string(kept.size()) + ")");
    if (!missing.empty())
        lines.push_back(head + "из обновления не взято: " + edits_text(missing, true));
    return lines;
}

std::vector<std::string> proposal_coverage_lines(const Record& proposal) {
    std::vector<std::string> lines =
        coverage_lines("Предложение", rec::member(proposal, "recommended_coverage"));
    // The alternative is described only when the proposal really has a text for it.
    if (!rec::text(proposal, "alternative_text").empty()) {
        for (std::string& line :
             coverage_lines("Альтернатива", rec::member(proposal, "alternative_coverage")))
            lines.push_back(std::move(line));
    }
    return lines;
}

bool coverage_drops_every_extension_edit(const Record& coverage) {
    // At least one dropped edit is required, so an extension without edits, where both lists are
    // empty, gives false.
    return rec::list(coverage, "extension_kept").empty() &&
           !rec::list(coverage, "extension_dropped").empty();
}

}  // namespace korvane
