#pragma once
// Calls into typical modules as they stand in BSL code: masking of comments
// and literals, the calls Module.Method(…) and Collection.Name.Method(…), and
// the keys by which a call and a module path of a dump name the same object.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/bsl/reader.hpp"

namespace korvane {

// The text with every comment and the contents of every string and date
// literal (as engine/bsl/reader reads them) replaced by spaces, byte for byte
// (line breaks and the quotes stay, the "|" of a continued string does not),
// so offsets and line numbers are those of the text.
std::string mask_bsl_code(std::string_view text);

// One call of the form Module.Method(…) or Collection.Name.Method(…).
// Positions are those of the text that was read.
struct TypicalCall {
    bool manager = false;    // Collection.Name.Method(…)
    std::string collection;  // folder of the collection ("Catalogs"); empty for a module
    std::string object;  // "ОбщегоНазначения" or "Справочники.Товары", as written
    std::string name;              // module or object name as written
    std::string method;            // method name as written
    std::size_t offset = 0;        // start of the call
    std::optional<int> arguments;  // argument positions; none when the list does not close
    int line = 0;                  // 1-based line of the start
};

// The candidate calls of a text, in text order; comments and literals never
// hold one. A chain preceded by a full stop (a property of something else) is
// not a candidate.
std::vector<TypicalCall> find_typical_calls(std::string_view text);
// The same over the tokens of a text.
std::vector<TypicalCall> find_typical_calls(const std::vector<BslToken>& tokens);

// The Designer folder of a collection name in Russian or English spelling
// ("Справочники", "Catalogs", "Отчёты"…), letter case ignored; empty when the
// word names no collection that has manager modules.
std::string collection_folder(std::string_view word);

// Identifier comparison form: lower-cased, with ё read as е.
std::string identifier_key(std::string_view name);

// The folder of the common modules in a dump.
inline constexpr const char* kCommonModules = "CommonModules";

// Object key: folder (ASCII, lower-cased), NUL, identifier key of the name.
std::string object_key(std::string_view folder, std::string_view name);

// The object key of a module path in the dump layout
// (…/CommonModules/<Name>/Ext/Module.bsl, …/<Folder>/<Name>/Ext/ManagerModule.bsl),
// or empty. Folder and file names compare without regard to letter case; the
// path must be lower-cased already (a relative-path key).
std::string layout_key(std::string_view s);

// Object key -> key of the module in the map or index; the first entry wins.
template <typename Map>
std::unordered_map<std::string, std::string> layout_of(const Map& map) {
    std::unordered_map<std::string, std::string> out;
    for (const auto& [key, value] : map) {
        std::string object = layout_key(key);
        if (!object.empty()) out.emplace(std::move(object), key);
    }
    return out;
}

}  // namespace korvane
