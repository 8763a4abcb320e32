#include "engine/audit/call_scan.hpp"

#include <string>
#include <utility>

#include "engine/core/text.hpp"

namespace korvane {

namespace {

bool is_ident_byte(unsigned char c) {
    return c >= 0x80 || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           (c >= '0' && c <= '9') || c == '_';
}

bool is_blank_byte(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// ---------------------------------------------------------------- masking

// Masks one comment from `i` to the end of its line; returns the position of
// the line feed (or the end).
std::size_t mask_comment(std::string& out, std::size_t i) {
    while (i < out.size() && out[i] != '\n')
        out[i++] = ' ';
    return i;
}

// ---------------------------------------------------------------- calls

// Reads an identifier that ends right before `end`; returns its start, or
// `end` when there is none (or it begins with a digit).
std::size_t ident_before(std::string_view s, std::size_t end) {
    std::size_t b = end;
    while (b > 0 && is_ident_byte(static_cast<unsigned char>(s[b - 1])))
        --b;
    if (b < end && s[b] >= '0' && s[b] <= '9') return end;
    return b;
}

std::size_t skip_blank_back(std::string_view s, std::size_t pos) {
    while (pos > 0 && is_blank_byte(s[pos - 1]))
        --pos;
    return pos;
}

// Argument positions of the list that opens at `open`: commas at the outer
// level plus one, 0 for an empty list; none when the list never closes.
std::optional<int> count_arguments(std::string_view s, std::size_t open) {
    int depth = 0;
    int commas = 0;
    bool content = false;
    for (std::size_t i = open + 1; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '(' || c == '[') {
            ++depth;
            content = true;
        } else if (c == ')' || c == ']') {
            if (depth == 0) return (commas == 0 && !content) ? 0 : commas + 1;
            --depth;
        } else if (c == ',' && depth == 0) {
            ++commas;
        } else if (!is_blank_byte(c)) {
            content = true;
        }
    }
    return std::nullopt;
}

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
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

bool ascii_iends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && ascii_iequals(s.substr(s.size() - suffix.size()), suffix);
}

// ё (D1 91) read as е (D0 B5).
std::string fold_yo(std::string_view text) {
    std::string out(text);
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
    key.push_back('\0');
    return key;
}

}  // namespace

std::string object_key(std::string_view folder, std::string_view name) {
    return folder_key_part(folder) + identifier_key(name);
}

std::string layout_key(std::string_view s) {
    constexpr std::string_view kModule = "/ext/module.bsl";
    constexpr std::string_view kManager = "/ext/managermodule.bsl";
    bool common = false;
    if (ascii_iends_with(s, kModule)) {
        common = true;
        s.remove_suffix(kModule.size());
    } else if (ascii_iends_with(s, kManager)) {
        s.remove_suffix(kManager.size());
    } else {
        return {};
    }
    const std::size_t name_slash = s.rfind('/');
    if (name_slash == std::string_view::npos || name_slash == 0) return {};
    std::string_view name = s.substr(name_slash + 1);
    std::string_view rest = s.substr(0, name_slash);
    const std::size_t folder_slash = rest.rfind('/');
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
    return fold_yo(to_lower(name));
}

std::string collection_folder(std::string_view word) {
    const std::string key = identifier_key(word);
    for (const auto& c : kCollections) {
        if (key == identifier_key(c.russian) || key == identifier_key(c.english)) return c.folder;
    }
    return {};
}

std::string mask_bsl_code(std::string_view text) {
    std::string out(text);
    std::size_t i = 0;
    const std::size_t n = out.size();
    while (i < n) {
        const char c = out[i];
        if (c == '/' && i + 1 < n && out[i + 1] == '/') {
            i = mask_comment(out, i);
            continue;
        }
        if (c == '\'') {
            ++i;
            while (i < n && out[i] != '\'' && out[i] != '\n')
                out[i++] = ' ';
            if (i < n && out[i] == '\'') ++i;
            continue;
        }
        if (c != '"') {
            ++i;
            continue;
        }
        // A string literal: its contents become spaces, the quotes stay.
        ++i;
        for (;;) {
            if (i >= n) break;
            if (out[i] == '"') {
                if (i + 1 < n && out[i + 1] == '"') {
                    out[i] = out[i + 1] = ' ';
                    i += 2;
                    continue;
                }
                ++i;
                break;
            }
            if (out[i] != '\n') {
                out[i++] = ' ';
                continue;
            }
            // Line end inside the string: it goes on at a line that begins
            // with "|"; comment lines may stand between; anything else ends
            // an unterminated string here.
            bool goes_on = false;
            std::size_t j = i + 1;
            for (;;) {
                while (j < n && (out[j] == ' ' || out[j] == '\t' || out[j] == '\r'))
                    ++j;
                if (j < n && out[j] == '|') {
                    goes_on = true;
                    break;
                }
                if (j + 1 < n && out[j] == '/' && out[j + 1] == '/') {
                    j = mask_comment(out, j);
                    if (j >= n) break;
                    ++j;
                    continue;
                }
                break;
            }
            if (!goes_on) {
                ++i;
                break;
            }
            out[j] = ' ';
            i = j + 1;
        }
    }
    return out;
}

std::vector<TypicalCall> find_typical_calls(std::string_view s) {
    std::vector<TypicalCall> calls;
    for (std::size_t open = s.find('('); open != std::string_view::npos;
         open = s.find('(', open + 1)) {
        const std::size_t method_end = skip_blank_back(s, open);
        const std::size_t method_start = ident_before(s, method_end);
        if (method_start == method_end) continue;
        std::size_t p = skip_blank_back(s, method_start);
        if (p == 0 || s[p - 1] != '.') continue;
        const std::size_t name_end = skip_blank_back(s, p - 1);
        const std::size_t name_start = ident_before(s, name_end);
        if (name_start == name_end) continue;
        p = skip_blank_back(s, name_start);

        TypicalCall call;
        call.name = std::string(s.substr(name_start, name_end - name_start));
        call.method = std::string(s.substr(method_start, method_end - method_start));
        if (p > 0 && s[p - 1] == '.') {
            // Collection.Name.Method( and nothing before the collection.
            const std::size_t coll_end = skip_blank_back(s, p - 1);
            const std::size_t coll_start = ident_before(s, coll_end);
            if (coll_start == coll_end) continue;
            const std::size_t before = skip_blank_back(s, coll_start);
            if (before > 0 && s[before - 1] == '.') continue;
            const std::string_view word = s.substr(coll_start, coll_end - coll_start);
            call.collection = collection_folder(word);
            if (call.collection.empty()) continue;
            call.manager = true;
            call.object = std::string(word) + "." + call.name;
            call.offset = coll_start;
        } else {
            call.object = call.name;
            call.offset = name_start;
        }
        call.arguments = count_arguments(s, open);
        calls.push_back(std::move(call));
    }
    return calls;
}

}  // namespace korvane
