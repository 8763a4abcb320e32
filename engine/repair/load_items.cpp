/*
 * Turns the findings of the load check into items of the repair list. append_load_items walks the
 * findings and offers load_repair_item the next free index; that builds the item, with load_human
 * filling its nested `human` record, or returns null for a severity that needs no item. One flag,
 * computed from the severity, picks the status, the action group and the labels, so these agree
 * within an item.
 */
#include "engine/repair/load_items.hpp"

#include <algorithm>

#include "engine/core/record_fields.hpp"

namespace korvane {

namespace {

// The human record, as the review window and korvane-plan show it.
Record load_human(const Record& finding, bool must_fix) {
    const std::string object = rec::text(finding, "object");
    const std::string part = rec::text(finding, "part");
    Record human = Record::object();
    human["group"] = must_fix ? "MUST_FIX" : "REVIEW";
    human["status_label"] = must_fix ? "ТРЕБУЕТ ИСПРАВЛЕНИЯ" : "НУЖНО ПРОВЕРИТЬ";
    human["object"] = object;
    human["method"] = part.empty() ? std::string("объект целиком") : part;
    human["title"] = "Проверка загрузки: " + object + (part.empty() ? "" : " → " + part);
    human["what_happened"] = rec::text(finding, "message");
    human["why_it_matters"] = rec::text(finding, "why");
    human["recommended_action"] = rec::text(finding, "action");
    return human;
}

}  // namespace

Record load_repair_item(const Record& finding, long long index) {
    const std::string severity = rec::text(finding, "severity");
    const bool must_fix = severity == "CRITICAL" || severity == "HIGH";
    // A severity other than CRITICAL, HIGH and REVIEW, an empty one included, ends here, so a
    // caller must test the result for null before storing it.
    if (!must_fix && severity != "REVIEW") return nullptr;
    Record item = Record::object();
    item["index"] = index;
    item["type"] = "load";
    item["severity"] = severity;
    item["annotation"] = nullptr;
    item["extension_module"] = rec::text(finding, "extension_file");
    item["extension_method"] = nullptr;
    // What the list shows in its method column: the adopted part or object.
    item["target_method"] = rec::text(finding, "part").empty() ? rec::text(finding, "object")
                                                               : rec::text(finding, "part");
    const long long line = rec::integer(finding, "extension_line", 0);
    item["extension_method_lines"] =
        line > 0 ? Record::array({line, line}) : Record(nullptr);  // the element's line
    item["original_message"] = rec::text(finding, "message");
    item["status"] = must_fix ? "MANUAL_REQUIRED" : "REVIEW_ONLY";
    item["message"] = rec::text(finding, "message") + " " + rec::text(finding, "action");
    item["diagnostic_code"] = rec::text(finding, "code");
    item["action_group"] = must_fix ? "MUST_FIX" : "REVIEW";
    item["human"] = load_human(finding, must_fix);
    item["code"] = rec::text(finding, "code");
    item["object"] = rec::text(finding, "object");
    item["part"] = rec::text(finding, "part");
    item["extension_file"] = rec::text(finding, "extension_file");
    item["extension_line"] = rec::integer(finding, "extension_line", 0);
    item["old_xml_text"] = rec::text(finding, "old_xml_text");
    item["new_xml_text"] = rec::text(finding, "new_xml_text");
    item["extension_xml_text"] = rec::text(finding, "extension_xml_text");
    return item;
}

long long append_load_items(Record& items, const Record& load_findings) {
    if (!items.is_array()) items = Record::array();
    // Starting from 0 makes the first item of an empty list number 1.
    long long last = 0;
    for (const Record& item : items)
        last = std::max(last, rec::integer(item, "index", 0));
    long long added = 0;
    if (!load_findings.is_array()) return 0;
    for (const Record& finding : load_findings) {
        // Counting the items added, not the findings visited, leaves no gaps: after a largest
        // index of 7, the severities HIGH, INFO, REVIEW give 8, none, 9 and a result of 2.
        Record item = load_repair_item(finding, last + added + 1);
        if (item.is_null()) continue;
        items.push_back(std::move(item));
        ++added;
    }
    return added;
}

}  // namespace korvane
