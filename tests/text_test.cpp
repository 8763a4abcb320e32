/*
 * Pins the exact results of the engine's text, number, JSON, file, hash and regex helpers, mostly
 * as tables of input and expected output. The tests share no state and can run in any order; one
 * works in a temporary folder of its own and one starts threads. Characters that are invisible or
 * malformed are written as byte escapes, so that an expected value can be checked byte by byte.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "engine/core/hash.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/plural.hpp"
#include "engine/core/regex.hpp"
#include "engine/core/text.hpp"
#include "tests/test_support.hpp"

namespace korvane {
namespace {

// Lower-casing and folding differ on purpose. Lower-casing looks at the position of a sigma, so
// ΟΔΟΣ ends in ς while ΣΑ begins with σ; folding gives σ in both places and also expands ß to ss.
// Results may change length: İ takes two bytes, its lower-case form i plus U+0307 takes three, so
// callers cannot reuse byte offsets from the original text.
TEST(UnicodeCase, LowerAndFoldFollowFullMappings) {
    struct Case {
        const char* in;
        const char* lower;
        const char* folded;
    };
    const Case cases[] = {
        {"ОбщегоНАЗНАЧЕНИЯ", "общегоназначения", "общегоназначения"},
        {"ЁЛКА Ёж", "ёлка ёж", "ёлка ёж"},
        {"İstanbul", "i\xCC\x87stanbul", "i\xCC\x87stanbul"},
        {"ΟΔΟΣ ΣΑ", "οδος σα", "οδοσ σα"},
        {"Straße", "straße", "strasse"},
        {"MiXeD_123", "mixed_123", "mixed_123"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_lower(c.in), c.lower) << c.in;
        EXPECT_EQ(case_fold(c.in), c.folded) << c.in;
    }
}

TEST(Whitespace, TrimUsesUnicodeWhiteSpaceAndInformationSeparators) {
    // Cuts U+00A0 in front and U+3000 with the separators \x1C and \x1F behind, while the space
    // inside "x y" stays.
    EXPECT_EQ(trim(" \t\xC2\xA0x y\xE3\x80\x80\x1C\x1F\n"), "x y");
    EXPECT_EQ(trim("\xE2\x80\x8B"), "\xE2\x80\x8B");  // zero-width space is not white space
    EXPECT_EQ(rtrim("абв \xE2\x80\xA8"), "абв");
    EXPECT_EQ(ltrim("\xC2\x85z"), "z");
    EXPECT_TRUE(is_blank(" \xE2\x80\x83 "));
    EXPECT_FALSE(is_blank(" . "));
    // A stray continuation byte at the end is not white space and is kept.
    EXPECT_EQ(rtrim("a\x80 "), "a\x80");
}

// The two splitters differ in what they treat as a break and in how they end. split_lf knows only
// LF, keeps a CR as text and yields an empty last piece after a final LF; split_lines takes LF, CR
// LF and a lone CR and yields no such piece.
TEST(LineSplits, LfOnlyAndThreeBreakForms) {
    using V = std::vector<std::string>;
    EXPECT_EQ(split_lf(""), V{""});
    EXPECT_EQ(split_lf("a\n"), (V{"a", ""}));
    EXPECT_EQ(split_lf("a\r\nb"), (V{"a\r", "b"}));
    EXPECT_EQ(split_lines(""), V{});
    EXPECT_EQ(split_lines("a\r\nb\rc\nd\n"), (V{"a", "b", "c", "d"}));
    EXPECT_EQ(split_lines("\n\n"), (V{"", ""}));
    // Vertical tab, form feed and \x1c do not break a line, although trim does remove \x1c.
    EXPECT_EQ(split_lines("a\x0b\x0c\x1c b"), V{"a\x0b\x0c\x1c b"});
    EXPECT_EQ(split_lines_keepends("a\r\nb\rc"), (V{"a\r\n", "b\r", "c"}));
    // CR LF has to be taken as one break before a lone CR is considered. Here the first CR is one
    // break, the CR LF after it the second, and the final LF and CR are two more, which gives two
    // line feeds after each letter.
    EXPECT_EQ(unify_newlines("a\r\r\nb\n\r"), "a\n\nb\n\n");
}

TEST(Utf8, ValidationAndReplacementFollowMaximalSubparts) {
    EXPECT_TRUE(utf8_valid("Привет, мир"));
    EXPECT_FALSE(utf8_valid("\xED\xA0\x80"));  // surrogate
    EXPECT_FALSE(utf8_valid("\xC0\xAF"));      // overlong
    // Would decode to U+110000, one past the last code point U+10FFFF.
    EXPECT_FALSE(utf8_valid("\xF4\x90\x80\x80"));
    EXPECT_EQ(utf8_sanitize("a\xE2\x82z"), "a\xEF\xBF\xBDz");  // one U+FFFD for a cut sequence
    // Neither byte can begin a sequence, so each gets a replacement character of its own.
    EXPECT_EQ(utf8_sanitize("\xFF\xFE"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    // Counts code points, not bytes: this text has five bytes.
    EXPECT_EQ(utf8_length("Ёж!"), 3u);
}

TEST(Utf8, FastValidationAgreesWithTheDecoder) {
    // Random mixes of ASCII runs, Cyrillic, three- and four-byte forms and
    // broken bytes at every offset of the eight-byte ASCII steps.
    const std::vector<std::string> pieces{
        "abcdefgh",         "a",    "Ж",       "ё", "€", "😀", "\x80", "\xC0\xAF", "\xED\xA0\x80",
        "\xF4\x90\x80\x80", "\xD0", "\xE2\x82"};
    // The fixed seed gives the same texts in each run, so a failure can be repeated.
    std::mt19937 rng(5);
    for (int round = 0; round < 20000; ++round) {
        std::string s;
        const int n = static_cast<int>(rng() % 12);
        for (int i = 0; i < n; ++i)
            s += pieces[rng() % pieces.size()];
        // The pieces cannot tell whether the whole is valid, because broken ones may join into a
        // character: \xD0 followed by \x80 is U+0400. The decoder decides instead, as it leaves a
        // text unchanged exactly when nothing in it is broken.
        EXPECT_EQ(utf8_valid(s), utf8_sanitize(s) == s) << s;
    }
}

TEST(Html, EscapesTheFiveCharacters) {
    // The ampersands of the written entities must not be escaped again; handling & after < would
    // turn &lt; into &amp;lt;.
    EXPECT_EQ(html_escape("<a href=\"x\">'&'</a>"),
              "&lt;a href=&quot;x&quot;&gt;&#x27;&amp;&#x27;&lt;/a&gt;");
}

TEST(Numbers, RoundingAndShortestFloatForm) {
    // Compared without a tolerance, so the result must be the very double that the decimal literal
    // gives.
    EXPECT_EQ(round3(0.6666), 0.667);
    EXPECT_EQ(round3(0.0005), 0.001);  // 0.0005 is slightly above the tie in binary
    EXPECT_EQ(round3(0.0625), 0.062);  // exact tie to even
    struct Case {
        double v;
        const char* text;
    };
    // Enough digits to read the same double back, with ".0" on whole numbers. The exponent form is
    // used at 1e-05 and 1e16, while 0.0001 and 1e15 are still written out.
    const Case cases[] = {{0.6666666666666666, "0.6666666666666666"},
                          {1.0, "1.0"},
                          {1e-05, "1e-05"},
                          {0.0001, "0.0001"},
                          {1e16, "1e+16"},
                          {1e15, "1000000000000000.0"},
                          {-2.5, "-2.5"},
                          {0.0, "0.0"},
                          {123456789.125, "123456789.125"},
                          {1.5e-10, "1.5e-10"}};
    for (const auto& c : cases)
        EXPECT_EQ(format_float(c.v), c.text);
}

// For 111 the last two digits are 11, which takes "методов"; for 121 they are 21, so the final 1
// decides and takes "метод".
TEST(Numbers, RussianCountsAgreeWithTheirNouns) {
    struct Case {
        long long n;
        const char* text;
    };
    // The last two digits 11-14 win over the last digit.
    const Case cases[] = {
        {0, "0 методов"},     {1, "1 метод"},       {2, "2 метода"},      {4, "4 метода"},
        {5, "5 методов"},     {11, "11 методов"},   {12, "12 методов"},   {14, "14 методов"},
        {15, "15 методов"},   {20, "20 методов"},   {21, "21 метод"},     {22, "22 метода"},
        {25, "25 методов"},   {100, "100 методов"}, {101, "101 метод"},   {111, "111 методов"},
        {112, "112 методов"}, {121, "121 метод"},   {1004, "1004 метода"}};
    for (const auto& c : cases)
        EXPECT_EQ(count_text(c.n, "метод", "метода", "методов"), c.text) << c.n;
    // A verb agrees by the same rule.
    EXPECT_EQ(plural_form(1, "пройдёт", "пройдут", "пройдут"), "пройдёт");
    EXPECT_EQ(plural_form(11, "пройдёт", "пройдут", "пройдут"), "пройдут");
    EXPECT_EQ(plural_form(31, "пройдёт", "пройдут", "пройдут"), "пройдёт");
}
TEST(Json, WriterFollowsTheFileConventions) {
    Record r = Record::object();
    r["name"] = "Модуль \"A\"\n";
    r["empty_list"] = Record::array();
    r["empty_map"] = Record::object();
    r["ratio"] = 2.0 / 3.0;
    r["whole"] = 1.0;
    r["n"] = 42;
    r["flags"] = {true, nullptr};
    // Only the first of the two is escaped in the output; \x7f is written as it is, as is
    // non-ASCII text.
    r["ctl"] = std::string("\x01\x7f");
    r["name"] = "again";  // a key set again keeps its place
    const char* expected =
        "{\n"
        "  \"name\": \"again\",\n"
        "  \"empty_list\": [],\n"
        "  \"empty_map\": {},\n"
        "  \"ratio\": 0.6666666666666666,\n"
        "  \"whole\": 1.0,\n"
        "  \"n\": 42,\n"
        "  \"flags\": [\n"
        "    true,\n"
        "    null\n"
        "  ],\n"
        "  \"ctl\": \"\\u0001\x7f\"\n"
        "}";
    EXPECT_EQ(dump_json(r), expected);
    // An indent of -1 puts everything on one line but keeps a space after commas and colons.
    EXPECT_EQ(dump_json(Record::parse(R"({"a":[1,{"b":"ё"}]})"), -1), R"({"a": [1, {"b": "ё"}]})");
}

TEST(Json, ReaderAcceptsRawControlCharactersOnlyWhenAsked) {
    // The second value has an escaped quote right before a raw line feed, so the reader must not
    // take that quote for the end of the string.
    std::string text = "{\"a\": \"line1\nline2\tend\", \"b\": \"q\\\"\n\"}";
    EXPECT_THROW(parse_json(text), std::invalid_argument);
    Record r = parse_json(text, true);
    EXPECT_EQ(r["a"], "line1\nline2\tend");
    EXPECT_EQ(r["b"], "q\"\n");
    // The lenient mode relaxes only the rule about control characters; a trailing comma is still
    // refused.
    EXPECT_THROW(parse_json("{\"a\": 1,}", true), std::invalid_argument);
    // Duplicate keys: the last value wins at the first position.
    EXPECT_EQ(dump_json(parse_json(R"({"x":1,"y":2,"x":3})"), -1), R"({"x": 3, "y": 2})");
}

TEST(Files, WholeFileWritesReplaceAndLeaveNoTemporaryFiles) {
    testing::TempDir dir;
    auto p = dir / "out.txt";
    write_text_file(p, "a\nб");
    write_text_file(p, "second\n");
    // Read back as raw bytes, because the writer turns "\n" into the platform's line end.
    EXPECT_EQ(testing::read_file_bytes(p), std::string("second") + std::string(native_line_end()));
    int count = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path())) {
        (void)e;
        ++count;
    }
    // Two writes to one name must leave one entry; a leftover temporary file would raise the
    // count.
    EXPECT_EQ(count, 1);
    try {
        read_file(dir / "нет такого.bsl");
        FAIL();
    } catch (const KorvaneError& e) {
        // The message has to name the file in UTF-8, so a Cyrillic name stays readable.
        EXPECT_NE(std::string(e.what()).find("нет такого.bsl"), std::string::npos);
    }
    // The writer does not create missing parent folders.
    EXPECT_THROW(write_text_file(dir / "missing" / "x.txt", "x"), KorvaneError);
    EXPECT_THROW(read_file(dir.path()), KorvaneError);  // a folder is not a file
}

TEST(Hashing, Sha256AndUuid) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Fixes the version digit 4 and limits the variant digit to 8, 9, a or b, as in a random UUID.
    Regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::string a = uuid4(), b = uuid4();
    EXPECT_TRUE(form.test(a)) << a;
    EXPECT_NE(a, b);
}

TEST(Regex, UnicodeAwareCaselessMatching) {
    Regex word("\\bэкспорт\\b", Regex::IgnoreCase);
    EXPECT_TRUE(word.test("Процедура А() ЭКСПОРТ"));
    // Д counts as a word character, so there is no boundary after "Экспорт".
    EXPECT_FALSE(word.test("ЭкспортДанных"));
    Regex space("^\\s+$");
    EXPECT_TRUE(space.test("\xC2\xA0\xE2\x80\x83"));
    Regex dollar("^a$");
    EXPECT_TRUE(dollar.test("a\n"));  // $ also before a final line feed
    // A full match must consume the line feed too, which the pattern cannot do.
    EXPECT_FALSE(dollar.fullmatch("a\n").has_value());
    Regex lookbehind("(?<=\\.)[А-Яа-я]+", Regex::IgnoreCase);
    auto all = lookbehind.find_all("Модуль.Метод(); Другой.Вызов");
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].str(), "Метод");
    EXPECT_EQ(all[1].str(), "Вызов");
    Regex ml("^x", Regex::Multiline);
    // The x in "yx" is not at the start of its line, hence two matches.
    EXPECT_EQ(ml.find_all("x\nyx\nx").size(), 2u);
    EXPECT_EQ(Regex("\\d+").replace_literal("a1b22c", "#"), "a#b#c");
    EXPECT_THROW(Regex("(unclosed"), std::invalid_argument);
}

TEST(Regex, SharedPatternIsSafeFromSeveralThreads) {
    const Regex re("(Процедура|Функция)\\s+(\\w+)", Regex::IgnoreCase);
    std::vector<std::thread> threads;
    std::atomic<int> found{0};
    // Each thread searches for numbers from its own range: thread 1 uses 10000 to 11999, thread 2
    // uses 20000 to 21999. A capture mixed up between threads would therefore give a wrong name
    // and leave the total below 4 * 2000.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                std::string s = "функция Имя" + std::to_string(t * 10000 + i) + "()";
                auto m = re.search(s);
                if (m && m->str(2) == "Имя" + std::to_string(t * 10000 + i)) ++found;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(found.load(), 8000);
}

}  // namespace
}  // namespace korvane
