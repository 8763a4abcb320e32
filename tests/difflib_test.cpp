// korvane::SequenceMatcher against golden vectors of Python's difflib
// (tests/golden/difflib_vectors.json, written by tests/golden/gen_difflib.py).
#include "engine/core/difflib.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/test_support.hpp"

namespace {

using korvane::MatchBlock;
using korvane::Opcode;
using korvane::OpTag;
using korvane::SequenceMatcher;
using json = nlohmann::json;

// Parsed on first use and kept for the whole run, so the returned reference stays valid and the
// tests share one document. Malformed JSON makes json::parse throw, which fails the calling test.
const json& vectors() {
    static const json doc = json::parse(
        korvane::testing::read_file_bytes(korvane::testing::golden_dir() / "difflib_vectors.json"));
    return doc;
}

// Turns each pair of hex digits into one byte, so "ff41" gives the bytes 0xff and 0x41. This lets
// a case carry bytes that are not valid UTF-8, which a JSON string can't hold. An odd last digit
// is dropped, and std::stoi throws if a pair doesn't start with a hex digit.
std::string from_hex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Each entry is an array in the order a, b, size.
std::vector<MatchBlock> to_blocks(const json& j) {
    std::vector<MatchBlock> out;
    for (const auto& t : j)
        out.push_back({t[0].get<std::size_t>(), t[1].get<std::size_t>(), t[2].get<std::size_t>()});
    return out;
}

OpTag to_tag(const std::string& s) {
    if (s == "equal") return OpTag::Equal;
    if (s == "replace") return OpTag::Replace;
    if (s == "delete") return OpTag::Delete;
    if (s == "insert") return OpTag::Insert;
    // Records a failure without stopping, because gtest's fatal macros can't be used in a function
    // that returns a value. The Equal below only gives the caller something to continue with.
    ADD_FAILURE() << "unknown tag " << s;
    return OpTag::Equal;
}

// Each entry is an array in the order tag, i1, i2, j1, j2.
std::vector<Opcode> to_opcodes(const json& j) {
    std::vector<Opcode> out;
    for (const auto& t : j) {
        out.push_back({to_tag(t[0].get<std::string>()), t[1].get<std::size_t>(),
                       t[2].get<std::size_t>(), t[3].get<std::size_t>(), t[4].get<std::size_t>()});
    }
    return out;
}

// Renders opcodes as text for failure messages, for example "(replace 1 2 1 2)".
std::string show(const std::vector<Opcode>& ops) {
    std::ostringstream s;
    for (const auto& o : ops) {
        s << '(' << korvane::op_tag_name(o.tag) << ' ' << o.i1 << ' ' << o.i2 << ' ' << o.j1 << ' '
          << o.j2 << ')';
    }
    return s.str();
}

std::string show(const std::vector<MatchBlock>& bs) {
    std::ostringstream s;
    for (const auto& m : bs)
        s << '(' << m.a << ' ' << m.b << ' ' << m.size << ')';
    return s.str();
}

// A fresh matcher for one case.
struct CaseInput {
    // Selects which pair of inputs make() reads: la and lb when true, ca and cb when false. The
    // other pair stays empty.
    bool lines = false;
    bool autojunk = true;
    std::vector<std::string> la, lb;
    std::string ca, cb;
    // The matcher caches its answers, so each check builds its own. That way a result can't depend
    // on what an earlier check already computed.
    SequenceMatcher make() const {
        return lines ? SequenceMatcher::lines(la, lb, autojunk)
                     : SequenceMatcher::chars(ca, cb, autojunk);
    }
};

// The a_hex key decides for both sides, so a case with a_hex must also have b_hex. A required key
// that is absent makes at() throw instead of yielding an empty input.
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

// GoldenVectors would pass with an empty case list, since its loop would simply not run. This size
// check rules that out.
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
        // All cases run inside one test, so the case name is attached to every failure reported in
        // this iteration.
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
            // A new matcher, so opcodes() is asked for without an earlier matching_blocks() call
            // on the same object.
            SequenceMatcher sm = in.make();
            const auto expected = to_opcodes(c.at("opcodes"));
            EXPECT_EQ(sm.opcodes(), expected)
                << "got " << show(sm.opcodes()) << "\nwant " << show(expected);
        }
        for (int n : {0, 1, 3}) {
            SequenceMatcher sm = in.make();
            const auto& want_json = c.at("grouped").at(std::to_string(n));
            const auto got = sm.grouped_opcodes(n);
            // Fatal on purpose: the loop below indexes want_json with got's positions, and reading
            // past the end of a const JSON array is undefined. A mismatch ends the whole test,
            // including the cases still to come.
            ASSERT_EQ(got.size(), want_json.size()) << "grouped n=" << n;
            for (std::size_t g = 0; g < got.size(); ++g) {
                const auto want = to_opcodes(want_json[g]);
                EXPECT_EQ(got[g], want) << "grouped n=" << n << " group " << g << "\ngot "
                                        << show(got[g]) << "\nwant " << show(want);
            }
            // The cached opcodes are not trimmed by grouped_opcodes().
            EXPECT_EQ(sm.opcodes(), to_opcodes(c.at("opcodes")));
        }
        {
            SequenceMatcher sm = in.make();
            // The ratios are compared exactly, with no tolerance, so a change in the order of the
            // floating-point operations can break these checks.
            EXPECT_EQ(sm.ratio(), c.at("ratio").get<double>());
            EXPECT_EQ(sm.quick_ratio(), c.at("quick_ratio").get<double>());
            EXPECT_EQ(sm.real_quick_ratio(), c.at("real_quick_ratio").get<double>());
            if (!in.lines) {
                EXPECT_EQ(korvane::text_ratio(in.ca, in.cb, in.autojunk),
                          c.at("ratio").get<double>());
            }
        }
        {
            // Const here because find_longest_match() can be called on a const matcher, and all
            // queries of the case share this one.
            const SequenceMatcher sm = in.make();
            // Each query is one flat array: alo, ahi, blo, bhi, then the expected a, b and size.
            for (const auto& q : c.at("longest")) {
                const MatchBlock got = sm.find_longest_match(q[0], q[1], q[2], q[3]);
                const MatchBlock want{q[4].get<std::size_t>(), q[5].get<std::size_t>(),
                                      q[6].get<std::size_t>()};
                EXPECT_EQ(got, want) << "find_longest_match" << q.dump() << " got (" << got.a << " "
                                     << got.b << " " << got.size << ")";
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
    // Equal inputs, empty or not, give no output at all, not even the two file header lines.
    EXPECT_EQ(korvane::unified_diff({}, {}, "a", "b"), V{});
    EXPECT_EQ(korvane::unified_diff({"x", "y"}, {"x", "y"}, "a", "b"), V{});
    // An empty range is written as start 0 and length 0, while the two added lines give "+1,2".
    EXPECT_EQ(korvane::unified_diff({}, {"x", "y"}, "old.bsl", "new.bsl"),
              (V{"--- old.bsl", "+++ new.bsl", "@@ -0,0 +1,2 @@", "+x", "+y"}));
    // Without names the headers keep their trailing space. A range of one line leaves out its
    // length, hence "-1" and not "-1,1".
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
    // Even with nothing to match, the list ends with a zero-size block at (size of a, size of b).
    EXPECT_EQ(sm.matching_blocks(), (std::vector<MatchBlock>{{0, 0, 0}}));
}

// b of 199 / 200 lines with "x" four times (> 200 // 100 + 1 = 3): with
// autojunk "x" is popular only at 200 lines, and a match found through another
// line still extends over the popular "x" lines.
TEST(Difflib, AutojunkThresholdAt200Lines) {
    // Lines are "u0", "u1" and so on, all distinct, except for "x" at four fixed positions. n must
    // be above 150, or the last write would run past the end.
    auto make_b = [](std::size_t n) {
        std::vector<std::string> b;
        for (std::size_t i = 0; i < n; ++i)
            b.push_back(std::string(1, 'u').append(std::to_string(i)));
        for (std::size_t p : {5, 50, 51, 150})
            b[p] = std::string(1, 'x');
        return b;
    };
    // Elements 2 to 5 equal b[49..52], with two "x" in the middle. "u150" matches nothing, because
    // position 150 of b holds "x".
    const std::vector<std::string> a{"x", "q", "u49", "x", "x", "u52", "u150", "u151"};
    using B = std::vector<MatchBlock>;
    // At 199 lines the flag must make no difference: the leading "x" of a still finds b[5].
    for (bool aj : {true, false}) {
        auto sm = SequenceMatcher::lines(a, make_b(199), aj);
        EXPECT_EQ(sm.matching_blocks(), (B{{0, 5, 1}, {2, 49, 4}, {7, 151, 1}, {8, 199, 0}}));
    }
    auto junked = SequenceMatcher::lines(a, make_b(200), true);
    // "x" can no longer start a match, so the block {0, 5, 1} disappears. "u49" still does, and
    // extending it over the two "x" and "u52" gives the size of 4.
    EXPECT_EQ(junked.matching_blocks(), (B{{2, 49, 4}, {7, 151, 1}, {8, 200, 0}}));
    // The blocks match 4 + 1 = 5 elements, out of 8 + 200 = 208 in total.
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
    // With no match the result is the start of both ranges with size 0.
    EXPECT_EQ(none.find_longest_match(0, 2, 0, 1), (MatchBlock{0, 0, 0}));
    auto ties = SequenceMatcher::chars("abab", "baba");
    // "aba" at a 0, b 1 and "bab" at a 1, b 0 both have length 3. The one that starts earlier in a
    // wins, although it starts later in b.
    EXPECT_EQ(ties.find_longest_match(0, 4, 0, 4), (MatchBlock{0, 1, 3}));
}

// Python's find_longest_match transcribed literally (dicts as std::map), to
// check both internal searches (byte lanes for narrow ranges of few symbols,
// b2j otherwise) on ranges and sizes around their limits.
MatchBlock reference_longest_match(const std::vector<std::uint32_t>& a,
                                   const std::vector<std::uint32_t>& b, bool autojunk,
                                   std::size_t alo, std::size_t ahi, std::size_t blo,
                                   std::size_t bhi) {
    // Maps each symbol of b to its positions in ascending order. The search loop relies on that
    // order when it stops at the first j past bhi.
    std::map<std::uint32_t, std::vector<std::size_t>> b2j;
    for (std::size_t j = 0; j < b.size(); ++j)
        b2j[b[j]].push_back(j);
    if (autojunk && b.size() >= 200) {
        // Integer division: 200 and 260 elements both give 3, so a symbol is dropped from its
        // fourth occurrence on.
        const std::size_t ntest = b.size() / 100 + 1;
        for (auto it = b2j.begin(); it != b2j.end();) {
            it = it->second.size() > ntest ? b2j.erase(it) : std::next(it);
        }
    }
    std::size_t besti = alo, bestj = blo, bestsize = 0;
    // For the previous i, the length of the common run that ends at each j. Only positions from
    // blo up are stored, so a run can't reach back before the range.
    std::map<std::size_t, std::size_t> j2len;
    for (std::size_t i = alo; i < ahi; ++i) {
        std::map<std::size_t, std::size_t> newj2len;
        auto it = b2j.find(a[i]);
        if (it != b2j.end()) {
            for (std::size_t j : it->second) {
                if (j < blo) continue;
                if (j >= bhi) break;
                std::size_t k = 1;
                if (j > 0) {
                    auto prev = j2len.find(j - 1);
                    if (prev != j2len.end()) k = prev->second + 1;
                }
                newj2len[j] = k;
                // Strictly greater, so among runs of equal length the first one found is kept.
                // Using >= would break the tie rule.
                if (k > bestsize) {
                    besti = i - k + 1;
                    bestj = j - k + 1;
                    bestsize = k;
                }
            }
        }
        // Replaced even when a[i] has no entry in b2j. The empty row then ends every run, as it
        // must.
        j2len = std::move(newj2len);
    }
    // Dropped symbols are absent from b2j, so the run found so far may stop next to one. These two
    // loops compare the elements directly and grow the match over them within the ranges. If
    // nothing was found, the second loop can still grow a match from (alo, blo). When no symbol
    // was dropped, the run is already maximal and neither loop changes it.
    while (besti > alo && bestj > blo && a[besti - 1] == b[bestj - 1]) {
        --besti;
        --bestj;
        ++bestsize;
    }
    while (besti + bestsize < ahi && bestj + bestsize < bhi &&
           a[besti + bestsize] == b[bestj + bestsize]) {
        ++bestsize;
    }
    return MatchBlock{besti, bestj, bestsize};
}

TEST(Difflib, FindLongestMatchAgreesWithReference) {
    // The fixed seed makes every run draw the same inputs, so the round number in a failure
    // message is enough to reproduce it.
    std::mt19937 gen(12345);
    // Returns a value from 0 to n - 1. n must not be 0, which is why the callers below pass a size
    // plus 1.
    auto below = [&](std::size_t n) { return static_cast<std::size_t>(gen() % n); };
    for (int round = 0; round < 300; ++round) {
        const std::size_t alphabet =
            std::vector<std::size_t>{2, 5, 40, 253, 254, 255, 400}[below(7)];
        // 199 and 200 lie on either side of the autojunk limit, and 0 covers an empty b.
        const std::size_t lb =
            std::vector<std::size_t>{0, 1, 17, 127, 128, 129, 199, 200, 260}[below(9)];
        std::vector<std::uint32_t> b(lb);
        for (auto& x : b)
            x = static_cast<std::uint32_t>(1000 + below(alphabet));
        // a: a copy of b with changes, or unrelated.
        std::vector<std::uint32_t> a;
        // Two rounds in three derive a from b, dropping about a tenth of the elements and
        // redrawing about an eighth of the rest, which leaves long common runs. The redraw uses
        // alphabet + 5, so a can hold symbols that b never has.
        if (below(3)) {
            for (auto x : b) {
                if (below(10) == 0) continue;
                a.push_back(below(8) == 0 ? static_cast<std::uint32_t>(1000 + below(alphabet + 5))
                                          : x);
            }
        } else {
            a.resize(below(300));
            for (auto& x : a)
                x = static_cast<std::uint32_t>(1000 + below(alphabet + 5));
        }
        const bool autojunk = below(2) == 0;
        const SequenceMatcher sm(a, b, autojunk);
        for (int q = 0; q < 20; ++q) {
            // The bounds may equal the size, and the swaps below put them in order, so empty
            // ranges occur too.
            std::size_t alo = below(a.size() + 1), ahi = below(a.size() + 1);
            std::size_t blo = below(b.size() + 1), bhi = below(b.size() + 1);
            if (alo > ahi) std::swap(alo, ahi);
            if (blo > bhi) std::swap(blo, bhi);
            // The first query of each round covers both sequences completely.
            if (q == 0) alo = 0, ahi = a.size(), blo = 0, bhi = b.size();
            EXPECT_EQ(sm.find_longest_match(alo, ahi, blo, bhi),
                      reference_longest_match(a, b, autojunk, alo, ahi, blo, bhi))
                << "round " << round << " query " << alo << " " << ahi << " " << blo << " " << bhi;
        }
    }
}

TEST(Difflib, CharsDecodeUtf8ByCodePoints) {
    // "Модуль" vs "Модули": 5 of 6 code points match (not 10 of 12 bytes + noise).
    EXPECT_EQ(korvane::text_ratio("Модуль", "Модули"), 2.0 * 5 / 12);
    auto sm = SequenceMatcher::chars("Модуль", "Модули");
    // Each Cyrillic letter takes two bytes in UTF-8, so a size of 6 shows that code points are
    // counted.
    EXPECT_EQ(sm.size_a(), 6u);
    EXPECT_EQ(sm.size_b(), 6u);
    // A bad byte is a symbol of its own, equal only to the same bad byte.
    EXPECT_EQ(korvane::text_ratio("a\xff", "a\xff"), 1.0);
    // Only the "a" matches: 2 * 1 / 4 = 0.5.
    EXPECT_EQ(korvane::text_ratio("a\xff", "a\xfe"), 0.5);
}

// Symbols can be any 32-bit value, including 0 and the maximum, with none reserved as a marker.
TEST(Difflib, ArbitrarySymbols) {
    SequenceMatcher sm({0xFFFFFFFFu, 7, 0, 7}, {7, 0, 0xFFFFFFFFu, 123456789u});
    // The run 7, 0 is the longest match. 0xFFFFFFFF is in both inputs, but before that run in a
    // and after it in b, so it can't form a block.
    EXPECT_EQ(sm.matching_blocks(), (std::vector<MatchBlock>{{1, 0, 2}, {4, 4, 0}}));
    EXPECT_EQ(sm.ratio(), 0.5);
    // Ignoring order, 0xFFFFFFFF counts as well: 2 * 3 / 8 = 0.75, against 2 * 2 / 8 = 0.5 for
    // ratio().
    EXPECT_EQ(sm.quick_ratio(), 0.75);
}

}  // namespace
