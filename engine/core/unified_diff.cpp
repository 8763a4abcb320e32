// The unified diff of two line lists, in the form of Python's difflib.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/difflib.hpp"
#include "engine/core/text.hpp"
#include "engine/core/unified_diff.hpp"

namespace korvane {

namespace {

// difflib._format_range_unified
std::string format_range_unified(std::size_t start, std::size_t stop) {
    // Opcode ranges are zero-based and half-open, while a hunk header counts lines from one: start
    // 4 and stop 7 give "5,3".
    std::size_t beginning = start + 1;
    const std::size_t length = stop - start;
    // A range of one line leaves its count out, so 4..5 becomes "5" and not "5,1".
    if (length == 1) return std::to_string(beginning);
    // An empty range names the line before it: 4..4 gives "4,0", and 0..0 at the top of a list
    // gives "0,0".
    if (!length) --beginning;
    return std::to_string(beginning) + "," + std::to_string(length);
}

}  // namespace

std::vector<std::string> unified_diff(const std::vector<std::string>& a,
                                      const std::vector<std::string>& b, std::string_view fromfile,
                                      std::string_view tofile, int n) {
    // Each list serves as its own keys, so lines match only when their text is identical.
    return unified_diff_keyed(a, b, a, b, fromfile, tofile, n);
}

std::vector<std::string> unified_diff_keyed(const std::vector<std::string>& a,
                                            const std::vector<std::string>& b,
                                            const std::vector<std::string>& a_keys,
                                            const std::vector<std::string>& b_keys,
                                            std::string_view fromfile, std::string_view tofile,
                                            int n) {
    std::vector<std::string> out;
    // The matcher sees the keys alone, yet its opcode indexes are used on a and b below. Each key
    // list must therefore be as long as its line list, or a[i] and b[j] would read the wrong line
    // or run past the end.
    SequenceMatcher sm = SequenceMatcher::lines(a_keys, b_keys, true);
    // The file headers wait for the first group, so inputs without any group return an empty list
    // instead of two lone headers.
    bool started = false;
    for (const auto& group : sm.grouped_opcodes(n)) {
        if (!started) {
            started = true;
            out.push_back("--- " + std::string(fromfile));
            out.push_back("+++ " + std::string(tofile));
        }
        // The hunk header spans from the start of the first opcode to the end of the last, on both
        // sides.
        const Opcode& first = group.front();
        const Opcode& last = group.back();
        out.push_back("@@ -" + format_range_unified(first.i1, last.i2) + " +" +
                      format_range_unified(first.j1, last.j2) + " @@");
        for (const Opcode& c : group) {
            // Lines with equal keys may still differ in text; the copy from a is written and the
            // one from b is dropped.
            if (c.tag == OpTag::Equal) {
                for (std::size_t i = c.i1; i < c.i2; ++i)
                    out.push_back(" " + a[i]);
                continue;
            }
            // A Replace passes through both of these branches, so its removed lines come before
            // its added ones.
            if (c.tag == OpTag::Replace || c.tag == OpTag::Delete) {
                for (std::size_t i = c.i1; i < c.i2; ++i)
                    out.push_back("-" + a[i]);
            }
            if (c.tag == OpTag::Replace || c.tag == OpTag::Insert) {
                for (std::size_t j = c.j1; j < c.j2; ++j)
                    out.push_back("+" + b[j]);
            }
        }
    }
    return out;
}

std::string unified_diff_of_texts(std::string_view old_text, std::string_view new_text,
                                  std::size_t max_lines) {
    // The split drops the terminators, so texts that differ only in CR LF against LF, or in a
    // final line break, count as equal.
    const std::vector<std::string> old_lines = split_lines(old_text);
    const std::vector<std::string> new_lines = split_lines(new_text);
    // Equal line lists give no diff lines at all, headers included.
    if (old_lines == new_lines) return {};
    std::vector<std::string> lines = unified_diff(old_lines, new_lines, "before", "after", 3);
    // The headers count towards the limit, but the notice is added on top: 200 lines with a limit
    // of 120 come out as 121. The total is taken before resize, which would otherwise hide it.
    if (lines.size() > max_lines) {
        const std::size_t total = lines.size();
        lines.resize(max_lines);
        lines.push_back("... diff truncated; total lines: " + std::to_string(total));
    }
    return join(lines, "\n");
}

std::string unified_diff_of_texts_ignoring_space(std::string_view old_text,
                                                 std::string_view new_text, std::size_t max_lines) {
    const std::vector<std::string> old_lines = split_lines(old_text);
    const std::vector<std::string> new_lines = split_lines(new_text);
    // One key per line, in line order; a blank line yields an empty key instead of being skipped,
    // which keeps keys and lines aligned.
    auto keys = [](const std::vector<std::string>& lines) {
        std::vector<std::string> out;
        out.reserve(lines.size());
        for (const auto& l : lines)
            out.emplace_back(trim(l));
        return out;
    };
    const std::vector<std::string> old_keys = keys(old_lines), new_keys = keys(new_lines);
    // A change of indentation alone ends here with an empty text, but an added blank line makes
    // the key lists differ in length and is still reported.
    if (old_keys == new_keys) return {};
    std::vector<std::string> lines =
        unified_diff_keyed(old_lines, new_lines, old_keys, new_keys, "before", "after", 3);
    if (lines.size() > max_lines) {
        const std::size_t total = lines.size();
        lines.resize(max_lines);
        lines.push_back("... diff truncated; total lines: " + std::to_string(total));
    }
    return join(lines, "\n");
}

}  // namespace korvane
