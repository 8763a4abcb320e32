/*
 * Joins the first lines of a method's text into a one-line declaration and reads the kind, name,
 * parameters, export word and async mark from it. header_text feeds both method_signature and
 * parameter_arity, which match the joined line against the same expression and cut its parameter
 * list with split_params. compare_signatures builds two such records and compares them. A header
 * that the expression does not match still gives a record, with empty parameter lists, but no
 * arity.
 */
#include "engine/bsl/signatures.hpp"

#include <algorithm>
#include <unordered_set>

#include "engine/bsl/continue_call.hpp"
#include "engine/bsl/reader.hpp"
#include "engine/core/text.hpp"

namespace korvane {

namespace {

// Groups: 1 the kind, 2 the name, 3 the parameter text, 4 the export word. The pattern spans the
// whole line, so group 3 runs to the last ")" and only Экспорт may follow it.
const Regex& signature_re() {
    static const Regex re("^\\s*(?:(?:Асинх|Async)\\s+)?(Процедура|Функция)\\s+(" +
                              std::string(kBslIdentifierPattern) +
                              ")\\s*\\((.*)\\)\\s*(Экспорт)?\\s*$",
                          Regex::IgnoreCase);
    return re;
}

const Regex& export_word_re() {
    static const Regex re("\\bЭкспорт\\b", Regex::IgnoreCase);
    return re;
}

// "Знач Имя = 1" gives "Имя". Знач is skipped only when a name follows it, so a parameter that is
// itself called Знач keeps its name.
const Regex& param_name_re() {
    static const Regex re("^(?:Знач\\s+)?(" + std::string(kBslIdentifierPattern) + ")",
                          Regex::IgnoreCase);
    return re;
}

// The first `count` lines of a text (with their line breaks).
std::string_view first_lines(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t n = 0; n < count && pos < text.size(); ++n) {
        const std::size_t br = text.find_first_of("\r\n", pos);
        if (br == std::string_view::npos) return text;
        // CR LF is stepped over as one break. compare() clamps its length at the end of the text,
        // so a final lone CR counts as one character.
        pos = br + (text.compare(br, 2, "\r\n") == 0 ? 2 : 1);
    }
    return text.substr(0, pos);
}

}  // namespace

std::string header_text(const BslMethod* method) {
    if (!method) return "";
    // Comments are no part of a declaration.
    std::vector<std::string> lines =
        split_lines(without_bsl_comments(first_lines(method->text, 20)));
    std::vector<std::string> pieces;
    int balance = 0;
    bool seen_open = false;
    for (std::size_t i = 0; i < lines.size() && i < 20; ++i) {
        const std::string& line = lines[i];
        pieces.emplace_back(trim(line));
        int opens = static_cast<int>(std::count(line.begin(), line.end(), '('));
        int closes = static_cast<int>(std::count(line.begin(), line.end(), ')'));
        balance += opens - closes;
        if (opens > 0) seen_open = true;
        // Stops at the line where the parentheses balance: "Процедура А(Б," leaves 1, "В) Экспорт"
        // brings it to 0. Without seen_open, a blank line before the header, with balance 0, would
        // end the loop at once.
        if (seen_open && balance <= 0) break;
    }
    std::string joined;
    for (const auto& p : pieces) {
        if (p.empty()) continue;
        if (!joined.empty()) joined.push_back(' ');
        joined += p;
    }
    return std::string(trim(joined));
}

// Splits at commas outside brackets. The reader makes a string or date literal a token of its own,
// so a comma inside one does not split: А, Б = "x,y" gives two parameters. Blank pieces are
// dropped, so an empty text gives an empty list.
std::vector<std::string> split_params(std::string_view raw) {
    std::vector<std::string> out;
    auto add = [&](std::size_t from, std::size_t to) {
        const std::string_view param = trim(raw.substr(from, to - from));
        if (!param.empty()) out.emplace_back(param);
    };
    int depth = 0;
    std::size_t from = 0;
    for (const BslToken& t : bsl_tokens(raw)) {
        if (t.kind != BslTokenKind::Operator || t.text.size() != 1) continue;
        const char c = t.text.front();
        if (c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if (c == ')' || c == ']' || c == '}') {
            // An unmatched closing bracket leaves the depth at 0, so later commas still split.
            depth = std::max(0, depth - 1);
        } else if (c == ',' && depth == 0) {
            add(from, t.offset);
            from = t.offset + 1;
        }
    }
    add(from, raw.size());
    return out;
}

Record method_signature(const BslMethod* method) {
    Record sig = Record::object();
    if (!method) {
        sig["kind"] = nullptr;
        sig["name"] = nullptr;
        sig["params"] = Record::array();
        sig["param_names"] = Record::array();
        sig["export"] = false;
        sig["raw"] = "";
        sig["async"] = false;
        return sig;
    }
    std::string header = header_text(method);
    // Asynchronous when the header says so (a method record built by hand may
    // not carry the flag).
    const auto read = read_method_header(header);
    const bool async = method->async || (read && read->async);
    auto m = signature_re().match(header);
    if (!m) {
        // Without a match, kind and name come from the method record, and the export word is
        // looked for anywhere in the header.
        sig["kind"] = method->kind;
        sig["name"] = method->name;
        sig["params"] = Record::array();
        sig["param_names"] = Record::array();
        sig["export"] = export_word_re().test(header);
        sig["raw"] = header;
        sig["async"] = async;
        return sig;
    }
    std::vector<std::string> params = split_params(m->group(3));
    Record names = Record::array();
    for (const auto& p : params) {
        auto nm = param_name_re().match(p);
        // A parameter with no recognisable name goes in whole, which keeps param_names parallel to
        // params.
        names.push_back(nm ? nm->str(1) : p);
    }
    sig["kind"] = m->str(1);
    sig["name"] = m->str(2);
    sig["params"] = params;
    sig["param_names"] = std::move(names);
    sig["export"] = m->matched(4);
    sig["raw"] = header;
    sig["async"] = async;
    return sig;
}

// Names are compared in lower case. The added and removed lists ignore order, but "changed" does
// not: (А, Б) to (Б, А) adds and removes nothing and is still a change.
Record compare_signatures(const BslMethod* old_method, const BslMethod* new_method) {
    Record before = method_signature(old_method);
    Record after = method_signature(new_method);
    auto lowered = [](const Record& names) {
        std::vector<std::string> out;
        for (const auto& n : names)
            out.push_back(to_lower(n.get<std::string>()));
        return out;
    };
    std::vector<std::string> before_names = lowered(before["param_names"]);
    std::vector<std::string> after_names = lowered(after["param_names"]);
    std::unordered_set<std::string> before_set(before_names.begin(), before_names.end());
    std::unordered_set<std::string> after_set(after_names.begin(), after_names.end());

    Record added = Record::array();
    for (std::size_t i = 0; i < after_names.size(); ++i)
        if (!before_set.count(after_names[i])) added.push_back(after["param_names"][i]);
    Record removed = Record::array();
    for (std::size_t i = 0; i < before_names.size(); ++i)
        if (!after_set.count(before_names[i])) removed.push_back(before["param_names"][i]);

    // An absent method has a null kind, which becomes "" and so differs from the kind of a present
    // one.
    auto kind_of = [](const Record& sig) {
        return sig["kind"].is_string() ? to_lower(sig["kind"].get<std::string>()) : std::string();
    };
    // The token comparison of the raw headers catches what the names do not show, such as a
    // default going from 1 to 2 or an added Знач.
    bool changed =
        kind_of(before) != kind_of(after) || before_names != after_names ||
        before["export"] != after["export"] || before["async"] != after["async"] ||
        !same_bsl_code(before["raw"].get<std::string>(), after["raw"].get<std::string>());

    Record cmp = Record::object();
    cmp["changed"] = changed;
    cmp["before"] = std::move(before);
    cmp["after"] = std::move(after);
    cmp["added_params"] = std::move(added);
    cmp["removed_params"] = std::move(removed);
    return cmp;
}

// "А, Знач Б = 1" gives total 2 and required 1.
std::optional<ParameterArity> parameter_arity(const BslMethod* method) {
    if (!method) return std::nullopt;
    // The match refers into the header text, which must outlive it.
    const std::string header = header_text(method);
    auto m = signature_re().match(header);
    if (!m) return std::nullopt;
    ParameterArity arity;
    for (const auto& param : split_params(m->group(3))) {
        ++arity.total;
        // The name comes first, so any "=" starts the default value.
        if (param.find('=') == std::string::npos) ++arity.required;
    }
    return arity;
}

}  // namespace korvane
