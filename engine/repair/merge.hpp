#pragma once
// Line-level three-way merge of method bodies: the edits of each side against
// the common base, the conflict rule between an extension edit and a typical
// edit, the mapping of base positions onto the updated text, the clean merge
// and the primitives that apply extension edits onto the updated body when the
// merge is not clean.
//
// Bodies are the method lines without the declaration and the end line
// (`method_body_lines` of engine/bsl/method_body.hpp). Lines are compared with
// the spaces and tabs around them removed, so a line re-indented or a blank
// line emptied is no edit; edits carry the lines as written.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/bsl/bsl.hpp"
#include "engine/bsl/method_body.hpp"
#include "engine/core/record.hpp"

namespace korvane {

// One change of a line sequence against its base: base lines [start, end)
// give way to `replacement`. An insertion has start == end and stands before
// base line `start`.
struct LineEdit {
    std::string tag;  // "replace", "delete" or "insert"
    std::size_t start = 0;
    std::size_t end = 0;
    std::vector<std::string> replacement;

    bool is_insertion() const { return start == end; }
    // {tag, start, end, replacement}
    Record to_record() const;
};

// One conflicting pair of an extension edit and a typical edit.
struct EditConflict {
    LineEdit extension_edit;
    LineEdit typical_edit;

    // {extension_edit, typical_edit}
    Record to_record() const;
};

struct MergeResult {
    bool clean = false;
    std::optional<std::vector<std::string>> merged;  // empty when not clean
    std::vector<EditConflict> conflicts;
    std::vector<LineEdit> extension_edits;  // base to extension
    std::vector<LineEdit> typical_edits;    // base to updated

    // {clean, merged (null when not clean), conflicts, extension_edits, typical_edits}
    Record to_record() const;
};

// Where a base position lands when inserted lines stand exactly there:
// before them (Left) or after them (Right).
enum class BoundarySide { Left, Right };

// Where a body built from the edits holds each of them: per extension edit
// and per typical edit (in the order of their lists), the first body line of
// its replacement, or nothing when the body does not carry the edit. An edit
// without lines (a deletion) that the body carries stands at the position
// where its lines were.
struct EditPlaces {
    std::vector<std::optional<std::size_t>> extension;
    std::vector<std::optional<std::size_t>> typical;
};

// Result of applying extension edits onto the updated body.
struct AppliedEdits {
    std::vector<std::string> lines;
    // First the conflicting edits set aside (extension order), then the edits
    // dropped because their mapped range overlapped an earlier one.
    std::vector<LineEdit> skipped;
    EditPlaces places;
};

// The declaration lines of the method text joined with line feeds, and its
// last line (two empty strings for an empty text).
std::pair<std::string, std::string> method_header_footer(const BslMethod& method);

// Edits from `base` to `variant`, in base order, by gestalt matching of whole
// lines without the popular-line rule.
std::vector<LineEdit> line_edits(const std::vector<std::string>& base,
                                 const std::vector<std::string>& variant);

// Equal ranges and replacements equal line by line without surrounding
// spaces and tabs.
bool same_edit(const LineEdit& a, const LineEdit& b);
// A line without the spaces and tabs around it: the form in which lines are compared.
std::string_view comparable_line(std::string_view line);
// Similarity of two bodies (2M / total lines) by the matching of `line_edits`.
double body_similarity(const std::vector<std::string>& a, const std::vector<std::string>& b);
// Identical edits never conflict; two insertions conflict at the same point;
// an insertion conflicts with a range it touches (ends included); two ranges
// conflict when they share a base line.
bool edits_conflict(const LineEdit& a, const LineEdit& b);
// True when `edit` conflicts with an edit of `other_edits` that is not the same edit.
bool edit_has_conflict(const LineEdit& edit, const std::vector<LineEdit>& other_edits);

// Line shift of base position `pos` in the updated text, for the clean merge:
// insertions strictly before `pos` and range edits ending at or before it.
long long delta_before(std::size_t pos, const std::vector<LineEdit>& edits);

// Position in the variant produced by `edits` of the base boundary `pos`.
std::size_t map_base_boundary_to_variant(std::size_t pos, const std::vector<LineEdit>& edits,
                                         BoundarySide side = BoundarySide::Left);

MergeResult three_way_merge_lines(const std::vector<std::string>& base,
                                  const std::vector<std::string>& updated,
                                  const std::vector<std::string>& extension);

// Applies the extension edits onto the updated lines. With `skip_conflicts`
// the conflicting edits are left out; without it they take the place of the
// typical lines they overlap. Edits whose mapped ranges overlap an earlier
// one are dropped in either case.
AppliedEdits apply_extension_edits_on_updated(const std::vector<std::string>& base,
                                              const std::vector<std::string>& updated,
                                              const std::vector<LineEdit>& ext_edits,
                                              const std::vector<LineEdit>& typical_edits,
                                              bool skip_conflicts);

// True when some extension edit conflicts with some typical edit and every
// conflicting pair is two insertions at the same base position.
bool all_conflicts_are_same_point_insertions(const std::vector<LineEdit>& ext_edits,
                                             const std::vector<LineEdit>& typical_edits);

// The updated lines with every conflicting extension insertion placed right
// after the typical lines inserted at the same point. Other extension edits
// are not applied.
std::vector<std::string> combine_same_point_insertions(const std::vector<std::string>& updated,
                                                       const std::vector<LineEdit>& ext_edits,
                                                       const std::vector<LineEdit>& typical_edits);

// The updated lines with the conflicting extension insertions placed as in
// `combine_same_point_insertions` and every other extension edit that is
// neither already present nor conflicting applied at its mapped range.
std::vector<std::string> combine_insertions_with_other_edits(
    const std::vector<std::string>& updated, const std::vector<LineEdit>& ext_edits,
    const std::vector<LineEdit>& typical_edits);
// The same body with the places of the edits in it (`skipped` stays empty).
AppliedEdits combine_insertions_with_other_edits_placed(const std::vector<std::string>& updated,
                                                        const std::vector<LineEdit>& ext_edits,
                                                        const std::vector<LineEdit>& typical_edits);

// The extension body (the base with every extension edit applied) with the
// places of the edits: every extension edit in it, a typical edit only when
// it is the same as an extension edit.
AppliedEdits extension_body_placed(const std::vector<std::string>& base,
                                   const std::vector<LineEdit>& ext_edits,
                                   const std::vector<LineEdit>& typical_edits);

// Which edits a body carries: an edit counts only when the body holds its
// lines, in order, at the place the merge put it (`places`); the same line
// elsewhere in the body does not count.
struct EditPresence {
    std::vector<bool> extension;
    std::vector<bool> typical;
};
EditPresence edit_presence(const AppliedEdits& body, const std::vector<LineEdit>& ext_edits,
                           const std::vector<LineEdit>& typical_edits);

}  // namespace korvane
