/*
 * Checks how loosely typed JSON values are read as definite C++ types. whole_number is run over a
 * table of values parsed from text, then over floats that JSON text cannot express. The rec
 * readers are run on one record holding a member of each JSON kind, then on records that are not
 * objects. Throughout, a missing member or one of the wrong kind gives the fallback or an empty
 * result instead of an error.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "engine/core/json_io.hpp"
#include "engine/core/record_fields.hpp"

namespace korvane {
namespace {

// JSON text -> the whole number read from it (nothing: not a whole number).
// Parsed from text so that every kind of JSON number the parser makes is met.
struct WholeCase {
    // JSON source, not a plain value: "\"-15\"" is the JSON string -15, while "-7" is a number.
    const char* json;
    std::optional<long long> expected;
};

TEST(WholeNumber, EveryKindOfJsonValue) {
    // Floats are cut toward zero, so -2.9 gives -2, and are refused outside the long long range:
    // 9.2e18 fits below roughly 9.223e18, 9.3e18 does not. Strings are stricter: the number 1.5
    // gives 1, the string "1.5" gives nothing. The minimum is written as a subtraction because
    // 9223372036854775808 does not fit long long before the minus applies.
    const WholeCase cases[] = {
        {"7", 7},
        {"-7", -7},
        {"0", 0},
        {"9223372036854775807", 9223372036854775807LL},
        {"-9223372036854775808", -9223372036854775807LL - 1},
        {"9223372036854775808", std::nullopt},   // unsigned, one above the range
        {"18446744073709551615", std::nullopt},  // largest unsigned
        {"99999999999999999999", std::nullopt},  // beyond unsigned: a float
        {"-99999999999999999999", std::nullopt},
        {"1e300", std::nullopt},
        {"-1e300", std::nullopt},
        {"1e18", 1000000000000000000LL},
        {"9.2e18", 9200000000000000000LL},
        {"9.3e18", std::nullopt},
        {"-9.3e18", std::nullopt},
        {"1.5", 1},
        {"-2.9", -2},
        {"-0.5", 0},
        {"\" +15 \"", 15},
        {"\"-15\"", -15},
        {"\"9223372036854775807\"", 9223372036854775807LL},
        {"\"-9223372036854775808\"", -9223372036854775807LL - 1},
        {"\"9223372036854775808\"", std::nullopt},
        {"\"-9223372036854775809\"", std::nullopt},
        {"\"99999999999999999999999\"", std::nullopt},
        {"\"1.5\"", std::nullopt},
        {"\"1e3\"", std::nullopt},
        {"\"+\"", std::nullopt},
        {"\"\"", std::nullopt},
        {"\"12a\"", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
        {"[1]", std::nullopt},
        {"{\"a\": 1}", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(whole_number(parse_json(c.json)), c.expected);
    }
}

TEST(WholeNumber, NonFiniteFloatsAreNotWholeNumbers) {
    // Built directly, since JSON has no spelling for these. NaN compares false with every bound,
    // so a test for too small or too large would not catch it.
    EXPECT_EQ(whole_number(Record(std::numeric_limits<double>::infinity())), std::nullopt);
    EXPECT_EQ(whole_number(Record(-std::numeric_limits<double>::infinity())), std::nullopt);
    EXPECT_EQ(whole_number(Record(std::numeric_limits<double>::quiet_NaN())), std::nullopt);
}

TEST(RecordFields, TypedReadersOfAnyRecord) {
    const Record r = parse_json(
        R"({"s": "text", "n": 12, "f": 2.5, "b": true, "l": [1, 2], "o": {"k": "v"}, "z": null})");
    EXPECT_EQ(rec::text(r, "s"), "text");
    // A number is not converted to text; the wrong kind reads like a missing member.
    EXPECT_EQ(rec::text(r, "n"), "");
    EXPECT_EQ(rec::text(r, "missing", "dflt"), "dflt");
    EXPECT_EQ(rec::optional_text(r, "z"), std::nullopt);
    EXPECT_EQ(rec::integer(r, "n"), 12);
    EXPECT_EQ(rec::integer(r, "f"), 2);
    // A boolean is not taken as 0 or 1.
    EXPECT_EQ(rec::integer(r, "b"), std::nullopt);
    EXPECT_EQ(rec::integer(r, "missing", -1), -1);
    EXPECT_EQ(rec::boolean(r, "b"), true);
    EXPECT_EQ(rec::boolean(r, "n"), std::nullopt);
    EXPECT_TRUE(rec::is_true(r, "b"));
    EXPECT_FALSE(rec::is_true(r, "s"));
    EXPECT_EQ(rec::list(r, "l").size(), 2u);
    EXPECT_TRUE(rec::list(r, "o").is_array());
    EXPECT_TRUE(rec::list(r, "o").empty());
    EXPECT_EQ(rec::text(rec::object(r, "o"), "k"), "v");
    EXPECT_TRUE(rec::object(r, "l").is_object());
    EXPECT_TRUE(rec::member(r, "missing").is_null());
    // find tells an absent member from one holding null, which member cannot.
    EXPECT_EQ(rec::find(r, "missing"), nullptr);
    EXPECT_EQ(rec::member_or(r, "missing", Record::object()), Record::object());
    // A present member wins whatever its kind: 12 is returned although the fallback is an object.
    EXPECT_EQ(rec::member_or(r, "n", Record::object()), Record(12));

    // Records that are not objects read as having no members at all.
    for (const Record& other : {Record(nullptr), Record("text"), Record(3), parse_json("[1]")}) {
        EXPECT_EQ(rec::find(other, "s"), nullptr);
        EXPECT_EQ(rec::text(other, "s", "d"), "d");
        EXPECT_EQ(rec::integer(other, "n"), std::nullopt);
        EXPECT_FALSE(rec::is_true(other, "b"));
        EXPECT_TRUE(rec::list(other, "l").empty());
        EXPECT_TRUE(rec::object(other, "o").empty());
    }
}

}  // namespace
}  // namespace korvane
