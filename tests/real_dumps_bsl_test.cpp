// Invariants of the method parser on the real typical-configuration dumps
// (skipped when ../shared/data is absent).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "engine/bsl/bsl.hpp"
#include "engine/bsl/signatures.hpp"
#include "engine/core/text.hpp"
#include "tests/test_support.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// Expects text whose breaks are already plain \n, and swaps each for brk: "a\nb" with "\r\n" gives
// "a\r\nb". A \r already present would be copied through and add a break of its own. The extra
// sixteenth in reserve leaves room for a two-byte brk in text averaging sixteen bytes a line;
// longer growth just reallocates.
std::string with_breaks(const std::string& lf_text, const std::string& brk) {
    std::string out;
    out.reserve(lf_text.size() + lf_text.size() / 16);
    for (char c : lf_text) {
        if (c == '\n')
            out += brk;
        else
            out.push_back(c);
    }
    return out;
}

TEST(RealDumps, EveryModuleParsesConsistently) {
    fs::path root = testing::unpacked_release("ssl-3.1.12.205");
    if (root.empty()) GTEST_SKIP() << "real dumps are not available";
    std::size_t modules = 0, methods = 0, with_annotations = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".bsl") continue;
        ++modules;
        std::string text = read_text(entry.path());
        ASSERT_FALSE(text.starts_with("\xEF\xBB\xBF")) << entry.path();
        std::string lf = unify_newlines(text);
        std::vector<std::string> lines = split_lf(lf);
        MethodMap map = parse_methods(text);
        int previous_end = 0;
        for (const auto& [key, m] : map) {
            ++methods;
            if (!m.annotations.empty()) ++with_annotations;
            ASSERT_EQ(key, to_lower(m.name)) << entry.path();
            ASSERT_GE(m.start_line, 1);
            // This bound and the one above must be fatal: both numbers are used as indexes into
            // lines further down.
            ASSERT_LE(m.end_line, static_cast<int>(lines.size()));
            ASSERT_LE(m.start_line, m.end_line);
            // Methods of a module do not overlap (no method here has the same key twice).
            ASSERT_GT(m.start_line, previous_end) << entry.path() << " " << m.name;
            previous_end = m.end_line;
            std::vector<std::string> own = split_lf(m.text);
            ASSERT_EQ(own.front(), lines[m.start_line - 1]);
            ASSERT_TRUE(kMethodStartRe().match(own.front())) << own.front();
            ASSERT_EQ(own.back(), lines[m.end_line - 1]);
            ASSERT_EQ(static_cast<int>(own.size()), m.end_line - m.start_line + 1);
            // A method that reaches the last line of the module is exempt, so one left open until
            // the end of the text does not fail here.
            if (m.end_line < static_cast<int>(lines.size())) {
                ASSERT_TRUE(kMethodEndRe().match(own.back())) << entry.path() << " " << m.name;
            }
            // The digest is taken over the normalized text, so it has to be recomputed through
            // normalize_bsl and not from m.text directly.
            ASSERT_EQ(m.hash, sha256_text(normalize_bsl(m.text)));
            Record sig = method_signature(&m);
            ASSERT_TRUE(sig["name"].is_string());
        }
        // The same text with other line breaks gives the same methods and digests.
        for (const char* brk : {"\r\n", "\r"}) {
            MethodMap other = parse_methods(with_breaks(lf, brk));
            // Equal sizes are required first, because the loop below reads both maps by the same
            // index. Comparing by position also pins the order of the methods.
            ASSERT_EQ(other.size(), map.size()) << entry.path();
            for (std::size_t i = 0; i < map.size(); ++i) {
                const auto& a = map.items()[i];
                const auto& b = other.items()[i];
                ASSERT_EQ(a.first, b.first);
                ASSERT_EQ(a.second.start_line, b.second.start_line);
                ASSERT_EQ(a.second.end_line, b.second.end_line);
                ASSERT_EQ(a.second.hash, b.second.hash);
            }
        }
    }
    // These floors keep the test from passing on an almost empty folder, where the loop would have
    // nothing to assert.
    EXPECT_GT(modules, 2000u);
    EXPECT_GT(methods, 20000u);
    RecordProperty("modules", static_cast<int>(modules));
    RecordProperty("methods", static_cast<int>(methods));
}

// Every method whose header line begins with Асинх, in both releases, is
// parsed as an asynchronous method that ends at its own end line, and has a
// signature of its own.
TEST(RealDumps, EveryAsynchronousMethodIsParsed) {
    for (const char* release : {"ssl-3.1.12.205", "ssl-3.1.12.238"}) {
        SCOPED_TRACE(release);
        const fs::path root = testing::unpacked_release(release);
        // The skip returns from the whole test, so a missing first release means the second is not
        // looked at either.
        if (root.empty()) GTEST_SKIP() << "real dumps are not available";
        std::size_t headers = 0;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (!entry.is_regular_file() || entry.path().extension() != ".bsl") continue;
            const std::string text = read_text(entry.path());
            const std::vector<std::string> lines = split_lf(unify_newlines(text));
            // Finds a method by its header line. The pointers refer to elements of methods, which
            // must stay unmodified while they are in use.
            std::map<int, const BslMethod*> by_start;
            const MethodMap methods = parse_methods(text);
            for (const auto& [key, m] : methods)
                by_start[m.start_line] = &m;
            for (std::size_t i = 0; i < lines.size(); ++i) {
                const std::string_view line = ltrim(lines[i]);
                const std::string first_word = to_lower(line.substr(0, line.find_first_of(" \t")));
                // A line without a space or tab is its own first word, so the size test drops a
                // line holding nothing but the keyword.
                if (first_word != "асинх" || line.size() <= first_word.size()) continue;
                ++headers;
                const int number = static_cast<int>(i) + 1;
                SCOPED_TRACE(entry.path().string() + ":" + std::to_string(number));
                // Must be fatal: for an absent number the operator[] below would insert a null
                // pointer, which is then dereferenced.
                ASSERT_TRUE(by_start.count(number));
                const BslMethod& m = *by_start[number];
                EXPECT_TRUE(m.async);
                // Its own end: the first end line after the header, of its kind.
                int end = number + 1;
                while (end <= static_cast<int>(lines.size()) &&
                       !kMethodEndRe().match(lines[static_cast<std::size_t>(end - 1)]))
                    ++end;
                EXPECT_EQ(m.end_line, end);
                const std::string end_word =
                    to_lower(trim(lines[static_cast<std::size_t>(end - 1)]));
                // Comparing by prefix accepts whatever follows the keyword on the end line, such
                // as a comment.
                EXPECT_TRUE(end_word.starts_with(to_lower(m.kind) == "функция" ? "конецфункции"
                                                                               : "конецпроцедуры"))
                    << end_word;
                const Record sig = method_signature(&m);
                EXPECT_EQ(sig["async"], true);
                EXPECT_EQ(sig["name"], m.name);
                // line has lost its indentation through ltrim, so raw has to begin at the first
                // word of the header and not at the blanks before it.
                EXPECT_TRUE(
                    sig["raw"].get<std::string>().starts_with(std::string(line.substr(0, 5))));
            }
        }
        // Checked inside the loop, so each release must reach the floor by itself.
        EXPECT_GT(headers, 200u);
    }
}

}  // namespace
}  // namespace korvane
