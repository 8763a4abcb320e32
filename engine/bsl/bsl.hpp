#pragma once
// BSL module texts: reading, the comparison form, digests and the split of a
// module into its procedures and functions.
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/core/regex.hpp"

namespace korvane {

// Line forms, each matched against one line, letter case ignored (the header
// form names its method with the identifier form of engine/bsl/reader.hpp).
extern const char* const kMethodEndPattern;
extern const char* const kAnnotationPattern;
extern const char* const kDirectivePattern;
// The header form: optional Асинх or Async, then Процедура or Функция (group 1),
// the name (group 2) and "(".
const Regex& kMethodStartRe();
const Regex& kMethodEndRe();
const Regex& kAnnotationRe();
const Regex& kDirectiveRe();

// The insert/delete directive words.
inline constexpr const char* kDirectiveInsert = "Вставить";
inline constexpr const char* kDirectiveEndInsert = "КонецВставить";
inline constexpr const char* kDirectiveDelete = "Удалить";
inline constexpr const char* kDirectiveEndDelete = "КонецУдалить";
inline const std::vector<std::string>& directive_words() {
    static const std::vector<std::string> words{kDirectiveInsert, kDirectiveEndInsert,
                                                kDirectiveDelete, kDirectiveEndDelete};
    return words;
}

// The four interception annotation words.
inline const std::vector<std::string>& annotation_words() {
    static const std::vector<std::string> words{"Перед", "После", "Вместо", "ИзменениеИКонтроль"};
    return words;
}

struct BslMethod {
    std::string name;
    std::string kind;
    // The header begins with Асинх (or Async).
    bool async = false;
    int start_line = 0;
    int end_line = 0;
    std::string text;
    std::vector<std::pair<std::string, std::string>> annotations;
    std::vector<std::string> directives;
    // normalize_bsl(text) and its digest, computed when the method is parsed.
    std::string normalized_text;
    std::string hash;

    // Sets text and derives normalized_text and hash from it.
    void set_text(std::string t);
    // The same for a text already known to be valid UTF-8 (or not).
    void set_text(std::string t, bool valid_utf8);
};

// The methods of a module in the order their keys first appeared.
class MethodMap {
  public:
    // Inserts or replaces (a replaced method keeps the earlier position).
    void put(std::string key, BslMethod method);
    const BslMethod* find(std::string_view key) const;
    // Looks up by a name as written (lower-cased first).
    const BslMethod* find_name(std::string_view name) const;
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }
    const std::vector<std::pair<std::string, BslMethod>>& items() const { return items_; }

  private:
    std::vector<std::pair<std::string, BslMethod>> items_;
    std::unordered_map<std::string, std::size_t> index_;
};

struct ModuleInfo {
    std::string rel_path;
    std::string abs_path;
    std::string text;
    MethodMap methods;
    std::string hash;  // sha256_text(normalize_bsl(text))
    // The file held invalid bytes, read as U+FFFD.
    bool read_with_replacement = false;
};

// Decodes a file: UTF-8 (byte-order mark removed), else Windows-1251, else
// UTF-8 with U+FFFD for invalid sequences. A failure to read the file throws
// KorvaneError naming the file.
std::string read_text(const std::filesystem::path& path);
// The same decoding of bytes already read. Bytes that start with the UTF-8
// byte-order mark are UTF-8 whatever follows. `replaced`, when given, is set
// to whether invalid bytes were replaced by U+FFFD.
std::string decode_text(std::string_view bytes, bool* replaced = nullptr);

std::string normalize_bsl(std::string_view text);
std::string sha256_text(std::string_view text);
// The method key: full Unicode lower-casing of the name.
std::string method_key(std::string_view name);

// Whether a line may be a method header, from its first characters only (a
// quick test before kMethodStartRe; true for every header line).
bool may_be_method_header(std::string_view line);
// Whether a line that kMethodStartRe matched begins with Асинх or Async.
bool header_is_async(std::string_view line, const Match& header);

MethodMap parse_methods(std::string_view text);
// The same for a text whose UTF-8 validity is already known.
MethodMap parse_methods(std::string_view text, bool valid_utf8);

// Reads and parses a module file.
ModuleInfo load_module(const std::filesystem::path& abs_path, std::string rel_path);

}  // namespace korvane
