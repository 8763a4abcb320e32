/*
 * Builds the record of one load finding from a rule and the facts of a mismatch. make_load_finding
 * passes the rule's three texts through fill_placeholders, which puts values of `details` in place
 * of the placeholders, and then stores `details` itself in the record. The three XML texts start
 * empty, for the caller to fill in where it has them.
 */
#include "engine/audit/load_finding.hpp"

#include <utility>

namespace korvane {
namespace {

// Replaces every {key} whose key names a string or number of `details`;
// other braces stay as they are.
std::string fill_placeholders(std::string_view text, const Record& details) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t open = text.find('{', pos);
        if (open == std::string_view::npos) break;
        const std::size_t close = text.find('}', open + 1);
        if (close == std::string_view::npos) break;
        out.append(text.substr(pos, open - pos));
        const std::string key(text.substr(open + 1, close - open - 1));
        // A `details` that is not an object has no keys, so each placeholder then stays in the
        // text as written.
        const auto found = details.is_object() ? details.find(key) : details.end();
        if (found != details.end() && found->is_string()) {
            out += found->get<std::string>();
        } else if (found != details.end() && found->is_number()) {
            out += found->dump();
        } else {
            out.append(text.substr(open, close - open + 1));
        }
        // The search goes on after the closing brace of the source text, so braces inside an
        // inserted value are never expanded.
        pos = close + 1;
    }
    out.append(text.substr(pos));
    return out;
}

}  // namespace

Record make_load_finding(const LoadRule& rule, std::string object, std::string part,
                         std::string extension_file, long long extension_line, Record details,
                         bool already_before) {
    Record finding = Record::object();
    finding["code"] = std::string(rule.code);
    finding["severity"] = already_before ? std::string("INFO") : std::string(rule.severity);
    finding["object"] = std::move(object);
    finding["part"] = std::move(part);
    finding["extension_file"] = std::move(extension_file);
    finding["extension_line"] = extension_line;
    // The texts are filled before `details` is moved into the record below; after the move their
    // placeholders would find no values.
    finding["message"] = fill_placeholders(rule.what, details);
    finding["why"] = fill_placeholders(rule.why, details);
    finding["action"] = fill_placeholders(rule.action, details);
    finding["already_before"] = already_before;
    finding["details"] = details.is_object() ? std::move(details) : Record::object();
    finding["old_xml_text"] = "";
    finding["new_xml_text"] = "";
    finding["extension_xml_text"] = "";
    return finding;
}

}  // namespace korvane
