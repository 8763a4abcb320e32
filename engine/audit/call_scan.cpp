/*
 * Finds calls written as Name.Method( or Collection.Name.Method( in BSL text and builds the keys
 * that let such calls be matched with module files. The scanner looks back from each opening
 * parenthesis for the name and counts forward from it for the arguments. object_key starts from a
 * folder and a name, layout_key from a module path, and both end in the same form, so their
 * results can be compared. A further function blanks comments and literals while every byte of
 * code keeps its offset.
 */
#include "engine/audit/call_scan.hpp"

#include <string>
#include <utility>

#include "engine/bsl/reader.hpp"
#include "engine/core/text.hpp"

namespace korvane {

namespace {

// ---------------------------------------------------------------- calls

bool is_identifier_token(const BslToken& t) {
    return t.kind == BslTokenKind::Identifier;
}

// Argument positions of the list that opens at tokens[open]: commas at the
// outer level plus one, 0 for an empty list; none when the list never closes.
std::optional<int> count_arguments(const std::vector<BslToken>& tokens, std::size_t open) {
    // Parentheses and square brackets share one depth, so commas inside either are passed over:
    // (a, b[1, 2]) has one outer comma and gives 2.
    int depth = 0;
    int commas = 0;
    bool content = false;
    for (std::size_t i = open + 1; i < tokens.size(); ++i) {
        const BslToken& t = tokens[i];
        if (t.kind == BslTokenKind::Comment) continue;
        if (t.is_operator("(") || t.is_operator("[")) {
            ++depth;
            content = true;
        } else if (t.is_operator(")") || t.is_operator("]")) {
            // content tells an empty list from a single argument, as both have no commas: () gives
            // 0, (a) gives 1. Omitted arguments count, so (,) gives 2.
            if (depth == 0) return (commas == 0 && !content) ? 0 : commas + 1;
            --depth;
        } else if (t.is_operator(",") && depth == 0) {
            ++commas;
        } else {
            content = true;
        }
    }
    return std::nullopt;
}

// folder is the spelling used in paths and keys; russian and english are the words that
// collection_folder accepts from code.
struct CollectionName {
    const char* folder;
    const char* russian;
    const char* english;
};

// Collections of a Designer dump whose objects have manager modules.
constexpr CollectionName kCollections[] = {
    {"Catalogs", "Справочники", "Catalogs"},
    {"Documents", "Документы", "Documents"},
    {"InformationRegisters", "РегистрыСведений", "InformationRegisters"},
    {"AccumulationRegisters", "РегистрыНакопления", "AccumulationRegisters"},
    {"AccountingRegisters", "РегистрыБухгалтерии", "AccountingRegisters"},
    {"CalculationRegisters", "РегистрыРасчета", "CalculationRegisters"},
    {"Enums", "Перечисления", "Enums"},
    {"Reports", "Отчеты", "Reports"},
    {"DataProcessors", "Обработки", "DataProcessors"},
    {"ChartsOfCharacteristicTypes", "ПланыВидовХарактеристик", "ChartsOfCharacteristicTypes"},
    {"ChartsOfAccounts", "ПланыСчетов", "ChartsOfAccounts"},
    {"ChartsOfCalculationTypes", "ПланыВидовРасчета", "ChartsOfCalculationTypes"},
    {"BusinessProcesses", "БизнесПроцессы", "BusinessProcesses"},
    {"Tasks", "Задачи", "Tasks"},
    {"ExchangePlans", "ПланыОбмена", "ExchangePlans"},
    {"DocumentJournals", "ЖурналыДокументов", "DocumentJournals"},
    {"Constants", "Константы", "Constants"},
};

// ---------------------------------------------------------------- layout

char ascii_lower(char c) {
    // Changes bytes from A to Z alone, so the bytes of Cyrillic letters in UTF-8 pass through
    // untouched.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

bool ascii_iends_with(std::string_view s, std::string_view suffix) {
    // The length is compared first, since the unsigned subtraction would wrap for a text shorter
    // than the suffix.
    return s.size() >= suffix.size() && ascii_iequals(s.substr(s.size() - suffix.size()), suffix);
}

// ё (D1 91) read as е (D0 B5).
std::string fold_yo(std::string_view text) {
    std::string out(text);
    // Both letters take two bytes, so the length stays the same. The bound i + 1 keeps the second
    // byte inside the text and also covers an empty one.
    for (std::size_t i = 0; i + 1 < out.size(); ++i) {
        if (static_cast<unsigned char>(out[i]) == 0xD1 &&
            static_cast<unsigned char>(out[i + 1]) == 0x91) {
            out[i] = static_cast<char>(0xD0);
            out[i + 1] = static_cast<char>(0xB5);
        }
    }
    return out;
}

// The folder part of an object key: the folder lower-cased and a zero byte.
std::string folder_key_part(std::string_view folder) {
    std::string key;
    for (char c : folder)
        key.push_back(ascii_lower(c));
    // The zero byte marks where the folder ends; without it, folder "ab" with name "c" and folder
    // "a" with name "bc" would give the same key.
    key.push_back('\0');
    return key;
}

}  // namespace

std::string object_key(std::string_view folder, std::string_view name) {
    return folder_key_part(folder) + identifier_key(name);
}

// Returns an empty string for a path that is neither a common module nor a manager module of a
// known collection. For catalogs/товары/ext/managermodule.bsl the suffix is cut, товары becomes
// the name and catalogs the folder.
std::string layout_key(std::string_view s) {
    constexpr std::string_view kModule = "/ext/module.bsl";
    constexpr std::string_view kManager = "/ext/managermodule.bsl";
    bool common = false;
    // The suffix includes the slash before the file name, so ManagerModule.bsl does not pass for
    // Module.bsl.
    if (ascii_iends_with(s, kModule)) {
        common = true;
        s.remove_suffix(kModule.size());
    } else if (ascii_iends_with(s, kManager)) {
        s.remove_suffix(kManager.size());
    } else {
        return {};
    }
    const std::size_t name_slash = s.rfind('/');
    // A name needs a folder before it; a path with no slash left, or just a leading one, has none.
    if (name_slash == std::string_view::npos || name_slash == 0) return {};
    std::string_view name = s.substr(name_slash + 1);
    std::string_view rest = s.substr(0, name_slash);
    const std::size_t folder_slash = rest.rfind('/');
    // Takes the last folder alone, so leading folders do not matter: src/catalogs gives catalogs.
    std::string_view folder =
        folder_slash == std::string_view::npos ? rest : rest.substr(folder_slash + 1);
    if (common) {
        if (!ascii_iequals(folder, kCommonModules)) return {};
    } else {
        bool known = false;
        for (const auto& c : kCollections)
            known = known || ascii_iequals(folder, c.folder);
        if (!known) return {};
    }
    // Keys of indexes and module maps are lower-cased already; only ё is read as е.
    return folder_key_part(folder) + fold_yo(name);
}

std::string identifier_key(std::string_view name) {
    // Lower-casing comes first because fold_yo knows the bytes of the small ё alone; a capital one
    // would stay as it is.
    return fold_yo(to_lower(name));
}

// Accepts either language in any letter case: both Справочники and catalogs give Catalogs. An
// unknown word gives an empty string, which find_typical_calls takes as a reason to drop the call.
std::string collection_folder(std::string_view word) {
    const std::string key = identifier_key(word);
    for (const auto& c : kCollections) {
        if (key == identifier_key(c.russian) || key == identifier_key(c.english)) return c.folder;
    }
    return {};
}

std::string mask_bsl_code(std::string_view text) {
    // Each blanked byte becomes one space, so a Cyrillic letter leaves two and offsets into the
    // original text stay valid.
    std::string out(text);
    auto blank = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i)
            out[i] = ' ';
    };
    for (const BslToken& t : bsl_tokens(text)) {
        const std::size_t end = t.offset + t.text.size();
        if (t.kind == BslTokenKind::Comment) {
            blank(t.offset, end);
        } else if (t.kind == BslTokenKind::String || t.kind == BslTokenKind::Date) {
            // The quotes stay: the opening one of the first line, the closing one.
            const bool opens = t.text.front() != '|';
            // For a closed literal of 5 bytes at offset 10, bytes 11 to 13 are blanked and the
            // quotes at 10 and 14 remain. A continuation line loses its leading bar as well, and
            // an unclosed literal is blanked to its end.
            blank(t.offset + (opens ? 1 : 0), t.closed ? end - 1 : end);
        }
    }
    return out;
}

std::vector<TypicalCall> find_typical_calls(std::string_view text) {
    return find_typical_calls(bsl_code_tokens(text));
}

// The tokens should come without comments: the look-back takes direct neighbours, so a comment
// between a name and its dot would hide the call. Names are not resolved, so a method called on a
// variable is returned as well.
std::vector<TypicalCall> find_typical_calls(const std::vector<BslToken>& tokens) {
    std::vector<TypicalCall> calls;
    auto at = [&](std::size_t open, std::size_t back) -> const BslToken* {
        // Near the start of the list there may be fewer tokens than asked for; the comparison
        // avoids an unsigned wrap and gives null instead.
        return open >= back ? &tokens[open - back] : nullptr;
    };
    for (std::size_t open = 0; open < tokens.size(); ++open) {
        if (!tokens[open].is_operator("(")) continue;
        const BslToken* method = at(open, 1);
        const BslToken* dot = at(open, 2);
        const BslToken* name = at(open, 3);
        if (!method || !is_identifier_token(*method) || !dot || !dot->is_operator(".") || !name ||
            !is_identifier_token(*name))
            continue;
        TypicalCall call;
        call.name = std::string(name->text);
        call.method = std::string(method->text);
        const BslToken* before_name = at(open, 4);
        if (before_name && before_name->is_operator(".")) {
            // Collection.Name.Method( and nothing before the collection.
            const BslToken* collection = at(open, 5);
            if (!collection || !is_identifier_token(*collection)) continue;
            const BslToken* before = at(open, 6);
            // A longer chain is dropped whole: in А.Справочники.Товары.Найти( the dot before
            // Справочники shows that it is a member of something else.
            if (before && before->is_operator(".")) continue;
            call.collection = collection_folder(collection->text);
            if (call.collection.empty()) continue;
            call.manager = true;
            call.object = std::string(collection->text) + "." + call.name;
            call.offset = collection->offset;
            call.line = collection->line;
        } else {
            call.object = call.name;
            call.offset = name->offset;
            call.line = name->line;
        }
        // An unclosed list leaves the count empty but keeps the call. The loop then goes on inside
        // the arguments, so A.B(C.D()) gives two calls, the outer one first.
        call.arguments = count_arguments(tokens, open);
        calls.push_back(std::move(call));
    }
    return calls;
}

}  // namespace korvane
