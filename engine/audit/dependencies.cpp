#include "engine/audit/dependencies.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/bsl/reader.hpp"
#include "engine/core/text.hpp"

namespace korvane {

const Regex& kCallRe() {
    static const Regex re("\\b(" + std::string(kBslIdentifierPattern) + ")\\s*\\.\\s*(" +
                              std::string(kBslIdentifierPattern) + ")\\s*\\(",
                          Regex::IgnoreCase);
    return re;
}

namespace {

// An ASCII byte that can be neither part of an identifier nor white space, so
// no call can span it (any byte of a multi-byte character may, to be safe).
bool breaks_call(unsigned char c) {
    if (may_be_identifier_byte(c)) return false;
    return !((c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20));
}

// File name without its last extension ("objectmodule.bsl" -> "objectmodule");
// a name whose only dot leads it is kept whole.
std::string_view file_stem(std::string_view rel_path) {
    const std::size_t slash = rel_path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? rel_path : rel_path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return name;
    return name.substr(0, dot);
}

// Lower-cased file stems of every file of a path index.
std::unordered_set<std::string> known_object_names(const PathIndex& index) {
    std::unordered_set<std::string> names;
    names.reserve(index.size());
    for (const auto& [key, path] : index)
        names.insert(to_lower(file_stem(key)));
    return names;
}

}  // namespace

std::vector<Match> find_calls(std::string_view text) {
    // Every call holds a full stop, and between the call's start and its full
    // stop, and between the full stop and the parenthesis, there is nothing
    // but identifier characters and white space. So for each full stop the
    // expression only needs to run over the window from the last breaking byte
    // before it to the first breaking byte after it; a match found there is the
    // first one at or after the current position. Lookbehind for \b still sees
    // the text before the window start.
    std::vector<Match> calls;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t dot = text.find('.', pos);
        if (dot == std::string_view::npos) break;
        std::size_t begin = dot;
        while (begin > pos && !breaks_call(static_cast<unsigned char>(text[begin - 1])))
            --begin;
        std::size_t end = dot + 1;
        while (end < text.size() && !breaks_call(static_cast<unsigned char>(text[end])))
            ++end;
        if (end == text.size() || text[end] != '(') {
            pos = dot + 1;
            continue;
        }
        std::optional<Match> call = kCallRe().search(text.substr(0, end + 1), begin);
        if (!call) {
            pos = dot + 1;
            continue;
        }
        pos = call->end();
        calls.push_back(std::move(*call));
    }
    return calls;
}

Record analyze_dependencies(const ModuleMap& ext_modules, const PathIndex& old_index,
                            const PathIndex& new_index) {
    const std::unordered_set<std::string> old_names = known_object_names(old_index);
    const std::unordered_set<std::string> new_names = known_object_names(new_index);
    const char* const message =
        "Вызванный модуль/объект присутствовал ДО обновления и не найден ПОСЛЕ обновления.";

    Record findings = Record::array();
    for (const auto& [key, module] : ext_modules) {
        // (object, method) lower-cased, already considered in this module.
        std::unordered_set<std::string> seen;
        for (const Match& call : find_calls(module.text)) {
            std::string object = to_lower(call.group(1));
            // A combination whose object is not gone never yields a finding, so
            // only the others need remembering.
            if (!old_names.count(object) || new_names.count(object)) continue;
            std::string combination = std::move(object);
            combination += '\0';
            combination += to_lower(call.group(2));
            if (!seen.insert(std::move(combination)).second) continue;
            Record finding = Record::object();
            finding["type"] = "dependency";
            finding["severity"] = "HIGH";
            finding["extension_module"] = module.rel_path;
            finding["object"] = call.str(1);
            finding["method"] = call.str(2);
            finding["message"] = message;
            findings.push_back(std::move(finding));
        }
    }
    return findings;
}

}  // namespace korvane
