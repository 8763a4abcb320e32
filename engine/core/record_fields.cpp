/*
 * Reads whole numbers and typed members out of JSON records. The readers in rec go through find(),
 * which turns a non-object or a missing key into nullptr, and then test the member's type;
 * integers pass on to whole_number(), which also takes floats and digit texts. Readers that return
 * a reference give either the member inside the record or a shared static value, so the record
 * must outlive what they return.
 */
#include "engine/core/record_fields.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include "engine/core/text.hpp"

namespace korvane {

namespace {

constexpr long long kMax = std::numeric_limits<long long>::max();
// 2^63: the first double above the long long range; -2^63 is inside it.
constexpr double kTwoPow63 = 9223372036854775808.0;

}  // namespace

std::optional<long long> whole_number(std::string_view text) {
    std::string_view t = trim(text);
    bool negative = false;
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
        negative = t[0] == '-';
        t.remove_prefix(1);
    }
    // A sign with no digits after it ends here too, not only an empty text.
    if (t.empty()) return std::nullopt;
    // Accumulated as a negative number: its range reaches one further.
    long long value = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        // Tests that value * 10 - digit stays in range before computing it. The division truncates
        // toward zero: for digit 8 the bound is exactly -922337203685477580, so that value passes
        // and yields the minimum; for digit 9 the bound is -922337203685477579 and the same value
        // is refused.
        if (value < (std::numeric_limits<long long>::min() + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative) return value;
    // Only the minimum has no positive counterpart: "9223372036854775808" is refused, while the
    // same digits after a minus sign are read.
    if (value < -kMax) return std::nullopt;
    return -value;
}

std::optional<long long> whole_number(const Record& value) {
    switch (value.type()) {
        case Record::value_t::number_integer:
            return value.get<long long>();
        case Record::value_t::number_unsigned: {
            const auto u = value.get<unsigned long long>();
            if (u > static_cast<unsigned long long>(kMax)) return std::nullopt;
            return static_cast<long long>(u);
        }
        case Record::value_t::number_float: {
            const double d = std::trunc(value.get<double>());
            // Casting a double outside the range is undefined behavior, so the test must come
            // first. NaN and the infinities pass through trunc() unchanged and stop at isfinite().
            if (!std::isfinite(d) || d < -kTwoPow63 || d >= kTwoPow63) return std::nullopt;
            return static_cast<long long>(d);
        }
        case Record::value_t::string:
            return whole_number(std::string_view(value.get_ref<const std::string&>()));
        default:
            return std::nullopt;
    }
}

namespace rec {

const Record* find(const Record& record, std::string_view key) {
    if (!record.is_object()) return nullptr;
    auto it = record.find(key);
    return it == record.end() ? nullptr : &*it;
}

const Record& member(const Record& record, std::string_view key) {
    static const Record null_value;
    const Record* v = find(record, key);
    return v ? *v : null_value;
}

Record member_or(const Record& record, std::string_view key, Record fallback) {
    const Record* v = find(record, key);
    return v ? *v : std::move(fallback);
}

std::string text(const Record& record, std::string_view key, std::string_view fallback) {
    const Record* v = find(record, key);
    return v && v->is_string() ? v->get<std::string>() : std::string(fallback);
}

std::optional<std::string> optional_text(const Record& record, std::string_view key) {
    const Record* v = find(record, key);
    if (v && v->is_string()) return v->get<std::string>();
    return std::nullopt;
}

std::optional<long long> integer(const Record& record, std::string_view key) {
    const Record* v = find(record, key);
    return v ? whole_number(*v) : std::nullopt;
}

long long integer(const Record& record, std::string_view key, long long fallback) {
    return integer(record, key).value_or(fallback);
}

std::optional<bool> boolean(const Record& record, std::string_view key) {
    const Record* v = find(record, key);
    if (v && v->is_boolean()) return v->get<bool>();
    return std::nullopt;
}

bool is_true(const Record& record, std::string_view key) {
    return boolean(record, key).value_or(false);
}

const Record& list(const Record& record, std::string_view key) {
    // Static, so the returned reference stays valid after the call and callers can iterate without
    // a check.
    static const Record empty = Record::array();
    const Record* v = find(record, key);
    return v && v->is_array() ? *v : empty;
}

const Record& object(const Record& record, std::string_view key) {
    static const Record empty = Record::object();
    const Record* v = find(record, key);
    return v && v->is_object() ? *v : empty;
}

}  // namespace rec

}  // namespace korvane
