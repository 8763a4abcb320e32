#pragma once
// Typed reading of record members. Every reader accepts any record: a value that
// is not an object, a missing key and a member of another type all read as
// "nothing" (an empty optional or the given default), never as an exception.
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/record.hpp"

namespace korvane {

// The one rule for whole numbers in records and in user text:
// - JSON integers as they are (unsigned ones only up to the largest long long);
// - JSON floats truncated toward zero when finite and inside the long long range;
// - texts of an optional sign and decimal digits, after trimming, when the value
//   fits a long long ("1.5", "1e3" and empty texts are not whole numbers);
// - nothing for anything else (booleans, null, containers).
std::optional<long long> whole_number(const Record& value);
std::optional<long long> whole_number(std::string_view text);
inline std::optional<long long> whole_number(const std::string& text) {
    return whole_number(std::string_view(text));
}
inline std::optional<long long> whole_number(const char* text) {
    return whole_number(std::string_view(text));
}

namespace rec {

// The member, or nullptr when `record` is not an object or has no such key.
const Record* find(const Record& record, std::string_view key);
// The member, or a shared null value.
const Record& member(const Record& record, std::string_view key);
// A copy of the member (of any type), or the fallback.
Record member_or(const Record& record, std::string_view key, Record fallback);

// A string member; other types read as the fallback.
std::string text(const Record& record, std::string_view key, std::string_view fallback = {});
std::optional<std::string> optional_text(const Record& record, std::string_view key);

// A member read by whole_number().
std::optional<long long> integer(const Record& record, std::string_view key);
long long integer(const Record& record, std::string_view key, long long fallback);

// A boolean member; other types read as nothing.
std::optional<bool> boolean(const Record& record, std::string_view key);
// The member is the boolean true.
bool is_true(const Record& record, std::string_view key);

// An array member, or a shared empty array.
const Record& list(const Record& record, std::string_view key);
// An object member, or a shared empty object.
const Record& object(const Record& record, std::string_view key);

}  // namespace rec

}  // namespace korvane
