// korvane::SequenceMatcher against golden vectors of Python's difflib
// (tests/golden/difflib_vectors.json, written by tests/golden/gen_difflib.py).
#include "engine/core/difflib.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/test_support.hpp"

namespace {

using korvane::MatchBlock;
using korvane::Opcode;
using korvane::OpTag;
using korvane::SequenceMatcher;
using json = nlohmann::json;

const json& vectors() {
    static const json doc = json::parse(
        korvane::testing::read_file_bytes(korvane::testing::golden_dir() / "difflib_vectors.json"));
    return doc;
}

std::string from_hex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::vector<MatchBlock> to_blocks(const json& j) {
    std::vector<MatchBlock> out;
    for (const auto& t : j) out.push_back({t[0].get<std::size_t>(), t[1].get<std::size_t>(), t[2].get<std::size_t>()});
    return out;
}

OpTag to_tag(const std::string& s) {
    if (s == "equal") return OpTag::Equal;
    if (s == "replace") return OpTag::Replace;
    if (s == "delete") return OpTag::Delete;
    if (s == "insert") return OpTag::Insert;
    ADD_FAILURE() << "unknown tag " << s;
    return OpTag::Equal;
}

std::vector<Opcode> to_opcodes(const json& j) {
    std::vector<Opcode> out;
    for (const auto& t : j) {
        out.push_back({to_tag(t[0].get<std::string>()), t[1].get<std::size_t>(), t[2].get<std::size_t>(),
                       t[3].get<std::size_t>(), t[4].get<std::size_t>()});
    }
    return out;
}

std::string show(const std::vector<Opcode>& ops) {
    std::string s;
    for (const auto& o : ops) {
        s += "(" + std::string(korvane::op_tag_name(o.tag)) + " " + std::to_string(o.i1) + " " +
             std::to_string(o.i2) + " " + std::to_string(o.j1) + " " + std::to_string(o.j2) + ")";
    }
    return s;
}

std::string show(const std::vector<MatchBlock>& bs) {
    std::string s;
    for (const auto& m : bs) {
        s += "(" + std::to_string(m.a) + " " + std::to_string(m.b) + " " + std::to_string(m.size) + ")";
    }
    return s;
}

// A fresh matcher for one case.
struct CaseInput {
    bool lines = false;
    bool autojunk = true;
    std::vector<std::string> la, lb;
    std::string ca, cb;
    SequenceMatcher make() const {
        return lines ? SequenceMatcher::lines(la, lb, autojunk) : SequenceMatcher::chars(ca, cb, autojunk);
    }
};

CaseInput input_of(const json& c) {
    CaseInput in;
    in.lines = c.at("kind") == "lines";
    in.autojunk = c.at("autojunk").get<bool>();
    if (in.lines) {
        in.la = c.at("a").get<std::vector<std::string>>();
        in.lb = c.at("b").get<std::vector<std::string>>();
    } else if (c.contains("a_hex")) {
        in.ca = from_hex(c.at("a_hex").get<std::string>());
        in.cb = from_hex(c.at("b_hex").get<std::string>());
    } else {
        in.ca = c.at("a").get<std::string>();
        in.cb = c.at("b").get<std::string>();
    }
    return in;
}

TEST(Difflib, GoldenVectorsFileIsThere) {
    const json& doc = vectors();
    ASSERT_TRUE(doc.contains("cases"));
    EXPECT_GT(doc["cases"].size(), 200u);
}

TEST(Difflib, GoldenVectors) {
    const json& doc = vectors();
    std::size_t checked = 0;
    for (const auto& c : doc.at("cases")) {
        const std::string name = c.at("name").get<std::string>();
        SCOPED_TRACE(name);
        const CaseInput in = input_of(c);

        {
            SequenceMatcher sm = in.make();
            const auto expected = to_blocks(c.at("blocks"));
            EXPECT_EQ(sm.matching_blocks(), expected)
                << "got " << show(sm.matching_blocks()) << "\nwant " << show(expected);
            // Cached answer is the same the second time.
            EXPECT_EQ(sm.matching_blocks(), expected);
        }
        {
            SequenceMatcher sm = in.make();
            const auto expected = to_opcodes(c.at("opcodes"));
            EXPECT_EQ(sm.opcodes(), expected) << "got " << show(sm.opcodes()) << "\nwant " << show(expected);
        }
        for (int n : {0, 1, 3}) {
            SequenceMatcher sm = in.make();
            const auto& want_json = c.at("grouped").at(std::to_string(n));
            const auto got = sm.grouped_opcodes(n);
            ASSERT_EQ(got.size(), want_json.size()) << "grouped n=" << n;
            for (std::size_t g = 0; g < got.size(); ++g) {
                const auto want = to_opcodes(want_json[g]);
                EXPECT_EQ(got[g], want) << "grouped n=" << n << " group " << g << "\ngot " << show(got[g])
                                        << "\nwant " << show(want);
            }
            // The cached opcodes are not trimmed by grouped_opcodes().
            EXPECT_EQ(sm.opcodes(), to_opcodes(c.at("opcodes")));
        }
        {
            SequenceMatcher sm = in.make();
            EXPECT_EQ(sm.ratio(), c.at("ratio").get<double>());
            EXPECT_EQ(sm.quick_ratio(), c.at("quick_ratio").get<double>());
            EXPECT_EQ(sm.real_quick_ratio(), c.at("real_quick_ratio").get<double>());
            if (!in.lines) {
                EXPECT_EQ(korvane::text_ratio(in.ca, in.cb, in.autojunk), c.at("ratio").get<double>());
            }
        }
        {
            const SequenceMatcher sm = in.make();
            for (const auto& q : c.at("longest")) {
                const MatchBlock got = sm.find_longest_match(q[0], q[1], q[2], q[3]);
                const MatchBlock want{q[4].get<std::size_t>(), q[5].get<std::size_t>(), q[6].get<std::size_t>()};
                EXPECT_EQ(got, want) << "find_longest_match" << q.dump() << " got (" << got.a << " " << got.b
                                     << " " << got.size << ")";
            }
        }
        if (in.lines) {
            const std::string from = c.at("fromfile").get<std::string>();
            const std::string to = c.at("tofile").get<std::string>();
            EXPECT_EQ(korvane::unified_diff(in.la, in.lb, from, to, 3),
                      c.at("unified3").get<std::vector<std::string>>());
            EXPECT_EQ(korvane::unified_diff(in.la, in.lb, from, to, 0),
                      c.at("unified0").get<std::vector<std::string>>());
        }
        ++checked;
    }
    EXPECT_EQ(checked, doc.at("cases").size());
}

TEST(Difflib, OpTagNames) {
    EXPECT_STREQ(korvane::op_tag_name(OpTag::Equal), "equal");
    EXPECT_STREQ(korvane::op_tag_name(OpTag::Replace), "replace");
    EXPECT_STREQ(korvane::op_tag_name(OpTag::Delete), "delete");
    EXPECT_STREQ(korvane::op_tag_name(OpTag::Insert), "insert");
}

TEST(Difflib, UnifiedDiffEmptySides) {
    using V = std::vector<std::string>;
    EXPECT_EQ(korvane::unified_diff({}, {}, "a", "b"), V{});
    EXPECT_EQ(korvane::unified_diff({"x", "y"}, {"x", "y"}, "a", "b"), V{});
    EXPECT_EQ(korvane::unified_diff({}, {"x", "y"}, "old.bsl", "new.bsl"),
              (V{"--- old.bsl", "+++ new.bsl", "@@ -0,0 +1,2 @@", "+x", "+y"}));
    EXPECT_EQ(korvane::unified_diff({"x"}, {}), (V{"--- ", "+++ ", "@@ -1 +0,0 @@", "-x"}));
    EXPECT_EQ(korvane::unified_diff({"a", "b", "c"}, {"a", "B", "c"}, "f", "t", 0),
              (V{"--- f", "+++ t", "@@ -2 +2 @@", "-b", "+B"}));
    // An insertion with no context: the empty range starts at the line before.
    EXPECT_EQ(korvane::unified_diff({"a", "b"}, {"a", "n", "b"}, "f", "t", 0),
              (V{"--- f", "+++ t", "@@ -1,0 +2 @@", "+n"}));
}

TEST(Difflib, GroupedOpcodesOfEmptyInputs) {
    SequenceMatcher sm({}, {});
    EXPECT_TRUE(sm.opcodes().empty());
    EXPECT_TRUE(sm.grouped_opcodes(3).empty());
    EXPECT_TRUE(sm.grouped_opcodes(0).empty());
    EXPECT_EQ(sm.ratio(), 1.0);
    EXPECT_EQ(sm.quick_ratio(), 1.0);
    EXPECT_EQ(sm.real_quick_ratio(), 1.0);
    EXPECT_EQ(sm.matching_blocks(), (std::vector<MatchBlock>{{0, 0, 0}}));
}

// b of 199 / 200 lines with "x" four times (> 200 // 100 + 1 = 3): with
// autojunk "x" is popular only at 200 lines, and a match found through another
// line still extends over the popular "x" lines.
TEST(Difflib, AutojunkThresholdAt200Lines) {
    auto make_b = [](std::size_t n) {
        std::vector<std::string> b;
        for (std::size_t i = 0; i < n; ++i) b.push_back(std::string(1, 'u').append(std::to_string(i)));
        for (std::size_t p : {5, 50, 51, 150}) b[p] = std::string(1, 'x');
        return b;
    };
    const std::vector<std::string> a{"x", "q", "u49", "x", "x", "u52", "u150", "u151"};
    using B = std::vector<MatchBlock>;
    for (bool aj : {true, false}) {
        auto sm = SequenceMatcher::lines(a, make_b(199), aj);
        EXPECT_EQ(sm.matching_blocks(), (B{{0, 5, 1}, {2, 49, 4}, {7, 151, 1}, {8, 199, 0}}));
    }
    auto junked = SequenceMatcher::lines(a, make_b(200), true);
    EXPECT_EQ(junked.matching_blocks(), (B{{2, 49, 4}, {7, 151, 1}, {8, 200, 0}}));
    EXPECT_EQ(junked.ratio(), 2.0 * 5 / 208);
    // quick_ratio counts popular elements too.
    EXPECT_EQ(junked.quick_ratio(), 2.0 * 6 / 208);
    auto plain = SequenceMatcher::lines(a, make_b(200), false);
    EXPECT_EQ(plain.matching_blocks(), (B{{0, 5, 1}, {2, 49, 4}, {7, 151, 1}, {8, 200, 0}}));
}

TEST(Difflib, FindLongestMatchTieBreaking) {
    // Python's docstring: earliest in a, then earliest in b.
    auto sm = SequenceMatcher::chars(" abcd", "abcd abcd");
    EXPECT_EQ(sm.find_longest_match(0, 5, 0, 9), (MatchBlock{0, 4, 5}));
    auto none = SequenceMatcher::chars("ab", "c");
    EXPECT_EQ(none.find_longest_match(0, 2, 0, 1), (MatchBlock{0, 0, 0}));
    auto ties = SequenceMatcher::chars("abab", "baba");
    EXPECT_EQ(ties.find_longest_match(0, 4, 0, 4), (MatchBlock{0, 1, 3}));
}

TEST(Difflib, CharsDecodeUtf8ByCodePoints) {
    // "Модуль" vs "Модули": 5 of 6 code points match (not 10 of 12 bytes + noise).
    EXPECT_EQ(korvane::text_ratio("Модуль", "Модули"), 2.0 * 5 / 12);
    auto sm = SequenceMatcher::chars("Модуль", "Модули");
    EXPECT_EQ(sm.size_a(), 6u);
    EXPECT_EQ(sm.size_b(), 6u);
    // A bad byte is a symbol of its own, equal only to the same bad byte.
    EXPECT_EQ(korvane::text_ratio("a\xff", "a\xff"), 1.0);
    EXPECT_EQ(korvane::text_ratio("a\xff", "a\xfe"), 0.5);
}

TEST(Difflib, ArbitrarySymbols) {
    SequenceMatcher sm({0xFFFFFFFFu, 7, 0, 7}, {7, 0, 0xFFFFFFFFu, 123456789u});
    EXPECT_EQ(sm.matching_blocks(), (std::vector<MatchBlock>{{1, 0, 2}, {4, 4, 0}}));
    EXPECT_EQ(sm.ratio(), 0.5);
    EXPECT_EQ(sm.quick_ratio(), 0.75);
}

}  // namespace
