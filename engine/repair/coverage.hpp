#pragma once
// What a proposal text keeps of the extension's own edits and takes of the
// update's edits, from the places where the merge put them (engine/repair/
// merge.hpp), never from a search of the text.
//
// The extension's edits are counted as a person sees them: each #Вставка and
// each #Удаление block (markers and all) is one edit, and so is each other
// run of changed, inserted or deleted lines. A block counts as kept only
// when every line edit of it is there, so a #Удаление block whose typical
// lines stand but whose markers were dropped counts as dropped.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/record.hpp"
#include "engine/repair/merge.hpp"

namespace korvane {

// The line edits of one method, with the numbers of the first body lines in
// their modules.
struct CoverageEdits {
    const std::vector<std::string>* base_body = nullptr;  // typical BEFORE
    const std::vector<LineEdit>* extension_edits = nullptr;
    const std::vector<LineEdit>* typical_edits = nullptr;
    long long extension_first_line = 1;  // module line of the extension body's first line
    long long before_first_line = 1;     // module line of the BEFORE body's first line
};

// One edit of the coverage record: {kind ("insert", "delete", "change"),
// extension_lines [first, last], before_lines [first, last]}. An edit without
// lines on a side has the empty range [n, n - 1], n being the line it stands
// before. The update's edits give the extension lines where their BEFORE
// lines stand in the extension method.
struct CoveredEdit {
    std::string kind;
    long long extension_first = 0, extension_last = -1;
    long long before_first = 0, before_last = -1;
    bool present = false;

    // {kind, extension_lines, before_lines}
    Record to_record() const;
};

struct Coverage {
    std::vector<CoveredEdit> extension;  // the extension's edits, in method order
    std::vector<CoveredEdit> update;     // the update's edits, in method order

    // {extension_kept, extension_dropped, update_taken, update_missing}
    Record to_record() const;
};

// The coverage of a body built by the merge.
Coverage edit_coverage(const AppliedEdits& body, const CoverageEdits& edits);

// True when the coverage record (as `to_record` writes it) lists extension
// edits and keeps none of them.
bool coverage_drops_every_extension_edit(const Record& coverage);

// The lines that tell a person what one text of a proposal drops, `label`
// naming the text ("Предложение"): "Предложение — не перенесено из
// расширения: 1 удаление (строки 12–14)", "Предложение — из обновления не
// взято: …", or "Предложение — перенесены все доработки расширения (3)".
// No lines for a coverage that is not a record.
std::vector<std::string> coverage_lines(std::string_view label, const Record& coverage);
// The lines of both texts of a proposal record.
std::vector<std::string> proposal_coverage_lines(const Record& proposal);

}  // namespace korvane
