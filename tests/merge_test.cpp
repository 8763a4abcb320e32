// Line-level three-way merge of method bodies. Hand-made cases cover the rules;
// tests/golden/merge_vectors.json (tests/golden/gen_merge.py) pins the edits
// that Python's difflib chooses when lines repeat and cross-checks the merge
// primitives on random bodies.
#include "engine/repair/merge.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/test_support.hpp"

namespace korvane {
namespace {

using Lines = std::vector<std::string>;

LineEdit edit(std::size_t start, std::size_t end, Lines replacement = {}) {
    LineEdit e;
    e.tag = start == end ? "insert" : (replacement.empty() ? "delete" : "replace");
    e.start = start;
    e.end = end;
    e.replacement = std::move(replacement);
    return e;
}

// The mixed brackets mirror the half-open range: edit(1, 2, {"x"}) prints as replace[1,2) 'x'.
std::string show(const LineEdit& e) {
    std::ostringstream s;
    s << e.tag << '[' << e.start << ',' << e.end << ")";
    for (const auto& line : e.replacement)
        s << " '" << line << "'";
    return s.str();
}

// Each edit is followed by a separator, the last one too, and an empty list prints as an empty
// string.
std::string show(const std::vector<LineEdit>& edits) {
    std::string out;
    for (const auto& e : edits)
        out += show(e) + "; ";
    return out;
}

// Only the text is filled in, so the body, header and footer checked below have to come from the
// text alone.
BslMethod method_with_text(std::string text) {
    BslMethod m;
    m.text = std::move(text);
    return m;
}

// ---------------------------------------------------------------------------
// Method bodies, headers and footers

TEST(MethodParts, BodyHeaderAndFooterOfMethodTexts) {
    // Body lines are expected without their line ends, while a header that spans several lines
    // keeps its line breaks inside one string.
    struct Case {
        const char* name;
        std::string text;
        Lines body;
        std::string header, footer;
    };
    // A one-line text serves as both header and footer and has no body. CRLF and a lone CR each
    // end a line, so the crlf text splits into four lines. The header runs on to the line that
    // closes the parameter list. If the list never closes, only the first line is the header and
    // the lines up to the footer stay in the body.
    const std::vector<Case> cases = {
        {"empty text", "", {}, "", ""},
        {"one line", "Процедура А()", {}, "Процедура А()", "Процедура А()"},
        {"two lines", "Процедура А()\nКонецПроцедуры", {}, "Процедура А()", "КонецПроцедуры"},
        {"body",
         "Процедура А()\n\tБ();\n\n\tВ();\nКонецПроцедуры",
         {"\tБ();", "", "\tВ();"},
         "Процедура А()",
         "КонецПроцедуры"},
        {"crlf and lone cr",
         "Функция Ф()\r\n\tБ();\r\tВозврат 1;\r\nКонецФункции",
         {"\tБ();", "\tВозврат 1;"},
         "Функция Ф()",
         "КонецФункции"},
        {"header over two lines",
         "Процедура А(Пар1,\n\tПар2)\n\tБ();\nКонецПроцедуры",
         {"\tБ();"},
         "Процедура А(Пар1,\n\tПар2)",
         "КонецПроцедуры"},
        {"parameter list that never closes keeps the header line alone",
         "Процедура А(Пар1,\n\tБ();\nКонецПроцедуры",
         {"\tБ();"},
         "Процедура А(Пар1,",
         "КонецПроцедуры"},
    };
    for (const auto& c : cases) {
        const BslMethod m = method_with_text(c.text);
        EXPECT_EQ(method_body_lines(&m), c.body) << c.name;
        const auto [header, footer] = method_header_footer(m);
        EXPECT_EQ(header, c.header) << c.name;
        EXPECT_EQ(footer, c.footer) << c.name;
    }
}

// ---------------------------------------------------------------------------
// Conflict rule

TEST(EditsConflict, RuleTable) {
    struct Case {
        const char* name;
        LineEdit a, b;
        bool conflict;
    };
    // An insertion at p conflicts with a range [s,e) when s <= p <= e, both ends included: against
    // [2,4) the points 2, 3 and 4 conflict, while 1 and 5 do not. Two ranges conflict only when
    // they share a line, so [1,2) and [2,3) are compatible. Two insertions conflict only at the
    // same point with different lines. Identical edits do not conflict.
    const std::vector<Case> cases = {
        {"identical replacements", edit(1, 2, {"x"}), edit(1, 2, {"x"}), false},
        {"identical insertions", edit(2, 2, {"x"}), edit(2, 2, {"x"}), false},
        {"same range, other lines", edit(1, 2, {"x"}), edit(1, 2, {"y"}), true},
        {"insertions at the same point", edit(2, 2, {"x"}), edit(2, 2, {"y"}), true},
        {"insertions at neighbouring points", edit(2, 2, {"x"}), edit(3, 3, {"y"}), false},
        {"insertion before a range", edit(2, 2, {"x"}), edit(2, 4, {"y"}), true},
        {"insertion after a range", edit(4, 4, {"x"}), edit(2, 4), true},
        {"insertion inside a range", edit(3, 3, {"x"}), edit(2, 4, {"y"}), true},
        {"insertion one line before a range", edit(1, 1, {"x"}), edit(2, 4, {"y"}), false},
        {"insertion one line after a range", edit(5, 5, {"x"}), edit(2, 4, {"y"}), false},
        {"ranges sharing a line", edit(1, 3, {"x"}), edit(2, 4), true},
        {"range inside a range", edit(3, 4), edit(1, 6, {"y"}), true},
        {"ranges that only touch", edit(1, 2, {"x"}), edit(2, 3, {"y"}), false},
        {"ranges apart", edit(0, 1), edit(3, 4), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(edits_conflict(c.a, c.b), c.conflict) << c.name;
        // The rule has to be symmetric, so that it does not matter which side's edit is passed
        // first.
        EXPECT_EQ(edits_conflict(c.b, c.a), c.conflict) << c.name << " (swapped)";
    }
}

TEST(EditsConflict, HasConflictIgnoresTheSameEdit) {
    const LineEdit ext = edit(2, 3, {"x"});
    // The first edit is identical to ext, and the insertion at 5 lies beyond the end of [2,3), so
    // neither counts.
    EXPECT_FALSE(edit_has_conflict(ext, {edit(2, 3, {"x"}), edit(5, 5, {"y"})}));
    // The insertion at 3 touches the end of [2,3) and conflicts, even though the list also holds
    // the identical edit.
    EXPECT_TRUE(edit_has_conflict(ext, {edit(2, 3, {"x"}), edit(3, 3, {"y"})}));
    EXPECT_FALSE(edit_has_conflict(ext, {}));
}

// ---------------------------------------------------------------------------
// Positions of base lines in the updated text

// Two lines inserted before base line 1, base lines 3..4 replaced by one line,
// base line 6 deleted; given out of order on purpose.
const std::vector<LineEdit>& typical_fixture() {
    // The list is built once and lives until the program ends, so the returned reference stays
    // valid for callers. Its net effect on later lines is +2 for the insertion, -1 for the
    // replacement and -1 for the deletion.
    static const std::vector<LineEdit> edits = {edit(6, 7), edit(1, 1, {"i1", "i2"}),
                                                edit(3, 5, {"r"})};
    return edits;
}

TEST(BoundaryMapping, LeftAndRightAroundEveryKindOfEdit) {
    // A position is a boundary between lines: pos n stands before base line n. Left and right
    // differ only where the updated text has several candidate places for that boundary.
    struct Case {
        std::size_t pos, left, right;
    };
    // Position 5 shows the sum: the insertion adds 2 and the finished replacement takes away 1,
    // giving 6. Position 4 is inside the replaced range [3,5), so no shift alone describes it. It
    // goes to the start of the replacement, 3 + 2 = 5, or to its end, 6.
    const std::vector<Case> cases = {
        {0, 0, 0},  // before everything
        {1, 1, 3},  // at the insertion: before or after the inserted lines
        {2, 4, 4},  // shifted by the insertion
        {3, 5, 5},  // start of the replaced range
        {4, 5, 6},  // inside it: start or end of its replacement
        {5, 6, 6},  // its end: the line after the replacement
        {6, 7, 7},  // start of the deleted line
        {7, 7, 7},  // its end
        {9, 9, 9},  // past the end of the edits
    };
    for (const auto& c : cases) {
        // Leaving out the side argument also pins Left as the default.
        EXPECT_EQ(map_base_boundary_to_variant(c.pos, typical_fixture()), c.left) << c.pos;
        EXPECT_EQ(map_base_boundary_to_variant(c.pos, typical_fixture(), BoundarySide::Right),
                  c.right)
            << c.pos;
    }
    // With no edits a boundary maps to itself.
    EXPECT_EQ(map_base_boundary_to_variant(3, {}), 3u);
}

TEST(BoundaryMapping, DeltaBeforeCountsInsertionsStrictlyBeforeAndRangesEndedBefore) {
    // The insertion at 1 does not count at position 1 but does at 2. The replacement of [3,5)
    // counts from 5 on, so position 4 still has +2, and the deletion of [6,7) counts from 7.
    // Adding the delta to a position is therefore not the same as mapping it: 4 + 2 is 6, while
    // the left mapping of 4 is 5.
    const std::vector<std::pair<std::size_t, long long>> cases = {{0, 0}, {1, 0}, {2, 2}, {4, 2},
                                                                  {5, 1}, {6, 1}, {7, 0}, {20, 0}};
    for (const auto& [pos, delta] : cases)
        EXPECT_EQ(delta_before(pos, typical_fixture()), delta) << pos;
}

// ---------------------------------------------------------------------------
// Three-way merge

TEST(ThreeWayMerge, CleanMerges) {
    struct Case {
        const char* name;
        Lines base, updated, extension, merged;
    };
    const std::vector<Case> cases = {
        {"extension without own edits takes the update",
         {"а", "б", "в"},
         {"а", "Б2", "в", "г"},
         {"а", "б", "в"},
         {"а", "Б2", "в", "г"}},
        {"unchanged typical keeps the extension",
         {"а", "б", "в"},
         {"а", "б", "в"},
         {"а", "х", "в"},
         {"а", "х", "в"}},
        {"same line deleted on both sides", {"а", "б", "в"}, {"а", "в"}, {"а", "в"}, {"а", "в"}},
        {"same lines inserted at the same point",
         {"а", "б"},
         {"а", "н1", "н2", "б"},
         {"а", "н1", "н2", "б"},
         {"а", "н1", "н2", "б"}},
        {"neighbouring lines changed on each side",
         {"а", "б", "в", "г"},
         {"а", "б", "В2", "г"},
         {"а", "Б1", "в", "г"},
         {"а", "Б1", "В2", "г"}},
        {"typical insertion earlier moves a later extension edit down",
         {"а", "б", "в", "г", "д"},
         {"т1", "т2", "а", "б", "в", "г", "д"},
         {"а", "б", "в", "Г1", "д", "р"},
         {"т1", "т2", "а", "б", "в", "Г1", "д", "р"}},
        {"typical deletion earlier moves later extension edits up",
         {"а", "б", "в", "г", "д", "е"},
         {"а", "г", "д", "е"},
         {"а", "б", "в", "г", "р", "д", "Е1"},
         {"а", "г", "р", "д", "Е1"}},
        {"edits at both ends around a typical change",
         {"а", "б", "в"},
         {"а", "Б", "в"},
         {"р0", "а", "б", "в", "р3"},
         {"р0", "а", "Б", "в", "р3"}},
        {"empty bodies", {}, {}, {}, {}},
        {"empty base, empty typical", {}, {}, {"р"}, {"р"}},
    };
    for (const auto& c : cases) {
        const MergeResult r = three_way_merge_lines(c.base, c.updated, c.extension);
        ASSERT_TRUE(r.clean) << c.name;
        // The next check dereferences the optional, which is undefined when it is empty, so this
        // has to stop the test first.
        ASSERT_TRUE(r.merged.has_value()) << c.name;
        EXPECT_EQ(*r.merged, c.merged) << c.name;
        EXPECT_TRUE(r.conflicts.empty()) << c.name;
    }
}

TEST(ThreeWayMerge, Conflicts) {
    struct Case {
        const char* name;
        Lines base, updated, extension;
        LineEdit extension_edit, typical_edit;
    };
    const std::vector<Case> cases = {
        {"different insertions at the same point",
         {"а", "б"},
         {"а", "т", "б"},
         {"а", "р", "б"},
         edit(1, 1, {"р"}),
         edit(1, 1, {"т"})},
        {"insertion directly before a changed line",
         {"а", "б", "в"},
         {"а", "Б", "в"},
         {"а", "р", "б", "в"},
         edit(1, 1, {"р"}),
         edit(1, 2, {"Б"})},
        {"insertion directly after a changed line",
         {"а", "б", "в"},
         {"а", "Б", "в"},
         {"а", "б", "р", "в"},
         edit(2, 2, {"р"}),
         edit(1, 2, {"Б"})},
        {"overlapping ranges",
         {"а", "б", "в", "г"},
         {"а", "Т", "г"},
         {"а", "б", "Р", "г"},
         edit(2, 3, {"Р"}),
         edit(1, 3, {"Т"})},
        {"deletion against a change of the same line",
         {"а", "б", "в"},
         {"а", "Б", "в"},
         {"а", "в"},
         edit(1, 2),
         edit(1, 2, {"Б"})},
    };
    for (const auto& c : cases) {
        const MergeResult r = three_way_merge_lines(c.base, c.updated, c.extension);
        EXPECT_FALSE(r.clean) << c.name;
        // A single conflict leaves the merged text absent, not partly filled.
        EXPECT_FALSE(r.merged.has_value()) << c.name;
        // A fatal check, because the lines below index the first conflict.
        ASSERT_EQ(r.conflicts.size(), 1u) << c.name;
        EXPECT_TRUE(same_edit(r.conflicts[0].extension_edit, c.extension_edit))
            << c.name << ": " << show(r.conflicts[0].extension_edit);
        EXPECT_TRUE(same_edit(r.conflicts[0].typical_edit, c.typical_edit))
            << c.name << ": " << show(r.conflicts[0].typical_edit);
        // The edits of both sides are reported for a conflicting merge as well.
        EXPECT_EQ(r.extension_edits.size(), 1u) << c.name;
        EXPECT_EQ(r.typical_edits.size(), 1u) << c.name;
    }
}

TEST(ThreeWayMerge, ConflictsListedExtensionEditFirst) {
    // Two extension insertions, each touching the one typical range.
    const MergeResult r =
        three_way_merge_lines({"а", "б", "в"}, {"а", "Б", "в"}, {"а", "р1", "б", "р2", "в"});
    // The insertions at 1 and 2 touch the start and the end of the typical range [1,2), so the
    // same typical edit appears in two conflicts.
    ASSERT_EQ(r.conflicts.size(), 2u);
    EXPECT_EQ(r.conflicts[0].extension_edit.replacement, Lines{"р1"});
    EXPECT_EQ(r.conflicts[1].extension_edit.replacement, Lines{"р2"});
}

TEST(ThreeWayMerge, RecordForm) {
    const Record clean = three_way_merge_lines({"а", "б"}, {"а", "б", "в"}, {"а", "б"}).to_record();
    // Comparing the whole dump pins the key order, the unescaped Cyrillic text and the empty lists
    // written as []. The line added at the end is an insertion at 2, which is the size of the
    // base.
    EXPECT_EQ(clean.dump(),
              R"({"clean":true,"merged":["а","б","в"],"conflicts":[],"extension_edits":[],)"
              R"("typical_edits":[{"tag":"insert","start":2,"end":2,"replacement":["в"]}]})");
    const Record conflict = three_way_merge_lines({"а", "б"}, {"а", "Б"}, {"а"}).to_record();
    // On a conflict the "merged" key stays in the record with a null value.
    EXPECT_EQ(
        conflict.dump(),
        R"({"clean":false,"merged":null,"conflicts":[{"extension_edit":{"tag":"delete","start":1,)"
        R"("end":2,"replacement":[]},"typical_edit":{"tag":"replace","start":1,"end":2,)"
        R"("replacement":["Б"]}}],"extension_edits":[{"tag":"delete","start":1,"end":2,)"
        R"("replacement":[]}],"typical_edits":[{"tag":"replace","start":1,"end":2,)"
        R"("replacement":["Б"]}]})");
}

// ---------------------------------------------------------------------------
// Extension edits onto the updated body

// Base: а б в г д е ж. Typical: two lines inserted before "б", "г" and "д"
// replaced by "Т", "ж" deleted.
const Lines kBase = {"а", "б", "в", "г", "д", "е", "ж"};
// This must stay equal to kBase with kTypical applied, because the tests pass all three together.
// Change one and the other has to follow.
const Lines kUpdated = {"а", "т1", "т2", "б", "в", "Т", "е"};
// Boundaries of kBase map to kUpdated as follows: 1 goes to 1 or 3, 2 to 4, 3 to 5, 4 to 5 or 6, 5
// to 6, and both 6 and 7 to 7. The placements expected below follow from these.
const std::vector<LineEdit> kTypical = {edit(1, 1, {"т1", "т2"}), edit(3, 5, {"Т"}), edit(6, 7)};

TEST(ApplyExtensionEdits, PlacementOfEachKindOfEdit) {
    // The first list is expected when conflicting edits are skipped, the second when they are
    // applied over the typical change.
    struct Case {
        const char* name;
        std::vector<LineEdit> ext;
        Lines typical_priority, extension_priority;
    };
    // The extension results match replacing the updated lines from the left mapping of the edit's
    // start to the right mapping of its end. For [2,4) that is 4 to 6, so both "в" and "Т" give
    // way to "Р". An insertion at 1 covers 1 to 3 and removes "т1" and "т2", while one at 3 covers
    // the empty span at 5 and removes nothing. The deletion of [6,7) maps to an empty span at 7,
    // so repeating it has no effect.
    const std::vector<Case> cases = {
        {"non-conflicting range edit lands at its mapped place",
         {edit(2, 3, {"В"})},
         {"а", "т1", "т2", "б", "В", "Т", "е"},
         {"а", "т1", "т2", "б", "В", "Т", "е"}},
        {"non-conflicting insertion lands at its mapped place",
         {edit(2, 2, {"р"})},
         {"а", "т1", "т2", "б", "р", "в", "Т", "е"},
         {"а", "т1", "т2", "б", "р", "в", "Т", "е"}},
        {"insertion at the same point replaces the typical insertion",
         {edit(1, 1, {"р"})},
         {"а", "т1", "т2", "б", "в", "Т", "е"},
         {"а", "р", "б", "в", "Т", "е"}},
        {"insertion at the start of a typical range goes before its replacement",
         {edit(3, 3, {"р"})},
         {"а", "т1", "т2", "б", "в", "Т", "е"},
         {"а", "т1", "т2", "б", "в", "р", "Т", "е"}},
        {"insertion at the end of a typical range goes after its replacement",
         {edit(5, 5, {"р"})},
         {"а", "т1", "т2", "б", "в", "Т", "е"},
         {"а", "т1", "т2", "б", "в", "Т", "р", "е"}},
        {"insertion inside a typical range replaces its replacement",
         {edit(4, 4, {"р"})},
         {"а", "т1", "т2", "б", "в", "Т", "е"},
         {"а", "т1", "т2", "б", "в", "р", "е"}},
        {"range reaching into a typical range widens to its replacement",
         {edit(2, 4, {"Р"})},
         {"а", "т1", "т2", "б", "в", "Т", "е"},
         {"а", "т1", "т2", "б", "Р", "е"}},
        {"edit already made by the typical side is not repeated",
         {edit(2, 3, {"В"}), edit(6, 7)},
         {"а", "т1", "т2", "б", "В", "Т", "е"},
         {"а", "т1", "т2", "б", "В", "Т", "е"}},
    };
    for (const auto& c : cases) {
        const AppliedEdits kept = apply_extension_edits_on_updated(kBase, kUpdated, c.ext, kTypical,
                                                                   /*skip_conflicts=*/false);
        EXPECT_EQ(kept.lines, c.extension_priority) << c.name;
        // Nothing is set aside here because no two edits of a case map onto overlapping lines.
        EXPECT_TRUE(kept.skipped.empty()) << c.name << ": " << show(kept.skipped);

        const AppliedEdits skipped = apply_extension_edits_on_updated(
            kBase, kUpdated, c.ext, kTypical, /*skip_conflicts=*/true);
        EXPECT_EQ(skipped.lines, c.typical_priority) << c.name;
        // Exactly the conflicting edits are set aside.
        std::size_t conflicting = 0;
        // The expected number is counted with the conflict rule itself, so a new case needs no
        // count of its own. An edit identical to a typical one is not a conflict and adds nothing.
        for (const auto& e : c.ext)
            conflicting += edit_has_conflict(e, kTypical) ? 1 : 0;
        EXPECT_EQ(skipped.skipped.size(), conflicting) << c.name;
    }
}

TEST(ApplyExtensionEdits, SkippedListsConflictsInExtensionOrder) {
    // The edits at 1 and 4 conflict, one with the insertion at the same point and one inside
    // [3,5). The range [2,3) only touches [3,5), so it is applied.
    const std::vector<LineEdit> ext = {edit(0, 0, {"р0"}), edit(1, 1, {"р1"}), edit(2, 3, {"В"}),
                                       edit(4, 4, {"р2"})};
    const AppliedEdits r =
        apply_extension_edits_on_updated(kBase, kUpdated, ext, kTypical, /*skip_conflicts=*/true);
    EXPECT_EQ(r.lines, (Lines{"р0", "а", "т1", "т2", "б", "В", "Т", "е"}));
    ASSERT_EQ(r.skipped.size(), 2u) << show(r.skipped);
    EXPECT_TRUE(same_edit(r.skipped[0], ext[1]));
    EXPECT_TRUE(same_edit(r.skipped[1], ext[3]));
}

TEST(ApplyExtensionEdits, OverlappingMappedRangesDropTheLaterEdit) {
    // Both extension edits fall inside the one typical range "б в г" -> "Х"
    // and map onto the same replacement line.
    const Lines base = {"а", "б", "в", "г", "д"};
    const Lines updated = {"а", "Х", "д"};
    const std::vector<LineEdit> typical = {edit(1, 4, {"Х"})};
    // The typical change maps [1,2) and [3,4) alike onto [1,2) of the updated text, so only one of
    // them can be written there.
    const std::vector<LineEdit> ext = {edit(1, 2, {"Б"}), edit(3, 4, {"Г"})};
    const AppliedEdits r =
        apply_extension_edits_on_updated(base, updated, ext, typical, /*skip_conflicts=*/false);
    EXPECT_EQ(r.lines, (Lines{"а", "Б", "д"}));
    // The skipped list can be non-empty even when conflicts are not skipped, so a caller has to
    // look at it in both modes.
    ASSERT_EQ(r.skipped.size(), 1u);
    EXPECT_TRUE(same_edit(r.skipped[0], ext[1]));

    // An edit that only starts where a kept one ends stays in.
    const std::vector<LineEdit> touching = {edit(1, 2, {"Б"}), edit(4, 4, {"р"})};
    // The insertion at 4 maps to position 2, exactly where the replaced line [1,2) ends. It
    // touches the typical range and so conflicts, but the flag keeps it.
    const AppliedEdits t = apply_extension_edits_on_updated(base, updated, touching, typical,
                                                            /*skip_conflicts=*/false);
    EXPECT_EQ(t.lines, (Lines{"а", "Б", "р", "д"}));
    EXPECT_TRUE(t.skipped.empty());
}

// ---------------------------------------------------------------------------
// Insertions at the same point

TEST(SamePointInsertions, DetectionAndCombination) {
    const Lines base = {"а", "б", "в", "г"};
    const Lines updated = {"а", "т1", "т2", "б", "в", "г", "т3"};
    // The edits are extracted from the texts instead of written by hand: insertions at 1 and at 4,
    // the end of the base.
    const std::vector<LineEdit> typical = line_edits(base, updated);
    ASSERT_EQ(typical.size(), 2u);

    const Lines extension = {"а", "р1", "б", "В", "г", "р2"};
    const std::vector<LineEdit> ext = line_edits(base, extension);
    // Only conflicts are judged, not every edit. The change of "в" to "В" meets no typical edit
    // and so does not turn the answer to false.
    EXPECT_TRUE(all_conflicts_are_same_point_insertions(ext, typical));
    // At a shared point the typical lines come first and the extension lines after them. The
    // change to "В" is left out here, so "в" stays.
    EXPECT_EQ(combine_same_point_insertions(updated, ext, typical),
              (Lines{"а", "т1", "т2", "р1", "б", "в", "г", "т3", "р2"}));
    // The same combination, with the extension's non-conflicting change applied as well.
    EXPECT_EQ(combine_insertions_with_other_edits(updated, ext, typical),
              (Lines{"а", "т1", "т2", "р1", "б", "В", "г", "т3", "р2"}));

    // The plain merge still reports both shared points as conflicts. Combining them is a separate
    // step.
    const MergeResult merge = three_way_merge_lines(base, updated, extension);
    EXPECT_FALSE(merge.clean);
    EXPECT_EQ(merge.conflicts.size(), 2u);
}

TEST(SamePointInsertions, DetectionNeedsOnlySamePointConflicts) {
    const std::vector<LineEdit> typical = {edit(1, 1, {"т"}), edit(3, 4, {"Т"})};
    struct Case {
        const char* name;
        std::vector<LineEdit> ext;
        bool expected;
    };
    // With no conflict the answer is false, not true by default, so true means there is at least
    // one same-point conflict. One conflict of another kind is enough to make it false, as in the
    // fourth case.
    const std::vector<Case> cases = {
        {"one same-point insertion", {edit(1, 1, {"р"})}, true},
        {"no conflict at all", {edit(5, 5, {"р"})}, false},
        {"identical insertion is no conflict", {edit(1, 1, {"т"})}, false},
        {"insertion touching a range", {edit(1, 1, {"р"}), edit(3, 3, {"р"})}, false},
        {"range conflict", {edit(3, 4, {"Р"})}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(all_conflicts_are_same_point_insertions(c.ext, typical), c.expected) << c.name;
}

// ---------------------------------------------------------------------------
// Golden vectors

std::vector<LineEdit> edits_of(const nlohmann::json& j) {
    // Each edit is stored as an array of tag, start, end and replacement lines, in that order.
    std::vector<LineEdit> out;
    for (const auto& e : j) {
        LineEdit x;
        x.tag = e[0].get<std::string>();
        x.start = e[1].get<std::size_t>();
        x.end = e[2].get<std::size_t>();
        x.replacement = e[3].get<Lines>();
        out.push_back(std::move(x));
    }
    return out;
}

// Order matters, and tags are compared separately from same_edit. Replacement lines that differ
// only in surrounding spaces or tabs still count as equal.
bool same_edits(const std::vector<LineEdit>& a, const std::vector<LineEdit>& b) {
    // The loop indexes both lists with one counter, so unequal sizes have to be turned away first.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].tag != b[i].tag || !same_edit(a[i], b[i])) return false;
    return true;
}

TEST(MergeGolden, MatchesReferenceVectors) {
    const nlohmann::json doc = nlohmann::json::parse(
        testing::read_file_bytes(testing::golden_dir() / "merge_vectors.json"));
    // Without a minimum, a file with few or no cases would let the loop pass while checking almost
    // nothing.
    ASSERT_GT(doc["cases"].size(), 50u);
    for (const auto& c : doc["cases"]) {
        SCOPED_TRACE(c["name"].get<std::string>());
        const Lines base = c["base"].get<Lines>();
        const Lines updated = c["updated"].get<Lines>();
        const Lines extension = c["extension"].get<Lines>();
        // The stored edits, not the ones just extracted, feed the later calls, so an extraction
        // error does not spread into the checks of the other functions.
        const std::vector<LineEdit> ext = edits_of(c["extension_edits"]);
        const std::vector<LineEdit> typical = edits_of(c["typical_edits"]);

        const MergeResult r = three_way_merge_lines(base, updated, extension);
        EXPECT_TRUE(same_edits(r.extension_edits, ext)) << show(r.extension_edits);
        EXPECT_TRUE(same_edits(r.typical_edits, typical)) << show(r.typical_edits);
        EXPECT_EQ(r.clean, c["clean"].get<bool>());
        if (c["merged"].is_null()) {
            EXPECT_FALSE(r.merged.has_value());
        } else {
            // The placeholder list makes an absent merge fail the comparison instead of
            // dereferencing an empty optional.
            EXPECT_EQ(r.merged.value_or(Lines{"<none>"}), c["merged"].get<Lines>());
        }
        ASSERT_EQ(r.conflicts.size(), c["conflicts"].size());
        for (std::size_t i = 0; i < r.conflicts.size(); ++i) {
            // A conflict is stored as two indexes, first into the extension edits and then into
            // the typical ones. The order of the conflicts is checked too.
            const auto& pair = c["conflicts"][i];
            EXPECT_TRUE(
                same_edit(r.conflicts[i].extension_edit, ext.at(pair[0].get<std::size_t>())));
            EXPECT_TRUE(
                same_edit(r.conflicts[i].typical_edit, typical.at(pair[1].get<std::size_t>())));
        }

        // The key picks the expected block of the case and the flag picks the mode that must
        // produce it: typical priority skips conflicting edits, extension priority applies them.
        for (const auto& [key, skip] :
             {std::pair{"typical_priority", true}, std::pair{"extension_priority", false}}) {
            const AppliedEdits a =
                apply_extension_edits_on_updated(base, updated, ext, typical, skip);
            EXPECT_EQ(a.lines, c[key]["lines"].get<Lines>()) << key;
            EXPECT_TRUE(same_edits(a.skipped, edits_of(c[key]["skipped"])))
                << key << ": " << show(a.skipped);
        }
        // These calls run for each case, cleanly merged ones included, so they have to cope with
        // edit lists that hold no same-point insertions.
        EXPECT_EQ(all_conflicts_are_same_point_insertions(ext, typical),
                  c["same_point"].get<bool>());
        EXPECT_EQ(combine_same_point_insertions(updated, ext, typical), c["combined"].get<Lines>());
        EXPECT_EQ(combine_insertions_with_other_edits(updated, ext, typical),
                  c["combined_all"].get<Lines>());
        // Each entry holds a base position, then its left and its right mapping.
        for (const auto& b : c["boundaries"]) {
            const auto pos = b[0].get<std::size_t>();
            EXPECT_EQ(map_base_boundary_to_variant(pos, typical), b[1].get<std::size_t>()) << pos;
            EXPECT_EQ(map_base_boundary_to_variant(pos, typical, BoundarySide::Right),
                      b[2].get<std::size_t>())
                << pos;
        }
        EXPECT_DOUBLE_EQ(line_similarity(base, extension), c["similarity"].get<double>());
    }
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

// Lines that differ only in the spaces and tabs around them are equal for the
// edit extraction; edits keep the lines as written.
TEST(WhitespaceEqualLines, AreNoEditsAndKeepTheirText) {
    struct Case {
        const char* name;
        Lines base, variant;
        std::size_t edits;
        Lines first_replacement;  // of the first edit, when there is one
    };
    // In the last case the re-indented first line and the emptied blank line are not edits, which
    // leaves one insertion of three lines with their tabs intact. Spaces inside a line do count,
    // so "А  = 1;" is a change.
    const std::vector<Case> cases = {
        {"re-indented line", {"\tА = 1;", "\tБ = 2;"}, {"    А = 1;", "\tБ = 2;"}, 0, {}},
        {"blank line emptied", {"\tА = 1;", "\t", "\tБ = 2;"}, {"\tА = 1;", "", "\tБ = 2;"}, 0, {}},
        {"trailing spaces and tabs", {"А();", "Б();"}, {"А(); \t", "Б();"}, 0, {}},
        {"continuation one tab less", {"\tФ(1,", "\t\t2);"}, {"\tФ(1,", "\t2);"}, 0, {}},
        {"inner spaces still count", {"А = 1;"}, {"А  = 1;"}, 1, {"А  = 1;"}},
        {"real edit among whitespace ones",
         {"\tА = 1;", "\t", "\tБ = 2;"},
         {"  А = 1;", "", "\t#Вставка", "\tСвоё();", "\t#КонецВставки", "\tБ = 2;"},
         1,
         {"\t#Вставка", "\tСвоё();", "\t#КонецВставки"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<LineEdit> edits = line_edits(c.base, c.variant);
        ASSERT_EQ(edits.size(), c.edits);
        // When no edits are expected, the replacement field is not looked at and front() is not
        // called on an empty list.
        if (!edits.empty()) EXPECT_EQ(edits.front().replacement, c.first_replacement);
    }
    // The same change written with other indentation is the same edit.
    LineEdit a{"replace", 1, 2, {"\tБ();"}};
    LineEdit b{"replace", 1, 2, {"  Б();  "}};
    EXPECT_TRUE(same_edit(a, b));
    // The added space is inside the line, not around it, so the two edits are now different.
    b.replacement = {"Б ();"};
    EXPECT_FALSE(same_edit(a, b));
    // Similarity uses the same notion of equal lines: two bodies that differ only in indentation
    // score a full 1.0.
    EXPECT_DOUBLE_EQ(body_similarity({"\tА;", "\tБ;"}, {"А;", "  Б;"}), 1.0);
}

}  // namespace
}  // namespace korvane
