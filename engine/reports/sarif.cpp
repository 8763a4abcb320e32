/*
 * Builds a SARIF log from a report record. Three passes, over the findings, the call findings and
 * the load findings, turn their entries into results through one shared lambda, which looks up the
 * rule position in a Rules object. That lookup may append a rule, so the rule list is copied into
 * the log after the last result. File locations are relative URIs that name a base id, and the
 * base id is bound to the extension folder at the end, when the report gives one.
 */
#include "engine/reports/sarif.hpp"
#include "engine/core/record_fields.hpp"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "engine/audit/calls.hpp"
#include "engine/audit/load_check.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/text.hpp"

namespace korvane {

namespace {

// Written as uriBaseId in location() and used as the key of originalUriBaseIds in sarif_log();
// both must be the same string, or the relative file URIs have no base to resolve against.
constexpr const char* kBaseId = "EXTENSION_ROOT";
// Findings of the dependency analysis carry no diagnostic code of their own.
constexpr const char* kDependencyRule = "DEPENDENCY_OBJECT_REMOVED";

struct RuleText {
    const char* id;
    const char* text;
};

// The order of the rows is the order of the rules in the log: Rules adds them first, so
// BASE_CHANGED gets ruleIndex 0 and the dependency rule, the last row, gets 11.
constexpr RuleText kFindingRules[] = {
    {"BASE_CHANGED", "Перехватываемый типовой метод изменился"},
    {"SIGNATURE_CHANGED", "Изменилась сигнатура перехватываемого метода"},
    {"TARGET_REMOVED_AFTER_UPDATE", "Перехватываемый метод удалён обновлением"},
    {"MODULE_REMOVED_AFTER_UPDATE", "Типовой модуль перехвата удалён или перемещён"},
    {"TARGET_ADDED_AFTER_UPDATE", "Перехватываемый метод появился только после обновления"},
    {"MODULE_ADDED_AFTER_UPDATE", "Типовой модуль появился только после обновления"},
    {"TARGET_NOT_FOUND_BOTH", "Перехватываемый метод не найден ни до, ни после обновления"},
    {"MODULE_NOT_FOUND_BOTH", "Типовой модуль не найден ни до, ни после обновления"},
    {"NO_CHANGE", "Перехватываемый типовой метод не изменился"},
    {"BASE_CHANGED_COSMETIC",
     "Перехватываемый типовой метод изменился только в комментариях и пробелах"},
    {"CONTINUE_CALL_ARGUMENTS_MISMATCH",
     "Аргументы ПродолжитьВызов не подходят к параметрам типового метода"},
    {kDependencyRule, "Вызываемый объект был до обновления и не найден после него"},
};

// Callers test the result for emptiness to choose a fallback, for example for a finding's
// diagnostic code.
std::string text(const Record& record, const char* key) {
    return scalar_text(rec::member(record, key));
}

// "error", "warning", "note", or empty for a finding that is left out.
std::string level_of(const Record& finding) {
    // Lower-cased first, so "High" and "high" give the same level.
    const std::string severity = to_lower(text(finding, "severity"));
    if (severity == "critical" || severity == "high") return "error";
    if (severity == "review" || severity == "warning") return "warning";
    if (severity == "ok") return "";
    // Any other severity is still reported, at the weakest level, rather than dropped.
    return "note";
}

// Keeps the rule array and a map from rule id to array position in step. Rules are appended and
// not removed or reordered, so a position handed out earlier stays valid.
class Rules {
  public:
    // Loads the known codes before any finding is seen, so they are listed in the log even when no
    // result uses them. The ids of the three sources should not overlap, because add() does not
    // look for an existing entry.
    Rules() {
        for (const auto& r : kFindingRules)
            add(r.id, r.text);
        for (const auto& code : call_codes())
            add(code, call_rule_text(code));
        for (const LoadRule& rule : load_rules())
            add(std::string(rule.code), load_rule_title(rule.code));
    }
    // Index of the rule, added with a generic text when it is unknown.
    std::size_t index(const std::string& id) {
        auto it = index_.find(id);
        if (it != index_.end()) return it->second;
        return add(id, "Замечание Korvane " + id);
    }
    // Returns a copy, so rules added by a later index() call would be absent from it.
    Record list() const { return rules_; }

  private:
    std::size_t add(const std::string& id, const std::string& description) {
        Record rule = Record::object();
        rule["id"] = id;
        rule["shortDescription"] = Record{{"text", description}};
        // The size before push_back is the position the new rule is about to take: 0 for the first
        // one.
        index_[id] = rules_.size();
        rules_.push_back(std::move(rule));
        return index_[id];
    }
    Record rules_ = Record::array();
    std::unordered_map<std::string, std::size_t> index_;
};

// SARIF line numbers start at 1, so zero, negative, fractional and non-numeric values are refused
// and the result goes without a region.
bool positive_int(const Record& v) {
    return v.is_number_integer() && v.get<long long>() >= 1;
}

// Builds the one-element "locations" array. A null region is left out, and the result then points
// at the file as a whole.
Record location(const std::string& module, const Record& region) {
    Record artifact = Record::object();
    artifact["uri"] = uri_reference(module);
    artifact["uriBaseId"] = kBaseId;
    Record physical = Record::object();
    physical["artifactLocation"] = std::move(artifact);
    if (!region.is_null()) physical["region"] = region;
    return Record::array({Record{{"physicalLocation", std::move(physical)}}});
}

Record line_region(long long first, long long last) {
    Record region = Record::object();
    region["startLine"] = first;
    region["endLine"] = std::max(first, last);
    return region;
}

// The human text of a finding: title, what happened and what to do.
std::string finding_message(const Record& finding) {
    // The non-blank parts are trimmed and joined with spaces, with a colon after the first when
    // more follow: "Title: what happened what to do".
    const Record& human = rec::member(finding, "human");
    std::vector<std::string> parts;
    for (const char* key : {"title", "what_happened", "recommended_action"}) {
        std::string part(trim(text(human, key)));
        if (!part.empty()) parts.push_back(std::move(part));
    }
    // Without human texts the plain message is the single part; when that is blank too, the joined
    // string is empty and the generic text is returned.
    if (parts.empty()) parts.emplace_back(trim(text(finding, "message")));
    if (parts.size() > 1) parts[0] += ":";
    std::string joined = join(parts, " ");
    return joined.empty() ? "Замечание Korvane" : joined;
}

}  // namespace

// Works byte by byte on UTF-8, so a Cyrillic letter becomes two escapes: "Ж" (bytes D0 96) gives
// "%D0%96". A colon is escaped as well, which is why folder_file_uri() keeps the drive letter out
// of the text it passes here.
std::string uri_reference(std::string_view path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    // Components are split at "/" only: any other byte, a backslash included,
    // belongs to a file name and is percent-encoded within its segment.
    for (unsigned char c : path) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
        if (c == '/' || plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            // High half of the byte first, then the low half: a space, 0x20, gives "%20". The
            // unsigned loop variable keeps both indexes within 0 to 15.
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::string folder_file_uri(std::string_view folder) {
    std::string path(folder);
    // A folder of a system that separates with "\" (a drive letter or a
    // network share) is written with "/"; in a path that starts with "/" a
    // backslash is part of a name.
    if (path.empty() || path.front() != '/') std::replace(path.begin(), path.end(), '\\', '/');
    // A drive letter stays readable: file:///C:/...
    std::string prefix = "file://";
    if (path.size() >= 2 && path[1] == ':') {
        prefix.push_back('/');
        prefix.append(path, 0, 2);
        path.erase(0, 2);
    }
    // The closing "/" matters for resolution: without it a relative reference would replace the
    // last folder name instead of being appended to it. It also makes the path non-empty, as
    // front() on the next line requires; a bare "C:" leaves nothing before this step.
    if (path.empty() || path.back() != '/') path.push_back('/');
    if (path.front() != '/') path.insert(path.begin(), '/');
    prefix += uri_reference(path);
    return prefix;
}

Record sarif_log(const Record& report) {
    Rules rules;
    Record results = Record::array();
    // Common end of the three passes. The severity filter has already run in the caller, and a
    // result without a module gets no "locations".
    auto add_result = [&](const std::string& rule_id, const std::string& level,
                          const std::string& message, const std::string& module,
                          const Record& region, Record properties) {
        Record result = Record::object();
        result["ruleId"] = rule_id;
        // May append a rule for an unknown id, so the list cannot be taken before the results are
        // complete.
        result["ruleIndex"] = rules.index(rule_id);
        result["level"] = level;
        result["message"] = Record{{"text", message}};
        if (!module.empty()) result["locations"] = location(module, region);
        result["properties"] = std::move(properties);
        results.push_back(std::move(result));
    };

    const Record& findings = rec::member(report, "findings");
    if (findings.is_array()) {
        for (const auto& finding : findings) {
            const std::string level = level_of(finding);
            if (level.empty()) continue;
            std::string rule = text(finding, "diagnostic_code");
            // A finding without a code falls back by type. "FINDING" has no row in kFindingRules.
            if (rule.empty())
                rule = text(finding, "type") == "dependency" ? kDependencyRule : "FINDING";
            Record region;
            const Record& lines = rec::member(finding, "extension_method_lines");
            // Both ends must be valid lines; otherwise the region stays null and the method's file
            // alone is located.
            if (lines.is_array() && lines.size() == 2 && positive_int(lines[0]) &&
                positive_int(lines[1]))
                region = line_region(lines[0].get<long long>(), lines[1].get<long long>());
            Record properties = Record::object();
            properties["severity"] = text(finding, "severity");
            properties["type"] = text(finding, "type");
            // Copied as they are, keeping their JSON type, and skipped when null, so the
            // properties hold no null entries for them.
            for (const char* key : {"extension_method", "target_method", "object", "method"})
                if (!rec::member(finding, key).is_null())
                    properties[key] = rec::member(finding, key);
            add_result(rule, level, finding_message(finding), text(finding, "extension_module"),
                       region, std::move(properties));
        }
    }

    const Record& calls = rec::member(report, "call_findings");
    if (calls.is_array()) {
        for (const auto& call : calls) {
            const std::string level = level_of(call);
            if (level.empty()) continue;
            Record region;
            if (positive_int(rec::member(call, "line"))) {
                const long long line = rec::member(call, "line").get<long long>();
                region = line_region(line, line);
            }
            Record properties = Record::object();
            properties["severity"] = text(call, "severity");
            properties["type"] = "call";
            properties["object"] = text(call, "object");
            properties["method"] = text(call, "method");
            std::string message = text(call, "message");
            // The advice depends on the code alone and is added after a space when there is one
            // for it.
            const std::string action = call_action_text(text(call, "code"));
            if (!action.empty()) message += " " + action;
            add_result(text(call, "code"), level, message, text(call, "extension_module"), region,
                       std::move(properties));
        }
    }

    for (const auto& finding : rec::list(report, "load_findings")) {
        const std::string level = level_of(finding);
        if (level.empty()) continue;
        Record region;
        if (positive_int(rec::member(finding, "extension_line"))) {
            const long long line = rec::member(finding, "extension_line").get<long long>();
            region = line_region(line, line);
        }
        Record properties = Record::object();
        properties["severity"] = text(finding, "severity");
        properties["type"] = "load";
        properties["object"] = text(finding, "object");
        properties["part"] = text(finding, "part");
        // Lets a reader of the log tell findings that existed before the update from new ones.
        properties["already_before"] = rec::is_true(finding, "already_before");
        add_result(text(finding, "code"), level,
                   text(finding, "message") + " " + text(finding, "action"),
                   text(finding, "extension_file"), region, std::move(properties));
    }

    Record driver = Record::object();
    driver["name"] = "Korvane";
    driver["version"] = kVersion;
    // Has to stay after the three loops, since each add_result call can extend the rules.
    driver["rules"] = rules.list();

    Record run = Record::object();
    run["tool"] = Record{{"driver", std::move(driver)}};
    const std::string root = text(rec::member(report, "inputs"), "extension");
    // Without a known root the base id stays unbound: the results still name it, and the reader of
    // the log has to supply the folder.
    if (!root.empty()) {
        Record base = Record::object();
        base[kBaseId] = Record{{"uri", folder_file_uri(root)}};
        run["originalUriBaseIds"] = std::move(base);
    }
    // Still an empty array, not null, when nothing was reported.
    run["results"] = std::move(results);

    Record log = Record::object();
    log["$schema"] = "https://json.schemastore.org/sarif-2.1.0.json";
    log["version"] = "2.1.0";
    log["runs"] = Record::array({std::move(run)});
    return log;
}

}  // namespace korvane
