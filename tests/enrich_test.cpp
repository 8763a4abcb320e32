/*
 * Checks how findings about an extension are enriched with signature changes, likely method and
 * module renames, and a map of XML metadata. The early tests pin the scoring and ordering of
 * single functions on inputs small enough to work out by hand. The pruning tests generate
 * thousands of paths and compare the fast searches with a plain scan of the same index. The later
 * tests write XML dumps into temporary folders, and the last one runs signature_stage on a whole
 * report and checks its keys, messages and counters. Tests build their own indexes, dumps and
 * reports through the small helpers next to them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "engine/audit/enrich.hpp"
#include "engine/bsl/bsl.hpp"
#include "engine/core/difflib.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/text.hpp"
#include "tests/test_support.hpp"

namespace korvane {
namespace {

using testing::TempDir;
using testing::write_file_bytes;
namespace fs = std::filesystem;

// Builds a module record from text alone, without touching the disk: methods are parsed from the
// raw text, while the hash is taken over the normalized text. With no root, abs_path equals
// rel_path.
ModuleInfo module_of(const std::string& rel_path, const std::string& text,
                     const std::string& root = "") {
    ModuleInfo m;
    m.rel_path = rel_path;
    m.abs_path = root.empty() ? rel_path : root + "/" + rel_path;
    m.text = text;
    m.methods = parse_methods(text);
    m.hash = sha256_text(normalize_bsl(text));
    return m;
}

// Expects the text to hold exactly one method and returns it. EXPECT is used because ASSERT macros
// work only in functions returning void, so the line after it runs even when the count is wrong;
// the text is printed to show which input failed.
BslMethod method_of(const std::string& text) {
    MethodMap m = parse_methods(text);
    EXPECT_EQ(m.size(), 1u) << text;
    return m.items().at(0).second;
}

// Wraps body lines in a procedure. The header carries the name, parameters and any export word,
// and body lines must bring their own indentation, since leading whitespace counts in the line
// comparison.
std::string proc(const std::string& header, const std::vector<std::string>& body) {
    std::string text = "Процедура " + header + "\n";
    for (const auto& line : body)
        text += line + "\n";
    return text + "КонецПроцедуры\n";
}

// Returns the keys in the order the record iterates them, so a comparison with a list checks key
// order and the absence of extra keys at once.
std::vector<std::string> keys_of(const Record& record) {
    std::vector<std::string> keys;
    for (const auto& item : record.items())
        keys.push_back(item.key());
    return keys;
}

// Character similarity with the popular-element rule switched off by the last argument. The tests
// use it as the reference value, so it has to measure in the same way as the functions under test.
double ratio(const std::string& a, const std::string& b) {
    return SequenceMatcher::chars(a, b, false).ratio();
}

// --- body lines and similarity ---------------------------------------------

TEST(EnrichSimilarity, BodyLinesAndLineRatio) {
    // Mixes the three line endings: CRLF, a lone CR and LF. The four lines lose the first (header)
    // and the last (closing keyword), which leaves the two in the middle with their indentation
    // intact.
    BslMethod crlf;
    crlf.text = "Процедура П()\r\n  А = 1;\r  Б = 2;\nКонецПроцедуры";
    EXPECT_EQ(method_body_lines(&crlf), (std::vector<std::string>{"  А = 1;", "  Б = 2;"}));

    // A method of two lines has nothing between header and closing keyword, so its body is empty;
    // a null method pointer gives an empty body too.
    BslMethod two_lines;
    two_lines.text = "Процедура П()\nКонецПроцедуры";
    BslMethod one_body = method_of("Процедура П()\n  А = 1;\nКонецПроцедуры");
    BslMethod other_empty = method_of("Функция Ф(Х)\nКонецФункции");
    EXPECT_TRUE(method_body_lines(&two_lines).empty());
    EXPECT_TRUE(method_body_lines(nullptr).empty());

    struct Case {
        const char* what;
        std::vector<std::string> a, b;
        double expected;
    };
    // The ratio is twice the number of matched lines over the total of both sides. Indentation
    // makes the first lines differ, so one match in 2+2 lines gives 2*1/4 = 0.5; two matches in
    // 4+4 give 2*2/8 = 0.5. Two empty bodies count as equal (1.0), but one line against none gives
    // 0.
    const Case cases[] = {
        {"one body line against none", method_body_lines(&one_body), method_body_lines(&two_lines),
         0.0},
        {"two empty bodies", method_body_lines(&two_lines), method_body_lines(&other_empty), 1.0},
        {"indentation counts", {"  А = 1;", "Б = 2;"}, {"А = 1;", "Б = 2;"}, 0.5},
        {"half of the lines shared", {"а", "б", "в", "г"}, {"а", "б", "x", "y"}, 0.5},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(line_similarity(c.a, c.b), c.expected) << c.what;

    // A line repeated in a long text still anchors matches: no popular-line rule.
    const std::vector<std::string> many(250, "Возврат;");
    // One extra line in front shifts everything by one place. All 250 repeated lines still match,
    // so the ratio is 2*250/(250+251) = 500/501.
    std::vector<std::string> shifted{"y"};
    shifted.insert(shifted.end(), many.begin(), many.end());
    EXPECT_DOUBLE_EQ(line_similarity(many, shifted), 500.0 / 501.0);
    // The contrast case: with the popular-element rule on, a line this frequent in a sequence of
    // 200 or more is dropped as an anchor, nothing matches and the ratio falls to 0.
    EXPECT_EQ(SequenceMatcher::lines(many, shifted, true).ratio(), 0.0);
}

// --- method rename candidates ----------------------------------------------

TEST(EnrichMethodCandidates, ScoreThresholdAndFields) {
    const std::vector<std::string> body{"\tЛ1();", "\tЛ2();", "\tЛ3();", "\tЛ4();"};
    const std::vector<std::string> weak{"\tЛ1();", "\tX();", "\tY();"};  // 1 of 4+3 lines
    // The score adds 0.72 of body similarity, 0.18 of name similarity and 0.1 for the parameters.
    // For Абвгд the body is identical and the names share 4 characters of 4+5, so 0.72 + 0.18*8/9
    // + 0.1 = 0.98. Its parameters have other names but the same count, and still earn the full
    // 0.1.
    BslMethod old = method_of(proc("Абвг(А, Б)", body));
    ModuleInfo after = module_of("CommonModules/М/Ext/Module.bsl",
                                 proc("Адеж(А, Б)", weak) +       // 0.72*2/7 + 0.18*0.25 + 0.1
                                     proc("Адежз(А, Б)", weak) +  // name 2/9: just below 0.35
                                     proc("Адеж2(А)", weak) +     // no parameter score
                                     proc("Абвгд(Х, Y) Экспорт", body));

    // Адежз gets 0.206 + 0.04 + 0.1 = 0.346 and is left out, while Адеж gets 0.206 + 0.045 + 0.1 =
    // 0.351 and stays. The best match comes first although it stands last in the module.
    Record got = method_rename_candidates(old, after);
    EXPECT_EQ(
        dump_json(got, -1),
        R"j([{"method": "Абвгд", "confidence": 0.98, "body_similarity": 1.0, "signature": "Процедура Абвгд(Х, Y) Экспорт"}, {"method": "Адеж", "confidence": 0.351, "body_similarity": 0.286, "signature": "Процедура Адеж(А, Б)"}])j");

    // Both candidates pass the threshold here, so the limit alone cuts the list to one. A module
    // without methods yields an empty list.
    EXPECT_EQ(method_rename_candidates(old, after, 1).size(), 1u);
    EXPECT_TRUE(method_rename_candidates(old, module_of("x.bsl", "")).empty());
}

TEST(EnrichMethodCandidates, OrderByRoundedConfidenceKeepsModuleOrder) {
    // The names are 120 characters long so that one or two extra letters change the score by less
    // than the third decimal can show. Short names would give different rounded scores and leave
    // no tie to test.
    std::string name;
    for (int i = 0; i < 120; ++i)
        name += "а";
    // The same letters in upper case. Expecting this method first requires the name comparison to
    // ignore case: the names then match in full and the score is 1.0.
    std::string upper;
    for (int i = 0; i < 120; ++i)
        upper += "А";
    const std::vector<std::string> body{"\tСделать();"};
    BslMethod old = method_of(proc(name + "(П)", body));

    const std::string lower_x = name + "бв";  // raw score below y's, same when rounded
    const std::string higher_y = name + "б";
    // Identical bodies give 0.72 and equal parameter counts 0.1. The names give 240/242 for
    // lower_x and 240/241 for higher_y, so the raw scores are about 0.9985 and 0.9993, and both
    // round to 0.999.
    const double sx = 0.72 + 0.18 * ratio(name, lower_x) + 0.1;
    const double sy = 0.72 + 0.18 * ratio(name, higher_y) + 0.1;
    // Guards the premise of the test: the raw scores must differ and the rounded ones must be
    // equal. Without both, the order checked below would prove nothing about ties.
    ASSERT_LT(sx, sy);
    ASSERT_EQ(round3(sx), round3(sy));

    // lower_x stands before higher_y on purpose. Sorting by the raw score would swap them, whereas
    // sorting by the rounded score sees a tie and keeps the module order. Яяя shares no letter
    // with the old name and scores 0.82, behind the other three, so it is missing from the
    // expected list.
    ModuleInfo after =
        module_of("m.bsl", proc("Яяя(П)", body) + proc(lower_x + "(П)", body) +
                               proc(higher_y + "(П)", body) + proc(upper + "(П)", body));
    std::vector<std::string> order;
    for (const auto& c : method_rename_candidates(old, after)) {
        order.push_back(c["method"].get<std::string>());
    }
    EXPECT_EQ(order, (std::vector<std::string>{upper, lower_x, higher_y}));
}

// --- module rename candidates ----------------------------------------------

TEST(EnrichModuleCandidates, SameFileNameRankedByPathSimilarity) {
    // Keys are lower-case, and ties are broken by the order in which they were put. That is why
    // the entry ending in б is placed before the one ending in а, against the alphabet.
    PathIndex index;
    for (const char* key : {
             "commonmodules/прочее/ext/module.bsl",                          // 0.816
             "catalogs/обменданными/ext/objectmodule.bsl",                   // other file name
             "commonmodules/обменданнымисервер/ext/module.bsl",              // 0.932
             "commonmodules/обменданнымиб/ext/module.bsl",                   // 0.988
             "commonmodules/обменданнымиа/ext/module.bsl",                   // 0.988
             "dataprocessors/обменданными/forms/форма/ext/form/module.bsl",  // 0.62
             "commonmodules/обмендан/ext/module.bsl",                        // 0.949
             "commonmodules/обменданнымиклиент/ext/module.bsl",              // 0.932
             "commonmodules/обменданными/ext/module.bsl.bak",                // other file name
             "ext/module.bsl",                                               // 0.509
         }) {
        index.put(key, std::string("/after/") + key);
    }
    // Given in mixed case, while the expected scores hold for its lower-case form of 41
    // characters. One added letter gives 2*41/(41+42) = 0.988. The bare ext/module.bsl gives
    // 2*14/(41+14) = 0.509, below the 0.55 cut, and is missing even though the limit of 10 leaves
    // room.
    const std::string vanished = "CommonModules/ОбменДанными/Ext/Module.bsl";
    EXPECT_EQ(
        dump_json(module_rename_candidates(vanished, index, 10), -1),
        R"j([{"module": "commonmodules/обменданнымиб/ext/module.bsl", "confidence": 0.988}, )j"
        R"j({"module": "commonmodules/обменданнымиа/ext/module.bsl", "confidence": 0.988}, )j"
        R"j({"module": "commonmodules/обмендан/ext/module.bsl", "confidence": 0.949}, )j"
        R"j({"module": "commonmodules/обменданнымисервер/ext/module.bsl", "confidence": 0.932}, )j"
        R"j({"module": "commonmodules/обменданнымиклиент/ext/module.bsl", "confidence": 0.932}, )j"
        R"j({"module": "commonmodules/прочее/ext/module.bsl", "confidence": 0.816}, )j"
        R"j({"module": "dataprocessors/обменданными/forms/форма/ext/form/module.bsl", "confidence": 0.62}])j");

    // Without an explicit limit five candidates come back. The cut falls after the two entries
    // tied at 0.932, so the fifth is the one that was put later.
    Record top = module_rename_candidates(vanished, index);
    ASSERT_EQ(top.size(), 5u);
    EXPECT_EQ(top[4]["module"], "commonmodules/обменданнымиклиент/ext/module.bsl");
    // No key in the index has this file name, so nothing is compared and the list is empty.
    EXPECT_TRUE(module_rename_candidates("Ext/ManagedApplicationModule.bsl", index).empty());
}

// Random paths around a query: copies with a few edits, unrelated paths, long
// paths (several 64-character words), characters beyond Cyrillic and a few
// byte strings that are not UTF-8.
std::vector<std::string> generated_paths(std::mt19937& rng, const std::string& query,
                                         std::size_t count) {
    // Each entry is one code point but takes from one to four bytes, so lengths in bytes and in
    // characters diverge. Code that mixed up the two would give other ratios here.
    const std::vector<std::string> alphabet{"a", "b", "e", "o", "/", ".", "а", "б", "о",
                                            "е", "ё", "ж", "№", "€", "😀", "x", "m", "1"};
    // Draws an index from 0 to n-1. n must be at least 1, because n-1 would wrap around for zero.
    // The standard fixes the output of mt19937 but not that of the distribution, so the paths may
    // differ between standard libraries; the tests therefore compare with computed results instead
    // of stored ones.
    auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    };
    std::vector<std::string> paths;
    // Edits work on code points, so an insertion or removal cannot split a multi-byte character.
    // The text is encoded again after the last edit.
    const std::vector<char32_t> q = utf8_decode(query);
    for (std::size_t i = 0; i < count; ++i) {
        std::string out;
        const std::size_t mode = pick(5);
        // Modes 0 to 2, three in five on average, are edited copies of the query: up to 3 edits in
        // mode 0 and up to 29 in modes 1 and 2. This spreads similarities on both sides of the
        // thresholds instead of leaving nearly all paths far below them.
        if (mode < 3) {
            std::vector<char32_t> cps = q;
            const std::size_t edits = pick(mode == 0 ? 4 : 30);
            for (std::size_t e = 0; e < edits; ++e) {
                // The position may equal the length. That is valid for an insertion at the end,
                // but not for removing or replacing, so those two branches test it and leave the
                // text as it is.
                const std::size_t at = pick(cps.size() + 1);
                const char32_t ch = utf8_decode(alphabet[pick(alphabet.size())])[0];
                switch (pick(3)) {
                    case 0:
                        cps.insert(cps.begin() + static_cast<std::ptrdiff_t>(at), ch);
                        break;
                    case 1:
                        if (at < cps.size())
                            cps.erase(cps.begin() + static_cast<std::ptrdiff_t>(at));
                        break;
                    default:
                        if (at < cps.size()) cps[at] = ch;
                }
            }
            for (char32_t c : cps)
                utf8_append(out, c);
        } else {
            // Mode 3 draws up to 39 characters and mode 4 up to 159, enough to go past one and two
            // 64-character words.
            const std::size_t len = pick(mode == 3 ? 40 : 160);
            for (std::size_t k = 0; k < len; ++k)
                out += alphabet[pick(alphabet.size())];
        }
        // About one path in sixty ends in two bytes that cannot occur in UTF-8, so the searches
        // also have to cope with text that does not decode properly.
        if (pick(60) == 0) out += "\xff\xfe";
        paths.push_back(out);
    }
    return paths;
}

TEST(EnrichPathPruning, SameResultsAsFullComputation) {
    // A fixed seed makes a failure repeatable with the same standard library.
    std::mt19937 rng(20240611);
    // The queries range from empty to well over 128 characters, and one holds a byte that is not
    // UTF-8. That literal is split in two because \xff followed directly by b would be read as one
    // longer hex escape.
    const std::vector<std::string> queries{
        "catalogs/товары.xml",
        "documents/заказпокупателя/forms/формадокумента/ext/form/module.bsl",
        "commonmodules/обменданнымисервер№2/ext/module.bsl",
        "reports/анализ😀продаж/templates/основнаясхемакомпоновкиданных/ext/template.xml",
        "dataprocessors/загрузкаданныхизтабличногодокумента/forms/формазагрузкиданных/ext/form/"
        "items/табличныйдокументсданнымидлязагрузки/events/приизменении/module.bsl",
        "a\xff"
        "b/ext.xml",
        "",
    };
    std::size_t kept_total = 0, dropped_total = 0;
    for (const auto& query : queries) {
        PathIndex index;
        for (const auto& p : generated_paths(rng, query, 1500))
            index.put(p, "/x/" + p);
        for (double threshold : {0.55, 0.6, 0.82, 0.95}) {
            // The reference result: every key of the index is compared in full and kept in index
            // order. It walks the index rather than the generated list, so paths generated twice
            // are treated the way the index holds them.
            std::vector<std::pair<std::string, double>> brute;
            for (const auto& [key, full] : index) {
                const double r = ratio(query, key);
                if (r >= threshold) brute.emplace_back(key, r);
            }
            kept_total += brute.size();
            dropped_total += index.size() - brute.size();
            // Pairs are compared exactly, similarity included, so pruning may skip work but must
            // not change a value, an order or a borderline decision at the threshold.
            EXPECT_EQ(similar_index_paths(query, index, threshold), brute)
                << query << " " << threshold;
        }
    }
    // Makes sure that both outcomes occurred often. If nearly every path were kept, or nearly
    // every one dropped, the comparison above could pass without testing the pruning.
    EXPECT_GT(kept_total, 1000u);
    EXPECT_GT(dropped_total, 1000u);
}

TEST(EnrichPathPruning, ModuleCandidatesMatchFullComputation) {
    // Another fixed seed, so the same index can be rebuilt when a comparison fails.
    std::mt19937 rng(7);
    const std::string query = "commonmodules/общегоназначения/ext/module.bsl";
    PathIndex index;
    for (auto p : generated_paths(rng, query, 24000)) {
        // About half of the paths get the file name of the query, because keys with a different
        // last component are skipped before any similarity is computed. The rest keep that filter
        // busy, apart from edited copies whose file name survived.
        if (rng() % 2) p += "/ext/module.bsl";
        index.put(p, p);
    }
    std::vector<std::pair<std::string, double>> brute;
    for (const auto& [key, full] : index) {
        const std::size_t slash = key.rfind('/');
        if (slash == std::string::npos || key.substr(slash + 1) != "module.bsl") continue;
        // The raw ratio decides whether a key passes 0.55, and the rounded one is stored for
        // ranking. Rounding first would let a ratio of 0.5496 in.
        const double r = ratio(query, key);
        if (r >= 0.55) brute.emplace_back(key, round3(r));
    }
    // A stable sort on the rounded confidence alone keeps index order among equals, the same tie
    // rule as in the small ranking test. With two threads the halves have to be joined so that
    // this order survives.
    std::stable_sort(brute.begin(), brute.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    // Also keeps the loop below in range: it reads brute[i] up to limits of 5, and the last limit
    // is the full size, which checks the complete ranking.
    ASSERT_GT(brute.size(), 20u);
    // Over 20000 keys the index is scanned in two halves on two threads. Small
    // limits prune by the best candidates found so far; the result must
    // still be the prefix of the full ranking.
    for (std::size_t limit : {std::size_t{1}, std::size_t{3}, std::size_t{5}, brute.size()}) {
        Record expected = Record::array();
        for (std::size_t i = 0; i < limit; ++i)
            expected.push_back(Record{{"module", brute[i].first}, {"confidence", brute[i].second}});
        EXPECT_EQ(
            module_rename_candidates("CommonModules/ОбщегоНазначения/Ext/Module.bsl", index, limit),
            expected)
            << limit;
    }
}

// Checks the limited search against the sorted result of similar_index_paths, which
// SameResultsAsFullComputation compares with a direct calculation on its own.
TEST(EnrichPathPruning, TopSimilarPathsArePrefixOfFullRanking) {
    std::mt19937 rng(99);
    const std::string query = "catalogs/номенклатураконтрагентов.xml";
    PathIndex index;
    for (const auto& p : generated_paths(rng, query, 24000))
        index.put(p, "/x/" + p);
    // Exact duplicates of similarity with different keys exercise the key order.
    index.put("catalogs/номенклатураконтрагентов1.xml", "a");
    index.put("catalogs/номенклатураконтрагентов2.xml", "b");
    for (double threshold : {0.6, 0.82}) {
        auto brute = similar_index_paths(query, index, threshold);
        // Ties are resolved differently here than for modules: on equal raw similarity the greater
        // key comes first, so the path ending in 2.xml precedes the one ending in 1.xml. Index
        // order plays no part, and similarities are not rounded before ranking.
        std::sort(brute.begin(), brute.end(), [](const auto& a, const auto& b) {
            if (a.second != b.second) return a.second > b.second;
            return a.first > b.first;
        });
        // More than 30 results are needed so that the limit of 30 really cuts the list and begin()
        // + limit stays inside it.
        ASSERT_GT(brute.size(), 30u);
        for (std::size_t limit : {std::size_t{1}, std::size_t{2}, std::size_t{30}}) {
            std::vector<std::pair<std::string, double>> expected(brute.begin(),
                                                                 brute.begin() + limit);
            EXPECT_EQ(top_similar_index_paths(query, index, threshold, limit), expected)
                << threshold << " " << limit;
        }
    }
}

// --- XML identity ------------------------------------------------------------

const char* const kCatalogXml =
    "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<MetaDataObject xmlns=\"http://v8.1c.ru/8.3/MDClasses\" "
    "xmlns:v8=\"http://v8.1c.ru/8.1/data/core\" xmlns:xr=\"http://v8.1c.ru/8.3/xcf/readable\" "
    "version=\"2.17\">\n"
    "\t<Catalog uuid=\"6F0E9A51-2C44-4E0B-9A73-5D1C0B6E2F10\">\n"
    "\t\t<InternalInfo>\n"
    "\t\t\t<xr:GeneratedType name=\"CatalogObject.Товары\" category=\"Object\">\n"
    "\t\t\t\t<xr:TypeId>0b7d1c9e-1111-4c3a-9e55-0a1b2c3d4e5f</xr:TypeId>\n"
    "\t\t\t\t<xr:ValueId>7a6b5c4d-2222-4f00-8e11-aabbccddeeff</xr:ValueId>\n"
    "\t\t\t</xr:GeneratedType>\n"
    "\t\t</InternalInfo>\n"
    "\t\t<Properties>\n"
    "\t\t\t<Name>Товары</Name>\n"
    "\t\t\t<Synonym>\n"
    "\t\t\t\t<v8:item>\n"
    "\t\t\t\t\t<v8:lang>ru</v8:lang>\n"
    "\t\t\t\t\t<v8:content>Товары и услуги</v8:content>\n"
    "\t\t\t\t</v8:item>\n"
    "\t\t\t</Synonym>\n"
    "\t\t\t<Comment/>\n"
    "\t\t</Properties>\n"
    "\t</Catalog>\n"
    "</MetaDataObject>\n";

TEST(EnrichXmlIdentity, ParsesNameAndUuidElements) {
    TempDir dir;
    // Puts the name text across the 64 KiB boundary of the streaming reads.
    std::string big = "<Root>";
    const std::string filler = "<Pad>.</Pad>";
    // Fills up to just under 65528 bytes, and the spaces after the loop make it exact. The six
    // bytes of the opening Name tag then end at 65534, so the first letter, two bytes long, fills
    // the 64 KiB block and the rest of the name arrives with the next one. A parser that took the
    // first piece of text as the whole name would return a single letter.
    while (big.size() + filler.size() < 65536 - 8)
        big += filler;
    big += std::string(65536 - 8 - big.size(), ' ');
    big += "<Name>ДлинныйФайл</Name></Root>";

    struct Case {
        const char* what;
        std::string xml;
        const char* expected;  // compact JSON of name and uuid
    };
    // An identifier must be hexadecimal and of a plausible length: 5 digits, 34 letters z and 41
    // digits are refused, while 32 and 40 digits are taken. The element name may be written id,
    // Uuid or UUID. A name counts when its element closes, so the nested one wins over the outer
    // one, whose leading text is empty.
    const Case cases[] = {
        {"Designer catalog: attributes and TypeId are not identities", kCatalogXml,
         R"j({"name": "Товары", "uuid": null})j"},
        {"uuid element in a namespace, trimmed and lower-cased",
         "<Document xmlns:xr=\"urn:x\"><Properties><Name> Заказ </Name></Properties>"
         "<xr:Uuid>\n  0A1B2C3D-0000-4E0B-9A73-5D1C0B6E2F10 </xr:Uuid></Document>",
         R"j({"name": "Заказ", "uuid": "0a1b2c3d-0000-4e0b-9a73-5d1c0b6e2f10"})j"},
        {"inner elements close first; only the leading text counts",
         "<Obj><Name><Lang>ru</Lang>Хвост</Name><Props><Name>Настоящее</Name></Props>"
         "<Name>Позднее</Name></Obj>",
         R"j({"name": "Настоящее", "uuid": null})j"},
        {"id texts that are not identifiers are skipped",
         "<Obj><id>12345</id><ID>zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz</ID>"
         "<Id>0123456789abcdef0123456789abcdef012345678</Id>"
         "<UUID>0123456789ABCDEF0123456789ABCDEF01234567</UUID><Name>   </Name></Obj>",
         R"j({"name": null, "uuid": "0123456789abcdef0123456789abcdef01234567"})j"},
        {"parsing stops once both are known",
         "<Obj><Name>Первое</Name><id>00000000000000000000000000000000</id><broken></Obj>",
         R"j({"name": "Первое", "uuid": "00000000000000000000000000000000"})j"},
        {"a long file read in pieces", big, R"j({"name": "ДлинныйФайл", "uuid": null})j"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const fs::path file = dir / ("f" + std::to_string(n++) + ".xml");
        write_file_bytes(file, c.xml);
        // The exact key list also proves that no error key was added. This matters for the case
        // with the unclosed element: parsing ends once name and uuid are known, so the broken part
        // is not reached.
        Record identity = xml_identity(file);
        EXPECT_EQ(keys_of(identity), (std::vector<std::string>{"name", "uuid", "path"}))
            << c.what << identity;
        EXPECT_EQ(identity["path"], path_text(file)) << c.what;
        // The path depends on the temporary folder, so it is checked separately and removed before
        // the rest is compared as fixed JSON.
        identity.erase("path");
        EXPECT_EQ(dump_json(identity, -1), c.expected) << c.what;
    }
}

TEST(EnrichXmlIdentity, MalformedFilesKeepWhatWasFound) {
    TempDir dir;
    struct Case {
        const char* what;
        std::string xml;
        const char* name;  // expected name, or nullptr
        const char* error_prefix;
    };
    const Case cases[] = {
        {"mismatched tag after the name", "<Obj>\n<Name>Имя</Name>\n<Broken></Obj>", "Имя",
         "mismatched tag: line 3, column "},
        {"empty file", "", nullptr, "no element found: line 1, column 0"},
        {"unbound prefix", "<x:Obj><Name>Н</Name></x:Obj>", nullptr, "unbound prefix: line 1"},
        {"text after the root", "<Obj/>garbage", nullptr, "junk after document element"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const fs::path file = dir / ("bad" + std::to_string(n++) + ".xml");
        write_file_bytes(file, c.xml);
        Record identity = xml_identity(file);
        // The error key comes last and is added to the usual three, so readers can rely on name,
        // uuid and path being present even for a broken file.
        EXPECT_EQ(keys_of(identity), (std::vector<std::string>{"name", "uuid", "path", "error"}))
            << c.what;
        EXPECT_EQ(identity["name"], c.name ? Record(c.name) : Record(nullptr)) << c.what;
        EXPECT_TRUE(identity["uuid"].is_null()) << c.what;
        // Compares just the start of the message, which leaves the exact column, and in some cases
        // the line, open.
        EXPECT_THAT(identity["error"].get<std::string>(), ::testing::StartsWith(c.error_prefix))
            << c.what;
    }
    // A file that does not exist is reported through the same error key and does not throw.
    Record missing = xml_identity(dir / "missing.xml");
    EXPECT_TRUE(missing.contains("error"));
}

// --- related metadata candidates ---------------------------------------------

TEST(EnrichRelatedMetadata, CandidatesOfModulePaths) {
    using V = std::vector<std::string>;
    // The expected lists name each enclosing folder with .xml appended, shortest first, from the
    // second path component down to the folder above the one that holds the module. For the
    // Documents form that gives four entries and leaves out Ext/Form.xml. Ext/X/Module.bsl gives
    // none, since its second component is already the folder holding the file.
    const std::pair<const char*, V> cases[] = {
        {"Catalogs/Товары/Ext/ObjectModule.bsl", {"Catalogs/Товары.xml"}},
        {"Catalogs/Товары/Ext/ManagerModule.bsl", {"Catalogs/Товары.xml"}},
        {"CommonModules/ОбщегоНазначения/Ext/Module.bsl", {"CommonModules/ОбщегоНазначения.xml"}},
        {"Documents/Заказ/Forms/ФормаДокумента/Ext/Form/Module.bsl",
         {"Documents/Заказ.xml", "Documents/Заказ/Forms.xml",
          "Documents/Заказ/Forms/ФормаДокумента.xml",
          "Documents/Заказ/Forms/ФормаДокумента/Ext.xml"}},
        {"CommonForms/Форма/Ext/Form/Module.bsl",
         {"CommonForms/Форма.xml", "CommonForms/Форма/Ext.xml"}},
        {"Ext/ManagedApplicationModule.bsl", {}},
        {"Ext/X/Module.bsl", {}},
        {"Module.bsl", {}},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(related_metadata_candidates(path), expected) << path;
    }
}

// --- targeted metadata map -----------------------------------------------------

std::string object_xml(const std::string& kind, const std::string& name,
                       const std::string& uuid_element = "") {
    // The uuid attribute is the same for every object, yet it must not make them look related,
    // because identities are read from elements. Tests that want a matching uuid pass an element
    // through uuid_element.
    return "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<MetaDataObject xmlns=\"http://v8.1c.ru/8.3/MDClasses\" "
           "xmlns:xr=\"http://v8.1c.ru/8.3/xcf/readable\">\n<" +
           kind + " uuid=\"11111111-2222-3333-4444-555555555555\">\n<Properties>\n<Name>" + name +
           "</Name>\n</Properties>\n" + uuid_element + "</" + kind + ">\n</MetaDataObject>\n";
}

// Three dump folders, before, after and ext, with a context pointing at them. Each gets a small
// Configuration.xml so that it exists with content even if a test adds nothing to it.
struct Dumps {
    TempDir dir;
    AnalysisContext context;
    Dumps() {
        context.old_root = dir / "before";
        context.new_root = dir / "after";
        context.ext_root = dir / "ext";
        for (const char* side : {"before", "after", "ext"}) {
            write_file_bytes(dir / side / "Configuration.xml", "<Configuration/>");
        }
    }
    void xml(const char* side, const std::string& rel, const std::string& content) {
        write_file_bytes(dir / side / rel, content);
    }
    // Registers an extension module under its lower-case path while rel_path keeps the spelling
    // given. The text is empty because the metadata map is derived from the paths. Nothing is
    // written to disk.
    void ext_module(const std::string& rel) {
        context.ext_modules.put(to_lower(rel), module_of(rel, "", path_text(context.ext_root)));
    }
};

// A compact view of an item: path, presence, names, status and candidates.
std::string item_view(const Record& item) {
    // Tells a missing identity, shown as a bare dash, from one without a name, whose JSON dump
    // reads null. Real names appear in quotes.
    auto name = [](const Record& identity) {
        return identity.is_null() ? std::string("-") : identity["name"].dump();
    };
    std::string out = item["relative_path"].get<std::string>() + " " +
                      (item["old_exists"].get<bool>() ? "B" : "-") +
                      (item["new_exists"].get<bool>() ? "A" : "-") +
                      (item["extension_exists"].get<bool>() ? "E" : "-") + " " +
                      name(item["old_identity"]) + " " + name(item["new_identity"]) + " " +
                      item["status"].get<std::string>();
    // The key is absent, not empty, when nothing was found, so it has to be tested before it is
    // read.
    if (item.contains("rename_candidates")) {
        for (const auto& c : item["rename_candidates"]) {
            out += " | " + c["relative_path"].get<std::string>() + " " +
                   format_float(c["path_similarity"].get<double>()) +
                   (c["same_uuid"].get<bool>() ? " uuid" : "") +
                   (c["same_name"].get<bool>() ? " name" : "") +
                   (c["identity"].contains("error") ? " error" : "");
        }
    }
    return out;
}

TEST(EnrichMetadataMap, ItemsStatusesAndRenameCandidates) {
    Dumps d;
    const std::string shared_uuid = "<xr:Uuid>ABCDEF00-1111-2222-3333-444455556666</xr:Uuid>\n";
    // One object present in all three dumps, which gives SAME_PATH. The vanished document below
    // exists in before alone, and the new common module in ext alone.
    d.xml("before", "Catalogs/Товары.xml", object_xml("Catalog", "Товары"));
    d.xml("after", "Catalogs/Товары.xml", object_xml("Catalog", "Товары"));
    d.xml("ext", "Catalogs/Товары.xml", object_xml("Catalog", "Товары"));
    d.xml("before", "Catalogs/Товары/Forms/ФормаЭлемента.xml", object_xml("Form", "ФормаЭлемента"));
    d.xml("after", "Catalogs/Товары/Forms/ФормаЭлемента.xml", object_xml("Form", "ФормаЭлемента"));
    d.xml("before", "Documents/Заказ.xml", object_xml("Document", "Заказ", shared_uuid));
    d.xml("ext", "CommonModules/НовыйМодуль.xml", object_xml("CommonModule", "НовыйМодуль"));
    // AFTER files around the vanished document (path similarity with documents/заказ.xml):
    d.xml("after", "Documents/ЗаказПоставщику.xml", object_xml("Document", "Заказ"));      // 0.792
    // A shared uuid keeps this path in spite of its low similarity: 2*14/(19+18) = 0.757.
    // ЗаказПоставщику stays through its equal name, while the form at 0.76 matches in neither and
    // is dropped.
    d.xml("after", "Documents/Счет.xml", object_xml("Document", "Счет", shared_uuid));     // 0.757
    d.xml("after", "Documents/ЗаказКлиента.xml", object_xml("Document", "ЗаказКлиента"));  // 0.844
    d.xml("after", "Catalogs/Заказы.xml", object_xml("Catalog", "Заказы"));    // 0.649, dropped
    d.xml("after", "Documents/ЗаказА.xml", "<MetaDataObject><Document>");      // 0.974, malformed
    d.xml("after", "Documents/ЗаказБ.xml", object_xml("Document", "ЗаказБ"));  // 0.974
    d.xml("after", "Documents/Заказ/Forms/Форма.xml",
          object_xml("Form", "Форма"));  // 0.76, dropped
    d.xml("after", "Reports/Продажи.xml", object_xml("Report", "Продажи"));

    // The order of these calls sets the order of the items. The spelling with a small т is
    // registered first and so appears in the first item, although the file on disk is written with
    // a capital. The second module has no related metadata and adds no item.
    d.ext_module("Catalogs/товары/Ext/ObjectModule.bsl");
    d.ext_module("Ext/ManagedApplicationModule.bsl");
    d.ext_module("Documents/Заказ/Ext/ObjectModule.bsl");
    // Its first candidate is the catalog already listed, differing in case, and is not repeated.
    // Candidates such as Forms.xml exist in none of the three dumps and yield no item, so one new
    // item remains.
    d.ext_module("CATALOGS/Товары/Forms/ФормаЭлемента/Ext/Form/Module.bsl");
    d.ext_module("CommonModules/НовыйМодуль/Ext/Module.bsl");
    d.ext_module("Catalogs/Товары/Ext/ManagerModule.bsl");

    Record map = targeted_metadata_map(d.context, {});
    ASSERT_TRUE(map.is_array());
    std::vector<std::string> views;
    for (const auto& item : map)
        views.push_back(item_view(item));
    // ЗаказБ and ЗаказА tie at 38/39 = 0.974 and come with the greater key first. ЗаказА is
    // malformed but close enough by path to stay, with its error shown. The list is ordered by
    // similarity, so a matching name or uuid does not lift a candidate.
    EXPECT_THAT(views, ::testing::ElementsAre(
                           "Catalogs/товары.xml BAE \"Товары\" \"Товары\" SAME_PATH",
                           "Documents/Заказ.xml B-- \"Заказ\" - REMOVED_OR_MOVED"
                           " | Documents/ЗаказБ.xml 0.974"
                           " | Documents/ЗаказА.xml 0.974 error"
                           " | Documents/ЗаказКлиента.xml 0.844"
                           " | Documents/ЗаказПоставщику.xml 0.792 name"
                           " | Documents/Счет.xml 0.757 uuid",
                           "CATALOGS/Товары/Forms/ФормаЭлемента.xml BA- \"ФормаЭлемента\" "
                           "\"ФормаЭлемента\" SAME_PATH",
                           "CommonModules/НовыйМодуль.xml --E - - ADDED"));

    ASSERT_EQ(map.size(), 4u);
    EXPECT_EQ(keys_of(map[1]), (std::vector<std::string>{
                                   "relative_path", "old_exists", "new_exists", "extension_exists",
                                   "old_identity", "new_identity", "status", "rename_candidates"}));
    EXPECT_EQ(keys_of(map[1]["rename_candidates"][0]),
              (std::vector<std::string>{"relative_path", "path_similarity", "same_uuid",
                                        "same_name", "identity"}));
    EXPECT_EQ(map[1]["old_identity"]["uuid"], "abcdef00-1111-2222-3333-444455556666");
    EXPECT_FALSE(map[0].contains("rename_candidates"));
}

TEST(EnrichMetadataMap, OnlyTheThirtyMostSimilarPathsAreExamined) {
    // Thirty AFTER paths at 38/47 and one same-name object at 38/50: with
    // thirty others ahead of it the same-name object is never looked at.
    for (int others : {29, 30}) {
        // Fresh folders for each round, so files of the round with 29 others cannot add to the
        // count of the next.
        Dumps d;
        d.xml("before", "Catalogs/Товары.xml", object_xml("Catalog", "Товары"));
        for (int i = 0; i < others; ++i) {
            // Adding to 100000000 keeps the number at nine digits, which gives every one of these
            // paths the same length and the same similarity of 38/47, about 0.809.
            const std::string digits = std::to_string(100000000 + i);
            d.xml("after", "Catalogs/Товары" + digits + ".xml",
                  object_xml("Catalog", "Другой" + digits));
        }
        d.xml("after", "Catalogs/Товары999999999999.xml", object_xml("Catalog", "Товары"));
        d.ext_module("Catalogs/Товары/Ext/ObjectModule.bsl");

        Record map = targeted_metadata_map(d.context, {});
        ASSERT_EQ(map.size(), 1u);
        EXPECT_EQ(map[0]["status"], "REMOVED_OR_MOVED");
        // With 29 others the same-name object is the thirtieth path and is examined; with 30 it
        // comes thirty-first and is lost. The others do not appear in either round: 0.809 is too
        // low for a path with neither name nor uuid in common.
        if (others == 29) {
            ASSERT_TRUE(map[0].contains("rename_candidates"));
            EXPECT_EQ(item_view(map[0]),
                      "Catalogs/Товары.xml B-- \"Товары\" - REMOVED_OR_MOVED"
                      " | Catalogs/Товары999999999999.xml 0.76 name");
        } else {
            EXPECT_FALSE(map[0].contains("rename_candidates")) << map[0];
        }
    }
}

// --- the stage -----------------------------------------------------------------

Record hook_finding(const std::string& module, const std::string& target,
                    const std::string& severity) {
    // Fills in 17 keys, with human as the last. The stage test uses that position to separate the
    // original keys from those the stage appends, so a key added here changes the offsets there.
    Record f = Record::object();
    f["type"] = "hook";
    f["severity"] = severity;
    f["annotation"] = "Вместо";
    f["extension_module"] = module;
    f["extension_method"] = "Расш_" + target;
    f["target_method"] = target;
    f["extension_method_lines"] = Record::array({1, 3});
    f["has_insert_delete_directives"] = false;
    f["directives"] = Record::array();
    f["old_base_module"] = nullptr;
    f["new_base_module"] = nullptr;
    f["base_changed"] = nullptr;
    f["message"] = "Исходное сообщение.";
    f["diff"] = "";
    f["diagnostic_code"] = "X";
    f["action_group"] = "REVIEW";
    f["human"] = Record::object();
    return f;
}

TEST(EnrichStage, FindingsSummaryKeysAndProgress) {
    Dumps d;
    const std::string sales = "CommonModules/Продажи/Ext/Module.bsl";
    const std::string gone = "CommonModules/УдаленныйМодуль/Ext/Module.bsl";
    const std::vector<std::string> moved_body{"\tДействие1();", "\tДействие2();", "\tДействие3();"};
    // Each method of the old module covers one outcome: a parameter added, parameters swapped, a
    // parameter replaced, a change in the body alone, a rename with the body kept, and a method
    // gone without a likeness.
    d.context.old_modules.put(
        to_lower(sales),
        module_of(sales, proc("Провести(Документ, Отказ) Экспорт", {"\tА = 1;"}) +
                             proc("Порядок(А, Б)", {"\tА = Б;"}) +
                             proc("Смена(А, Б)", {"\tХ = 1;"}) + proc("Цена(Товар)", {"\tЦ = 1;"}) +
                             proc("Старая(Параметр)", moved_body) +
                             proc("Пропавшая(П)", {"\tУникальнаяСтрока();"})));
    d.context.new_modules.put(
        to_lower(sales),
        module_of(sales, proc("Провести(Документ, Отказ, Режим) Экспорт", {"\tА = 1;"}) +
                             proc("Порядок(Б, А)", {"\tА = Б;"}) +
                             proc("Смена(А, В)", {"\tХ = 1;"}) + proc("Цена(Товар)", {"\tЦ = 2;"}) +
                             proc("НоваяСтарая(Параметр)", moved_body)));
    // This module has no counterpart among the new modules, so its finding should receive module
    // candidates taken from new_index and not method candidates.
    d.context.old_modules.put(to_lower(gone), module_of(gone, proc("Метод()", {})));
    // A second AFTER module makes the suffix ext/module.bsl ambiguous.
    const std::string other = "CommonModules/Прочее/Ext/Module.bsl";
    d.context.new_modules.put(to_lower(other), module_of(other, proc("Метод()", {})));
    d.context.new_index.put("commonmodules/удаленныймодульновый/ext/module.bsl", "/a/x");
    d.context.new_index.put("commonmodules/продажи/ext/module.bsl", "/a/y");

    Record report = Record::object();
    report["product"] = "Korvane";
    report["version"] = "old";
    report["mode"] = "fast-extension-focused";
    report["inputs"] = Record::object();
    // An outdated count, placed here to show that the summary is computed anew from the findings
    // and not added to.
    report["summary"] = Record{{"CRITICAL", 99}};
    Record findings = Record::array();
    // порядок is written in lower case while the module declares Порядок, so the lookup of the
    // target has to ignore case.
    for (const char* target : {"Провести", "порядок", "Смена", "Цена", "Старая", "Пропавшая"}) {
        findings.push_back(hook_finding(sales, target, "HIGH"));
    }
    findings.push_back(hook_finding(gone, "Метод", "CRITICAL"));
    // This module is in neither the old nor the new set, and the dependency record after it is not
    // a hook. Both must come out unchanged, even though the dependency names a method whose
    // signature changed.
    findings.push_back(hook_finding("CommonModules/Чужой/Ext/Module.bsl", "Метод", "WARNING"));
    findings.push_back(Record{{"type", "dependency"},
                              {"severity", "HIGH"},
                              {"extension_module", sales},
                              {"target_method", "Провести"}});
    report["findings"] = std::move(findings);
    report["checker"] = nullptr;

    std::vector<std::tuple<std::string, long long, long long>> stages;
    signature_stage(d.context, report,
                    [&](const std::string& stage, long long cur, long long total) {
                        // Collects just the progress labels of this step, so other labels would
                        // not disturb the comparison.
                        if (stage.starts_with("0.7:")) stages.emplace_back(stage, cur, total);
                    });

    using Stage = std::tuple<std::string, long long, long long>;
    EXPECT_THAT(stages,
                ::testing::ElementsAre(Stage{"0.7: проверяю сигнатуры и переименования…", 0, 2},
                                       Stage{"0.7: сопоставляю XML-метаданные…", 1, 2},
                                       Stage{"0.7: семантическая диагностика завершена", 2, 2}));

    // Existing keys keep their places even where the value is replaced, as with version and mode,
    // and the three new ones follow at the end.
    EXPECT_EQ(keys_of(report),
              (std::vector<std::string>{"product", "version", "mode", "inputs", "summary",
                                        "findings", "checker", "signature_summary",
                                        "targeted_metadata_map", "cache"}));
    EXPECT_EQ(report["version"], kVersion);
    EXPECT_EQ(report["mode"], "fast-extension-focused-v07");
    // Six hooks and the dependency make seven HIGH findings. Severities without a finding are
    // still listed with zero.
    EXPECT_EQ(dump_json(report["summary"], -1),
              R"j({"CRITICAL": 1, "HIGH": 7, "REVIEW": 0, "WARNING": 1, "OK": 0, "INFO": 0})j");
    // The three changed hooks are the first three findings. The two hints correspond to the
    // findings that gain a list of candidates, one for a method and one for a module.
    EXPECT_EQ(dump_json(report["signature_summary"], -1),
              R"j({"changed_hooks": 3, "rename_hints": 2})j");
    // No extension modules were registered in the context, so there is nothing to map, but the key
    // is still present as an empty array.
    EXPECT_EQ(report["targeted_metadata_map"], Record::array());
    EXPECT_EQ(dump_json(report["cache"], -1),
              dump_json(Record{{"enabled", true},
                               {"location", path_text(cache_root())},
                               {"note",
                                "Кэш содержит только индексы путей, исходники BSL/XML "
                                "не копируются."}},
                        -1));

    const Record& f = report["findings"];
    const std::string base = "Исходное сообщение.";
    const std::string sig = " Сигнатура изменилась (";
    struct Expect {
        std::string message;
        std::vector<std::string> added_keys;
    };
    const std::vector<std::string> signature_keys{"signature", "signature_changed"};
    // Swapped parameters keep the same set of names, so the message speaks of a changed
    // declaration without listing any. The fourth hook gains the signature keys with changed set
    // to false, and its message stays as it was. Пропавшая gets no hint: without a shared body
    // line a score cannot exceed 0.18 + 0.1 = 0.28, below the 0.35 threshold.
    const Expect expected[] = {
        {base + sig + "добавлены параметры: Режим).", signature_keys},
        {base + sig + "изменено объявление метода).", signature_keys},
        {base + sig + "добавлены параметры: В; удалены параметры: Б).", signature_keys},
        {base, signature_keys},
        {base + " Вероятная замена метода: НоваяСтарая (уверенность 95%).", {"rename_candidates"}},
        {base, {}},
        {base, {"module_rename_candidates"}},
        {base, {}},
    };
    // Covers the first eight findings. The ninth lacks the 17 base keys, so the offset below would
    // run past its end; it is checked on its own after the loop.
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(f[i]["message"], expected[i].message) << i;
        std::vector<std::string> keys = keys_of(f[i]);
        std::vector<std::string> extra(keys.begin() + 17, keys.end());
        EXPECT_EQ(keys[16], "human") << i;
        EXPECT_EQ(extra, expected[i].added_keys) << i;
    }
    EXPECT_EQ(f[0]["signature"]["added_params"], Record::array({"Режим"}));
    EXPECT_EQ(f[0]["signature_changed"], true);
    EXPECT_EQ(f[3]["signature"]["changed"], false);
    EXPECT_EQ(f[3]["signature_changed"], false);
    EXPECT_EQ(f[4]["rename_candidates"][0]["method"], "НоваяСтарая");
    // The body is identical, the parameter count equal, and the names share 6 characters of 6+11:
    // 0.72 + 0.18*12/17 + 0.1 = 0.947, shown as 95% in the message.
    EXPECT_EQ(f[4]["rename_candidates"][0]["confidence"], 0.947);
    // The lower-case path of the vanished module has 44 characters and the first candidate adds
    // five: 2*44/(44+49) = 0.946. The second shares 31 characters of 44+36, which gives 62/80 =
    // 0.775.
    EXPECT_EQ(
        dump_json(f[6]["module_rename_candidates"], -1),
        R"j([{"module": "commonmodules/удаленныймодульновый/ext/module.bsl", "confidence": 0.946}, )j"
        R"j({"module": "commonmodules/продажи/ext/module.bsl", "confidence": 0.775}])j");
    EXPECT_EQ(keys_of(f[8]),
              (std::vector<std::string>{"type", "severity", "extension_module", "target_method"}));
}

}  // namespace
}  // namespace korvane
