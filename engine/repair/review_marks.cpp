/*
 * Stores a person's reviewed mark in a plan item and carries it into the plan of the next repair.
 * Three keys of the item hold the whole state, and the one-line texts are derived from them.
 * Marking works under the folder lock in the order recover, find, edit, commit. Carrying pairs old
 * and new items by a key of names, then compares their texts to decide whether the mark still
 * holds.
 */
#include "engine/repair/review_marks.hpp"

#include <ctime>
#include <map>
#include <tuple>
#include <vector>

#include "engine/core/platform_console.hpp"
#include "engine/core/platform_lock.hpp"
#include "engine/core/record_fields.hpp"
#include "engine/core/text.hpp"
#include "engine/repair/journal.hpp"
#include "engine/repair/plan.hpp"

namespace fs = std::filesystem;

namespace korvane {

namespace {

// The texts that make an item what it is: the methods (or the XML, or the
// declarations of a call) and the proposal.
constexpr const char* kItemTexts[] = {
    "old_method_text", "new_method_text",    "extension_method_text", "old_xml_text",
    "new_xml_text",    "extension_xml_text", "before_declaration",    "after_declaration"};
constexpr const char* kProposalTexts[] = {"recommended_text", "alternative_text"};

using MarkKey = std::tuple<std::string, std::string, std::string, std::string>;

// The key is not unique: two items may share all four parts, so carry_review_marks keeps a list
// per key. Annotations that differ in letter case alone give the same key.
MarkKey mark_key(const Record& item) {
    return {rec::text(item, "extension_module"), rec::text(item, "extension_method"),
            rec::text(item, "target_method"), to_lower(rec::text(item, "annotation"))};
}

bool same_texts(const Record& a, const Record& b) {
    for (const char* key : kItemTexts)
        if (rec::member(a, key) != rec::member(b, key)) return false;
    const Record& pa = rec::member(a, "proposal");
    const Record& pb = rec::member(b, "proposal");
    for (const char* key : kProposalTexts)
        if (rec::member(pa, key) != rec::member(pb, key)) return false;
    return true;
}

}  // namespace

bool item_reviewed(const Record& item) {
    return rec::is_true(item, "reviewed");
}

void set_review_mark(Record& item, bool reviewed, const std::string& note, const std::string& at) {
    item["reviewed"] = reviewed;
    item["review_note"] = note;
    item["reviewed_at"] = reviewed ? Record(at) : Record(nullptr);
}

std::string review_mark_line(const Record& item) {
    if (!item_reviewed(item)) return {};
    std::string line = "Проверено";
    const std::string at = rec::text(item, "reviewed_at");
    if (!at.empty()) line += " " + at;
    const std::string note = rec::text(item, "review_note");
    if (!note.empty()) line += ": " + note;
    return line;
}

std::string review_progress_line(const Record& plan) {
    long long total = 0, done = 0;
    for (const Record& item : rec::list(plan, "items")) {
        ++total;
        if (item_reviewed(item)) ++done;
    }
    return "Проверено " + std::to_string(done) + " из " + std::to_string(total);
}

Record mark_item_reviewed(const fs::path& out_dir, long long item_index, bool reviewed,
                          const std::string& note) {
    // The lock is taken first and held until return, so it covers the read of the plan as well as
    // the commit. Recovery has to run before the plan is read, or the edit could start from a
    // state that recovery then changes.
    const platform::FolderLock lock(out_dir);
    recover_output_change_locked(out_dir);
    PlanItem found = find_plan_item(out_dir, item_index);
    if (!found.position)
        throw KorvaneError("Элемент #" + std::to_string(item_index) + " не найден.");
    Record& item = found.item();
    if (!item.is_object())
        throw KorvaneError("Элемент #" + std::to_string(item_index) +
                           " в repair-plan.json не является объектом.");
    // Unmarking keeps the note unless a new one is given.
    const std::string kept = note.empty() && !reviewed ? rec::text(item, "review_note") : note;
    // Marking with an empty note overwrites an older note with the empty one. On unmarking the
    // time passed here is not stored, since set_review_mark writes null.
    set_review_mark(item, reviewed, kept, platform::local_time_text(std::time(nullptr)));
    OutputChange change;
    change.plan = found.plan;
    commit_output_change(out_dir, change);
    return found.item();
}

void carry_review_marks(const Record& old_plan, Record& new_items) {
    // The pointers lead into `old_plan`, so it must not change while the marks are carried.
    std::map<MarkKey, std::vector<const Record*>> old_items;
    for (const Record& item : rec::list(old_plan, "items"))
        if (item.is_object()) old_items[mark_key(item)].push_back(&item);
    if (old_items.empty() || !new_items.is_array()) return;
    for (Record& item : new_items) {
        if (!item.is_object()) continue;
        auto it = old_items.find(mark_key(item));
        if (it == old_items.end() || it->second.empty()) continue;
        // An old item is used up by its first match, in plan order: with two old and three new
        // items under one key, the third new item finds the list empty and gets no mark.
        const Record& old = *it->second.front();
        it->second.erase(it->second.begin());
        if (same_texts(old, item)) {
            // Without this test an item that never had a mark would gain the three keys.
            if (!old.contains("reviewed")) continue;
            item["reviewed"] = rec::member(old, "reviewed");
            item["review_note"] = rec::member(old, "review_note");
            item["reviewed_at"] = rec::member(old, "reviewed_at");
        } else if (item_reviewed(old)) {
            set_review_mark(item, false, kReviewMarkDroppedNote, {});
        }
    }
}

}  // namespace korvane
