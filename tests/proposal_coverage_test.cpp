// What every proposal text keeps of the extension's edits and takes of the
// update's, from the merge's own placement of the edits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/record_fields.hpp"
#include "engine/core/text.hpp"
#include "engine/repair/coverage.hpp"
#include "engine/repair/merge.hpp"
#include "engine/repair/proposals.hpp"

namespace korvane {
namespace {

using Lines = std::vector<std::string>;

// start_line is the module line of the header, so body[0] stands at start_line + 1: with 10, the
// first body line is reported as 11. The whole header goes into name, and the end line is fixed to
// that of a procedure, so a function body does not fit this helper.
BslMethod method(const std::string& header, const Lines& body, int start_line) {
    Lines lines{header};
    lines.insert(lines.end(), body.begin(), body.end());
    lines.emplace_back("КонецПроцедуры");
    BslMethod m;
    m.name = header;
    m.start_line = start_line;
    m.set_text(join(lines, "\n"));
    return m;
}

// One coverage list as "kind ext-first..ext-last / before-first..before-last".
Lines described(const Record& coverage, const char* key) {
    Lines out;
    for (const Record& edit : rec::list(coverage, key)) {
        const Record& ext = edit["extension_lines"];
        const Record& before = edit["before_lines"];
        out.push_back(rec::text(edit, "kind") + " " + ext[0].dump() + ".." + ext[1].dump() + " / " +
                      before[0].dump() + ".." + before[1].dump());
    }
    return out;
}

// The expected lists hold strings in the form that described() builds and are compared whole and
// in order, so an empty list asserts that nothing was reported there.
struct CoverageCase {
    const char* name;
    Lines before, after, extension;
    // recommended: kept, dropped; alternative: kept, dropped (extension side)
    Lines recommended_kept, recommended_dropped, alternative_kept, alternative_dropped;
    Lines alternative_update_missing;
};

// The BEFORE method starts at module line 5 (body from 6), the extension
// method at line 10 (body from 11).
TEST(ProposalCoverage, KeptAndDroppedEditsFollowTheMergesPlacement) {
    const std::vector<CoverageCase> cases = {
        {"an inserted line that also stands elsewhere in the method",
         {"\tПроверить();", "\tА = 1;", "\tБ = 2;"},
         {"\tПроверить();", "\tА = 10;", "\tБ = 2;"},
         {"\tПроверить();", "\tА = 1;", "\tПроверить();", "\tБ = 2;"},
         {"insert 13..13 / 8..7"},
         {},
         {},
         {"insert 13..13 / 8..7"},
         {}},
        {"a deletion block whose lines stay but whose opening marker is dropped",
         {"\tА = 1;", "\tБ = 2;", "\tВ = 3;"},
         {"\tА = 10;", "\tБ = 2;", "\tВ = 3;"},
         {"\tА = 1;", "#Удаление", "\tБ = 2;", "#КонецУдаления", "\tВ = 3;"},
         {"delete 12..14 / 7..7"},
         {},
         {},
         {"delete 12..14 / 7..7"},
         {}},
        {"an insertion block and a changed line, the change overlapping the update",
         {"\tА = 1;", "\tБ = 2;", "\tВ = 3;", "\tГ = 4;"},
         {"\tА = 1;", "\tБ = 20;", "\tВ = 3;", "\tГ = 4;"},
         {"\tА = 1;", "\tБ = 2 + Свое;", "\tВ = 3;", "#Вставка", "\tМое = 1;", "#КонецВставки",
          "\tГ = 4;"},
         {"change 12..12 / 7..7", "insert 14..16 / 9..8"},
         {},
         {"insert 14..16 / 9..8"},
         {"change 12..12 / 7..7"},
         {}},
    };
    for (const CoverageCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Record proposal = build_conflict_proposal(
            method("Процедура Т()", c.before, 5), method("Процедура Т()", c.after, 5),
            method("Процедура Расш_Т()", c.extension, 10), "вместо");
        const Record& recommended = proposal["recommended_coverage"];
        const Record& alternative = proposal["alternative_coverage"];
        EXPECT_EQ(described(recommended, "extension_kept"), c.recommended_kept);
        EXPECT_EQ(described(recommended, "extension_dropped"), c.recommended_dropped);
        EXPECT_EQ(described(alternative, "extension_kept"), c.alternative_kept);
        EXPECT_EQ(described(alternative, "extension_dropped"), c.alternative_dropped);
        // The recommendation here gives the extension priority over the
        // update's overlapping line, the alternative takes every update edit.
        EXPECT_EQ(described(alternative, "update_missing"), c.alternative_update_missing);
        // An empty update_missing would also hold if the update's edit had vanished from both
        // lists. Each case changes one line in the update, so the count of one proves that the
        // edit was recorded as taken.
        EXPECT_EQ(rec::list(alternative, "update_taken").size(), 1u);
    }
}

TEST(ProposalCoverage, RecordKeysCloseTheProposalRecord) {
    const Record proposal = build_conflict_proposal(
        method("Процедура Т()", {"\tА = 1;", "\tБ = 2;"}, 1),
        method("Процедура Т()", {"\tА = 10;", "\tБ = 2;"}, 1),
        method("Процедура Расш_Т()", {"\tА = 1 + Свое;", "\tБ = 2;"}, 1), "вместо");
    std::vector<std::string> keys;
    for (auto it = proposal.begin(); it != proposal.end(); ++it)
        keys.push_back(it.key());
    // size() is unsigned, so with fewer than two keys the index size() - 2 would wrap around. The
    // ASSERT leaves the test before that can happen.
    ASSERT_GE(keys.size(), 2u);
    EXPECT_EQ(keys[keys.size() - 2], "recommended_coverage");
    EXPECT_EQ(keys.back(), "alternative_coverage");
    std::vector<std::string> coverage_keys;
    for (auto it = proposal["recommended_coverage"].begin();
         it != proposal["recommended_coverage"].end(); ++it)
        coverage_keys.push_back(it.key());
    // The order is part of the check: a record that sorted its keys would put extension_dropped
    // ahead of extension_kept and fail here.
    EXPECT_EQ(coverage_keys,
              (Lines{"extension_kept", "extension_dropped", "update_taken", "update_missing"}));
    // The recommendation keeps the extension's line over the update's.
    EXPECT_EQ(described(proposal["recommended_coverage"], "update_missing"),
              (Lines{"change 2..2 / 2..2"}));
}

TEST(ProposalCoverage, ATextThatDropsEveryExtensionEditIsLowAndSaysSo) {
    // The extension priority text has one ")" too many, so the typical
    // priority text (which leaves out the conflicting edit) is recommended.
    const Record proposal = build_conflict_proposal(
        method("Процедура Т()", {"\tА = 1;", "\tБ = 2;"}, 1),
        method("Процедура Т()", {"\tА = 1;", "\tБ = 20;"}, 1),
        method("Процедура Расш_Т()", {"\tА = 1;", "\tБ = 2);"}, 1), "вместо");
    EXPECT_EQ(proposal["recommended_strategy"], "TYPICAL_PRIORITY_AFTER_INVALID_RECOMMENDED");
    EXPECT_EQ(proposal["confidence"], "LOW");
    // The extension has one edit, on the line that the update changes too. Taking the update's "Б
    // = 20;" leaves no kept edit and one dropped edit.
    EXPECT_TRUE(coverage_drops_every_extension_edit(proposal["recommended_coverage"]));
    // The sentence is appended to the rationale of the chosen strategy and brings its own leading
    // space, so ends_with checks its position as well as its wording.
    EXPECT_TRUE(rec::text(proposal, "rationale")
                    .ends_with(" Этот текст не переносит ни одной доработки расширения, поэтому "
                               "уверенность не выше LOW."));
    // A text that keeps an edit says nothing of the kind.
    const Record keeping = build_conflict_proposal(
        method("Процедура Т()", {"\tА = 1;", "\tБ = 2;"}, 1),
        method("Процедура Т()", {"\tА = 1;", "\tБ = 20;"}, 1),
        method("Процедура Расш_Т()", {"\tА = 1;", "\tБ = 2 + 1;"}, 1), "вместо");
    EXPECT_EQ(rec::text(keeping, "rationale").find("ни одной доработки"), std::string::npos);
}

TEST(ProposalCoverage, LinesTellWhatIsDroppedWithTheirLines) {
    Record coverage = Record::object();
    coverage["extension_kept"] = Record::array();
    // The third edit has the empty extension range 30..29, a deletion that left no lines in the
    // extension, so it can be shown only by its BEFORE range 15..16. The other two have extension
    // lines and are shown by them.
    coverage["extension_dropped"] =
        Record::array({Record{{"kind", "delete"},
                              {"extension_lines", Record::array({12, 14})},
                              {"before_lines", Record::array({7, 7})}},
                       Record{{"kind", "insert"},
                              {"extension_lines", Record::array({20, 22})},
                              {"before_lines", Record::array({9, 8})}},
                       Record{{"kind", "delete"},
                              {"extension_lines", Record::array({30, 29})},
                              {"before_lines", Record::array({15, 16})}}});
    coverage["update_taken"] = Record::array();
    // For an edit of the update the text shows the BEFORE lines: 33–34 appears in the result and
    // the range 40..40 does not.
    coverage["update_missing"] = Record::array({Record{{"kind", "change"},
                                                       {"extension_lines", Record::array({40, 40})},
                                                       {"before_lines", Record::array({33, 34})}}});
    // Edits are grouped by kind, insertions ahead of deletions, although the record lists a
    // deletion first. The two deletions become one group with the count 2, and ДО marks the range
    // that was taken from the BEFORE method.
    EXPECT_EQ(coverage_lines("Предложение", coverage),
              (Lines{"Предложение — не перенесено из расширения: 1 вставка (строки 20–22), 2 "
                     "удаления (строки 12–14, ДО 15–16)",
                     "Предложение — из обновления не взято: 1 изменение (строки ДО 33–34)"}));
    // The list must be copied before the next line empties it. That gives three kept edits and
    // none dropped, which is told in one line with the total, and the empty update_missing adds no
    // second line.
    coverage["extension_kept"] = coverage["extension_dropped"];
    coverage["extension_dropped"] = Record::array();
    coverage["update_missing"] = Record::array();
    EXPECT_EQ(coverage_lines("Альтернатива", coverage),
              (Lines{"Альтернатива — перенесены все доработки расширения (3)"}));
    // A default Record is null rather than an object with empty lists. The function has to accept
    // it and return nothing, not report that every edit was carried over.
    EXPECT_TRUE(coverage_lines("Предложение", Record()).empty());
}

TEST(ProposalCoverage, SameAsTheExtensionMethodIgnoresWhiteSpaceOnly) {
    EXPECT_TRUE(same_as_extension_method("Процедура А()\n  Б = 1;\n\nКонецПроцедуры",
                                         "Процедура А()\r\n\tБ = 1;  \r\nКонецПроцедуры\r\n"));
    EXPECT_FALSE(same_as_extension_method("Процедура А()\n  Б = 1;\nКонецПроцедуры",
                                          "Процедура А()\n  Б = 2;\nКонецПроцедуры"));
    // White space inside a line still counts: the second text has two spaces before "=", so the
    // methods differ. Indentation, trailing spaces, blank lines and the kind of line break are
    // what the first check sets aside.
    EXPECT_FALSE(same_as_extension_method("Процедура А()\n Б = 1;\nКонецПроцедуры",
                                          "Процедура А()\n Б  = 1;\nКонецПроцедуры"));
}

// The merge's places: an edit whose lines the body holds elsewhere is not there.
TEST(EditPresence, OnlyThePlaceTheMergeChoseCounts) {
    const Lines base = {"П();", "А = 1;", "Б = 2;"};
    const Lines updated = {"П();", "А = 10;", "Б = 2;"};
    const Lines ext = {"П();", "А = 1;", "П();", "Б = 2;"};
    const auto ext_edits = line_edits(base, ext);
    const auto typical_edits = line_edits(base, updated);
    // The last argument decides a conflict: true leaves the conflicting extension edit out, false
    // applies it. The extension inserts at base index 2, directly behind the line at index 1 that
    // the update replaces, and that contact counts as a conflict.
    const AppliedEdits skipped =
        apply_extension_edits_on_updated(base, updated, ext_edits, typical_edits, true);
    EXPECT_EQ(skipped.lines, updated);
    // The skipped result still has "П();" at index 0, but that is the base's own line. Presence is
    // read from the recorded places, so the inserted copy counts as absent.
    EXPECT_EQ(edit_presence(skipped, ext_edits, typical_edits).extension, std::vector<bool>{false});
    const AppliedEdits kept =
        apply_extension_edits_on_updated(base, updated, ext_edits, typical_edits, false);
    EXPECT_EQ(kept.lines, (Lines{"П();", "А = 10;", "П();", "Б = 2;"}));
    const EditPresence presence = edit_presence(kept, ext_edits, typical_edits);
    EXPECT_EQ(presence.extension, std::vector<bool>{true});
    EXPECT_EQ(presence.typical, std::vector<bool>{true});
    // The place is a zero-based index into kept.lines. The inserted call stands at 2, behind "А =
    // 10;", while the base line with the same text stands at 0.
    EXPECT_EQ(kept.places.extension[0], std::optional<std::size_t>(2));
    // The extension body holds every extension edit and no update edit.
    const AppliedEdits own = extension_body_placed(base, ext_edits, typical_edits);
    EXPECT_EQ(own.lines, ext);
    // The presence check also works on a body that did not come from the merge, once
    // extension_body_placed has recorded places for it. This body still has "А = 1;", so the
    // update's replacement is absent.
    EXPECT_EQ(edit_presence(own, ext_edits, typical_edits).typical, std::vector<bool>{false});
}

}  // namespace
}  // namespace korvane
