/*
 * Merges two changed versions of a method body, the updated typical one and the extension's, line
 * by line over their common base. line_edits turns each version into edits in base coordinates;
 * three_way_merge_lines looks for conflicting pairs and, when there are none, shifts the extension
 * edits onto the updated lines. Otherwise a caller can take the edit lists to the functions that
 * build a body despite conflicts, which map base positions through map_base_boundary_to_variant
 * and record where each edit landed. edit_presence then checks those places against the body's
 * text.
 */
#include "engine/repair/merge.hpp"

#include <algorithm>
#include <tuple>

#include "engine/bsl/declaration.hpp"
#include "engine/core/difflib.hpp"
#include "engine/core/text.hpp"

namespace korvane {

namespace {

// A pending replacement of updated lines [start, end).
struct RangeOp {
    std::size_t start = 0;
    std::size_t end = 0;
    // Not owned. It must point into the extension edit list handed to build_on_updated, which
    // derives the edit's index from this address, so that list must neither move nor change while
    // operations exist.
    const LineEdit* edit = nullptr;
};

bool op_key_less(const RangeOp& a, const RangeOp& b) {
    return std::tie(a.start, a.end) < std::tie(b.start, b.end);
}

// Replaces lines [start, end) with `replacement`; a range outside the lines is
// clipped to them.
void replace_range(std::vector<std::string>& lines, std::size_t start, std::size_t end,
                   const std::vector<std::string>& replacement) {
    // The start is clipped first because the end is then clamped between it and the size; an end
    // before the start thus turns the call into a plain insertion at the start instead of an
    // invalid erase.
    start = std::min(start, lines.size());
    end = std::clamp(end, start, lines.size());
    const auto first = lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(start),
                                   lines.begin() + static_cast<std::ptrdiff_t>(end));
    lines.insert(first, replacement.begin(), replacement.end());
}

// Applies the operations from the last to the first, in descending order of
// (start, end); operations with equal keys keep their relative order.
void sort_descending(std::vector<RangeOp>& ops) {
    // Swapping the arguments of the comparison gives descending order while the sort stays stable.
    // Reversing an ascending result would also turn round the operations with equal keys.
    std::stable_sort(ops.begin(), ops.end(),
                     [](const RangeOp& a, const RangeOp& b) { return op_key_less(b, a); });
}

void apply_descending(std::vector<std::string>& lines, std::vector<RangeOp> ops) {
    sort_descending(ops);
    // Going from the bottom up, a replacement moves only lines at or after its own start, so the
    // positions of the operations still to come remain valid without any shifting.
    for (const RangeOp& op : ops)
        replace_range(lines, op.start, op.end, op.edit->replacement);
}

bool is_present_in(const LineEdit& edit, const std::vector<LineEdit>& edits) {
    return std::any_of(edits.begin(), edits.end(),
                       [&](const LineEdit& other) { return same_edit(edit, other); });
}

// Shifts are summed as signed numbers; a negative result becomes 0 here instead of wrapping round
// to a huge unsigned position.
std::size_t to_position(long long value) {
    return value < 0 ? 0 : static_cast<std::size_t>(value);
}

// The target range of an extension edit on the updated lines: from the left
// mapping of its start to the right mapping of its end; a non-conflicting
// insertion goes after the lines the typical side inserted at its point.
RangeOp mapped_range(const LineEdit& edit, const std::vector<LineEdit>& typical_edits,
                     bool conflicting) {
    if (edit.is_insertion() && !conflicting) {
        const std::size_t pos =
            map_base_boundary_to_variant(edit.start, typical_edits, BoundarySide::Right);
        return {pos, pos, &edit};
    }
    return {map_base_boundary_to_variant(edit.start, typical_edits, BoundarySide::Left),
            map_base_boundary_to_variant(edit.end, typical_edits, BoundarySide::Right), &edit};
}

Record lines_record(const std::vector<std::string>& lines) {
    Record out = Record::array();
    for (const auto& line : lines)
        out.push_back(line);
    return out;
}

Record edits_record(const std::vector<LineEdit>& edits) {
    Record out = Record::array();
    for (const auto& edit : edits)
        out.push_back(edit.to_record());
    return out;
}

// Which edit each line of a body built on the updated lines came from.
struct LineOrigin {
    enum class Side : unsigned char { None, Typical, Extension };
    Side side = Side::None;
    std::size_t index = 0;
};

// The updated lines with the origins of the typical edits' lines; the
// typical edits are in base order and do not overlap.
std::vector<LineOrigin> updated_origins(std::size_t size,
                                        const std::vector<LineEdit>& typical_edits) {
    std::vector<LineOrigin> origins(size);
    long long shift = 0;
    for (std::size_t j = 0; j < typical_edits.size(); ++j) {
        const LineEdit& t = typical_edits[j];
        const long long at = static_cast<long long>(t.start) + shift;
        for (std::size_t k = 0; k < t.replacement.size(); ++k) {
            const long long line = at + static_cast<long long>(k);
            if (line >= 0 && line < static_cast<long long>(size))
                origins[static_cast<std::size_t>(line)] = {LineOrigin::Side::Typical, j};
        }
        shift +=
            static_cast<long long>(t.replacement.size()) - static_cast<long long>(t.end - t.start);
    }
    return origins;
}

// The first line of `origins` that came from the given edit, when all of the
// edit's `count` lines stand there one after another.
std::optional<std::size_t> block_of(const std::vector<LineOrigin>& origins, LineOrigin::Side side,
                                    std::size_t index, std::size_t count) {
    std::optional<std::size_t> first;
    std::size_t seen = 0;
    for (std::size_t i = 0; i < origins.size(); ++i) {
        if (origins[i].side != side || origins[i].index != index) continue;
        if (!first) first = i;
        // A foreign line inside the block makes the index run ahead of the count, and the edit no
        // longer stands as one piece.
        if (i != *first + seen) return std::nullopt;
        ++seen;
    }
    // A shorter count means that some of the lines were overwritten. For a count of 0 the result
    // is also empty, as no first line was found, so callers place deletions with built_position
    // instead.
    return seen == count ? first : std::nullopt;
}

// Position in the built body of the updated boundary `pos`: the lines added
// or removed by the applied operations that end at or before it.
std::size_t built_position(std::size_t pos, const std::vector<RangeOp>& applied,
                           const RangeOp* self = nullptr) {
    long long shift = 0;
    for (const RangeOp& op : applied) {
        // Both `pos` and the ranges are in updated coordinates, so the order of `applied` does not
        // matter. With [3, 4) replaced by 2 lines, boundary 10 becomes 11 and boundary 3 stays 3.
        // An insertion exactly at `pos` counts, which puts the result after the inserted lines.
        if (&op == self || op.end > pos) continue;
        shift += static_cast<long long>(op.edit->replacement.size()) -
                 static_cast<long long>(op.end - op.start);
    }
    return to_position(static_cast<long long>(pos) + shift);
}

// Applies the operations to the updated lines in the order given (from the
// last position to the first) and records where every edit ended up.
AppliedEdits build_on_updated(const std::vector<std::string>& updated,
                              const std::vector<LineEdit>& ext_edits,
                              const std::vector<LineEdit>& typical_edits,
                              const std::vector<RangeOp>& applied) {
    AppliedEdits result;
    result.lines = updated;
    std::vector<LineOrigin> origins = updated_origins(updated.size(), typical_edits);
    for (auto it = applied.begin(); it != applied.end(); ++it) {
        replace_range(result.lines, it->start, it->end, it->edit->replacement);
        // The origins go through the same clipping, erasing and inserting as the lines, so that
        // entry n keeps describing line n. A change to replace_range has to be repeated here, or
        // the recorded places drift from the text.
        const std::size_t start = std::min(it->start, origins.size());
        const std::size_t end = std::clamp(it->end, start, origins.size());
        const auto first = origins.erase(origins.begin() + static_cast<std::ptrdiff_t>(start),
                                         origins.begin() + static_cast<std::ptrdiff_t>(end));
        const LineOrigin origin{LineOrigin::Side::Extension,
                                static_cast<std::size_t>(it->edit - ext_edits.data())};
        origins.insert(first, it->edit->replacement.size(), origin);
    }

    // Places are looked up only after the last operation, since each one may still move or
    // overwrite the lines of a typical edit. An edit that has lost even one of its lines gets no
    // place.
    result.places.typical.assign(typical_edits.size(), std::nullopt);
    long long shift = 0;
    for (std::size_t j = 0; j < typical_edits.size(); ++j) {
        const LineEdit& t = typical_edits[j];
        // Taken before this edit's own growth is added to the shift: the updated position where
        // the edit begins, which for a deletion is the seam where its lines were.
        const std::size_t at = to_position(static_cast<long long>(t.start) + shift);
        shift +=
            static_cast<long long>(t.replacement.size()) - static_cast<long long>(t.end - t.start);
        if (!t.replacement.empty()) {
            result.places.typical[j] =
                block_of(origins, LineOrigin::Side::Typical, j, t.replacement.size());
            continue;
        }
        // A typical deletion stays taken unless an extension edit that
        // conflicts with it was written over its place.
        const bool undone = std::any_of(applied.begin(), applied.end(), [&](const RangeOp& op) {
            return edits_conflict(*op.edit, t);
        });
        if (!undone) result.places.typical[j] = built_position(at, applied);
    }

    // Extension edits that were skipped or left out have no operation here and keep an empty
    // place.
    result.places.extension.assign(ext_edits.size(), std::nullopt);
    for (const RangeOp& op : applied) {
        const auto i = static_cast<std::size_t>(op.edit - ext_edits.data());
        result.places.extension[i] =
            op.edit->replacement.empty()
                ? std::optional<std::size_t>(built_position(op.start, applied, &op))
                : block_of(origins, LineOrigin::Side::Extension, i, op.edit->replacement.size());
    }
    // An extension edit that the update made as well stands where the
    // typical one does.
    for (std::size_t i = 0; i < ext_edits.size(); ++i) {
        // Callers filter such edits out of `applied`, so the loop above gave them no place;
        // without this step they would be reported as missing although their lines are in the
        // body.
        for (std::size_t j = 0; j < typical_edits.size(); ++j) {
            if (same_edit(ext_edits[i], typical_edits[j]))
                result.places.extension[i] = result.places.typical[j];
        }
    }
    return result;
}

}  // namespace

Record LineEdit::to_record() const {
    Record out = Record::object();
    out["tag"] = tag;
    out["start"] = start;
    out["end"] = end;
    out["replacement"] = lines_record(replacement);
    return out;
}

Record EditConflict::to_record() const {
    Record out = Record::object();
    out["extension_edit"] = extension_edit.to_record();
    out["typical_edit"] = typical_edit.to_record();
    return out;
}

Record MergeResult::to_record() const {
    Record out = Record::object();
    out["clean"] = clean;
    out["merged"] = merged ? lines_record(*merged) : Record(nullptr);
    Record conflict_list = Record::array();
    for (const auto& conflict : conflicts)
        conflict_list.push_back(conflict.to_record());
    out["conflicts"] = std::move(conflict_list);
    out["extension_edits"] = edits_record(extension_edits);
    out["typical_edits"] = edits_record(typical_edits);
    return out;
}

std::pair<std::string, std::string> method_header_footer(const BslMethod& method) {
    MethodParts parts = split_method_text(method.text);
    return {join(parts.declaration, "\n"), std::move(parts.end)};
}

std::string_view comparable_line(std::string_view line) {
    // A line of nothing but spaces and tabs gives an empty view and so equals an empty line.
    // Otherwise the view points into the caller's text and must not outlive it.
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return line.substr(first, line.find_last_not_of(" \t") - first + 1);
}

namespace {

std::vector<std::string> comparable_lines(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    out.reserve(lines.size());
    for (const std::string& line : lines)
        out.emplace_back(comparable_line(line));
    return out;
}

bool same_lines(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (comparable_line(a[i]) != comparable_line(b[i])) return false;
    return true;
}

}  // namespace

double body_similarity(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // Two bodies of 4 and 6 lines with 4 matched lines give 2 * 4 / 10 = 0.8; differences in
    // indentation do not lower the value.
    return SequenceMatcher::lines(comparable_lines(a), comparable_lines(b), /*autojunk=*/false)
        .ratio();
}

std::vector<LineEdit> line_edits(const std::vector<std::string>& base,
                                 const std::vector<std::string>& variant) {
    // Trimming keeps the number of lines, so the opcode ranges found on the trimmed copies are
    // valid for the original vectors as well.
    SequenceMatcher matcher = SequenceMatcher::lines(comparable_lines(base),
                                                     comparable_lines(variant), /*autojunk=*/false);
    std::vector<LineEdit> edits;
    for (const Opcode& op : matcher.opcodes()) {
        if (op.tag == OpTag::Equal) continue;
        LineEdit edit;
        edit.tag = op_tag_name(op.tag);
        edit.start = op.i1;
        edit.end = op.i2;
        // The replacement is cut from `variant` as written, so new lines keep their indentation. A
        // line that was only re-indented falls under Equal and its new indentation is not carried
        // into a merge.
        edit.replacement.assign(variant.begin() + static_cast<std::ptrdiff_t>(op.j1),
                                variant.begin() + static_cast<std::ptrdiff_t>(op.j2));
        edits.push_back(std::move(edit));
    }
    return edits;
}

bool same_edit(const LineEdit& a, const LineEdit& b) {
    // The tag is not compared; range and replacement already determine what an edit does.
    return a.start == b.start && a.end == b.end && same_lines(a.replacement, b.replacement);
}

bool edits_conflict(const LineEdit& a, const LineEdit& b) {
    // This test has to come first, or the same insertion made by both sides would count as a
    // conflict at one point. Of the rest, an insertion at 5 conflicts with the range [3, 5)
    // because it touches its end, while the ranges [1, 3) and [3, 5) share no line: max(1, 3) is
    // not below min(3, 5).
    if (same_edit(a, b)) return false;
    if (a.is_insertion() && b.is_insertion()) return a.start == b.start;
    if (a.is_insertion()) return b.start <= a.start && a.start <= b.end;
    if (b.is_insertion()) return a.start <= b.start && b.start <= a.end;
    return std::max(a.start, b.start) < std::min(a.end, b.end);
}

bool edit_has_conflict(const LineEdit& edit, const std::vector<LineEdit>& other_edits) {
    return std::any_of(other_edits.begin(), other_edits.end(), [&](const LineEdit& other) {
        return !same_edit(edit, other) && edits_conflict(edit, other);
    });
}

long long delta_before(std::size_t pos, const std::vector<LineEdit>& edits) {
    long long delta = 0;
    for (const LineEdit& edit : edits) {
        const auto added = static_cast<long long>(edit.replacement.size());
        if (edit.is_insertion()) {
            // Edits reaching beyond `pos` add nothing. With 2 lines inserted at 1 and [3, 5)
            // replaced by one line, position 3 shifts by 2 and position 5 by 2 + (1 - 2) = 1.
            if (edit.start < pos) delta += added;
        } else if (edit.end <= pos) {
            delta += added - static_cast<long long>(edit.end - edit.start);
        }
    }
    return delta;
}

std::size_t map_base_boundary_to_variant(std::size_t pos, const std::vector<LineEdit>& edits,
                                         BoundarySide side) {
    std::vector<const LineEdit*> ordered;
    ordered.reserve(edits.size());
    for (const LineEdit& edit : edits)
        ordered.push_back(&edit);
    // Edits must be visited in base order for the running shift to be right. At an equal start an
    // insertion sorts before a range, so its lines are taken into account first.
    std::stable_sort(ordered.begin(), ordered.end(), [](const LineEdit* a, const LineEdit* b) {
        return std::tie(a->start, a->end) < std::tie(b->start, b->end);
    });

    const auto p = static_cast<long long>(pos);
    long long shift = 0;
    for (const LineEdit* edit : ordered) {
        const auto s = static_cast<long long>(edit->start);
        const auto e = static_cast<long long>(edit->end);
        const auto r = static_cast<long long>(edit->replacement.size());
        const long long mapped_start = s + shift;
        // This edit and the later ones start beyond the position and cannot move it.
        if (p < s) break;
        if (s == e) {
            // Only at the insertion point does the side matter: for 2 lines inserted at 1, Left
            // gives 1 and Right gives 3.
            if (p == s)
                return to_position(side == BoundarySide::Left ? mapped_start : mapped_start + r);
            shift += r;
            continue;
        }
        if (p == s) return to_position(mapped_start);
        // A position inside a replaced range has no exact counterpart, so it goes to an edge of
        // the replacement. After those 2 inserted lines, a range [4, 6) replaced by 3 lines begins
        // at 6, and position 5 maps to 6 (Left) or 9 (Right).
        if (p < e) return to_position(side == BoundarySide::Left ? mapped_start : mapped_start + r);
        shift += r - (e - s);
        // The end boundary lands right behind the replacement on either side: in the same example
        // position 6 maps to 6 + 3 = 9.
        if (p == e) return to_position(p + shift);
    }
    return to_position(p + shift);
}

MergeResult three_way_merge_lines(const std::vector<std::string>& base,
                                  const std::vector<std::string>& updated,
                                  const std::vector<std::string>& extension) {
    MergeResult result;
    result.extension_edits = line_edits(base, extension);
    result.typical_edits = line_edits(base, updated);

    std::vector<bool> already_present(result.extension_edits.size(), false);
    for (std::size_t i = 0; i < result.extension_edits.size(); ++i) {
        const LineEdit& ext = result.extension_edits[i];
        // The search does not stop at the first hit, so one extension edit can appear in several
        // conflict pairs and the caller gets the full list.
        for (const LineEdit& typical : result.typical_edits) {
            if (same_edit(ext, typical)) {
                already_present[i] = true;
            } else if (edits_conflict(ext, typical)) {
                result.conflicts.push_back({ext, typical});
            }
        }
    }
    // The edit lists are already filled at this point, so they can be used to build a body in
    // another way; `clean` stays false and `merged` empty.
    if (!result.conflicts.empty()) return result;

    std::vector<RangeOp> ops;
    for (std::size_t i = 0; i < result.extension_edits.size(); ++i) {
        // Applying an edit that the update already contains would put an insertion into the text
        // twice.
        if (already_present[i]) continue;
        const LineEdit& ext = result.extension_edits[i];
        // Take the base A B C D, the update A X B C D and the extension A B C E. The extension
        // edit is [3, 4) to E, the insertion of X shifts it by 1 to [4, 5), and the result is A X
        // B C E.
        const long long start =
            static_cast<long long>(ext.start) + delta_before(ext.start, result.typical_edits);
        const long long end =
            static_cast<long long>(ext.end) + delta_before(ext.end, result.typical_edits);
        ops.push_back({to_position(start), to_position(end), &ext});
    }
    std::vector<std::string> merged = updated;
    apply_descending(merged, std::move(ops));
    result.clean = true;
    result.merged = std::move(merged);
    return result;
}

AppliedEdits apply_extension_edits_on_updated(const std::vector<std::string>& /*base*/,
                                              const std::vector<std::string>& updated,
                                              const std::vector<LineEdit>& ext_edits,
                                              const std::vector<LineEdit>& typical_edits,
                                              bool skip_conflicts) {
    AppliedEdits result;
    std::vector<RangeOp> ops;
    for (const LineEdit& ext : ext_edits) {
        // Edits that the update already made are neither applied nor listed as skipped;
        // build_on_updated gives them the place of the typical edit.
        if (is_present_in(ext, typical_edits)) continue;
        const bool conflicting = edit_has_conflict(ext, typical_edits);
        if (conflicting && skip_conflicts) {
            result.skipped.push_back(ext);
            continue;
        }
        ops.push_back(mapped_range(ext, typical_edits, conflicting));
    }

    // Ascending order lets one pass find overlaps by comparing each start with the furthest end
    // kept.
    std::stable_sort(ops.begin(), ops.end(), op_key_less);
    std::vector<RangeOp> kept;
    std::size_t reached = 0;  // the largest end of the operations kept so far
    for (const RangeOp& op : ops) {
        // Two edits that did not overlap in the base may do so after mapping: when both cut into
        // the same typical replacement, each is widened to the whole block. The first is kept and
        // the second is reported as skipped, since applying both would overwrite the first one's
        // lines. An operation starting exactly at `reached` is still accepted.
        if (op.start < reached) {
            result.skipped.push_back(*op.edit);
            continue;
        }
        kept.push_back(op);
        reached = std::max(reached, op.end);
    }

    // build_on_updated needs the last position first. Reversing, unlike sort_descending, also
    // turns round equal keys, so of two insertions mapped to one position the one earlier in the
    // base is applied last and ends up above. That happens, for example, to insertions at 2 and 4
    // when the typical side deleted [1, 5): both map to 1.
    std::reverse(kept.begin(), kept.end());
    AppliedEdits built = build_on_updated(updated, ext_edits, typical_edits, kept);
    // The built result starts with an empty list, so the edits set aside above must be handed
    // over.
    built.skipped = std::move(result.skipped);
    return built;
}

bool all_conflicts_are_same_point_insertions(const std::vector<LineEdit>& ext_edits,
                                             const std::vector<LineEdit>& typical_edits) {
    // Tells "no conflict at all" from "only insertions at one point"; without it, a pair of lists
    // with no conflicts would return true.
    bool any = false;
    for (const LineEdit& ext : ext_edits) {
        for (const LineEdit& typical : typical_edits) {
            if (same_edit(ext, typical) || !edits_conflict(ext, typical)) continue;
            any = true;
            if (!(ext.is_insertion() && typical.is_insertion() && ext.start == typical.start))
                return false;
        }
    }
    return any;
}

std::vector<std::string> combine_same_point_insertions(const std::vector<std::string>& updated,
                                                       const std::vector<LineEdit>& ext_edits,
                                                       const std::vector<LineEdit>& typical_edits) {
    std::vector<RangeOp> ops;
    for (const LineEdit& ext : ext_edits) {
        if (!ext.is_insertion() || !edit_has_conflict(ext, typical_edits)) continue;
        // The right side puts the extension lines behind the typical ones: if each side inserts
        // one line at base 3 and nothing changed before it, the typical line stands at 3 and the
        // extension line goes in at 4.
        const std::size_t pos =
            map_base_boundary_to_variant(ext.start, typical_edits, BoundarySide::Right);
        ops.push_back({pos, pos, &ext});
    }
    std::vector<std::string> lines = updated;
    apply_descending(lines, std::move(ops));
    return lines;
}

std::vector<std::string> combine_insertions_with_other_edits(
    const std::vector<std::string>& updated, const std::vector<LineEdit>& ext_edits,
    const std::vector<LineEdit>& typical_edits) {
    return combine_insertions_with_other_edits_placed(updated, ext_edits, typical_edits).lines;
}

AppliedEdits combine_insertions_with_other_edits_placed(
    const std::vector<std::string>& updated, const std::vector<LineEdit>& ext_edits,
    const std::vector<LineEdit>& typical_edits) {
    std::vector<RangeOp> ops;
    for (const LineEdit& ext : ext_edits) {
        if (is_present_in(ext, typical_edits)) continue;
        if (edit_has_conflict(ext, typical_edits)) {
            // Only same-point insertions conflict here; other conflicting
            // edits are left out.
            if (!ext.is_insertion()) continue;
            const std::size_t pos =
                map_base_boundary_to_variant(ext.start, typical_edits, BoundarySide::Right);
            ops.push_back({pos, pos, &ext});
            continue;
        }
        ops.push_back(mapped_range(ext, typical_edits, /*conflicting=*/false));
    }
    // The operations were collected in extension order, but build_on_updated applies them as
    // given, so they must be put last to first here.
    sort_descending(ops);
    return build_on_updated(updated, ext_edits, typical_edits, ops);
}

AppliedEdits extension_body_placed(const std::vector<std::string>& base,
                                   const std::vector<LineEdit>& ext_edits,
                                   const std::vector<LineEdit>& typical_edits) {
    AppliedEdits result;
    result.places.extension.assign(ext_edits.size(), std::nullopt);
    result.places.typical.assign(typical_edits.size(), std::nullopt);
    std::size_t taken = 0;  // base lines copied so far
    for (std::size_t i = 0; i < ext_edits.size(); ++i) {
        const LineEdit& ext = ext_edits[i];
        // The edits are expected in base order; the clamps keep a start from falling behind the
        // lines already copied or past the end of the base.
        const std::size_t start = std::clamp(ext.start, taken, base.size());
        result.lines.insert(result.lines.end(), base.begin() + static_cast<std::ptrdiff_t>(taken),
                            base.begin() + static_cast<std::ptrdiff_t>(start));
        // The length before appending is where the replacement begins, and for a deletion it is
        // the seam. With 5 base lines, [1, 2) replaced by 3 lines and [3, 4) deleted, the places
        // are 1 and 5 and the body has 6 lines.
        result.places.extension[i] = result.lines.size();
        result.lines.insert(result.lines.end(), ext.replacement.begin(), ext.replacement.end());
        taken = std::clamp(ext.end, start, base.size());
    }
    result.lines.insert(result.lines.end(), base.begin() + static_cast<std::ptrdiff_t>(taken),
                        base.end());
    for (std::size_t j = 0; j < typical_edits.size(); ++j)
        for (std::size_t i = 0; i < ext_edits.size(); ++i)
            if (same_edit(ext_edits[i], typical_edits[j]))
                result.places.typical[j] = result.places.extension[i];
    return result;
}

namespace {

bool stands_at(const std::vector<std::string>& lines, const std::optional<std::size_t>& place,
               const std::vector<std::string>& expected) {
    // The place is compared with the size before the subtraction, which would otherwise wrap
    // round. An empty `expected` passes with any place inside the body or at its end, so a carried
    // deletion is recognised by its place alone.
    if (!place || *place > lines.size() || lines.size() - *place < expected.size()) return false;
    for (std::size_t k = 0; k < expected.size(); ++k)
        if (comparable_line(lines[*place + k]) != comparable_line(expected[k])) return false;
    return true;
}

std::vector<bool> presence_of(const std::vector<std::string>& lines,
                              const std::vector<std::optional<std::size_t>>& places,
                              const std::vector<LineEdit>& edits) {
    std::vector<bool> out(edits.size(), false);
    // An edit without an entry in `places` counts as absent.
    for (std::size_t i = 0; i < edits.size() && i < places.size(); ++i)
        out[i] = stands_at(lines, places[i], edits[i].replacement);
    return out;
}

}  // namespace

EditPresence edit_presence(const AppliedEdits& body, const std::vector<LineEdit>& ext_edits,
                           const std::vector<LineEdit>& typical_edits) {
    // The text is compared again besides the recorded place, so an edit whose lines in the body no
    // longer match is reported as missing.
    return {presence_of(body.lines, body.places.extension, ext_edits),
            presence_of(body.lines, body.places.typical, typical_edits)};
}

}  // namespace korvane
