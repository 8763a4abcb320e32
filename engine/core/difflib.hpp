#pragma once
// Gestalt pattern matching (Ratcliff/Obershelp) with exactly the results of
// Python's difflib.SequenceMatcher when no junk function is given:
// longest-match tie-breaking, the popular-element rule (autojunk) switchable,
// matching blocks with adjacent blocks joined, opcodes, grouped opcodes and
// the ratios; plus the unified diff text (no timestamps, no line terminators).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

struct MatchBlock {
    std::size_t a = 0;
    std::size_t b = 0;
    std::size_t size = 0;
    bool operator==(const MatchBlock&) const = default;
};

enum class OpTag { Equal, Replace, Delete, Insert };

// "equal", "replace", "delete", "insert"
const char* op_tag_name(OpTag tag);

struct Opcode {
    OpTag tag = OpTag::Equal;
    std::size_t i1 = 0, i2 = 0, j1 = 0, j2 = 0;
    bool operator==(const Opcode&) const = default;
};

// Works on sequences of integer symbols; equal symbols are equal elements.
// Lines and code points are mapped to symbols by the factory functions.
// Internally the symbols are renumbered densely (symbols of b get 0..n-1, a
// symbol of a that b lacks gets n), so the arguments may be any 32-bit values.
//
// Like Python's object, a matcher caches its matching blocks and opcodes; the
// non-const members are not safe to call concurrently on one object. Unlike
// Python, grouped_opcodes() does not trim the cached opcodes in place (Python's
// get_grouped_opcodes() rewrites the first and last tuple of the list that
// get_opcodes() returns later); every call gives the answer of a fresh matcher.
class SequenceMatcher {
  public:
    SequenceMatcher(std::vector<std::uint32_t> a, std::vector<std::uint32_t> b,
                    bool autojunk = true);

    // Sequences of lines (strings compared for byte equality).
    static SequenceMatcher lines(const std::vector<std::string>& a,
                                 const std::vector<std::string>& b, bool autojunk = true);
    // Sequences of Unicode code points of two UTF-8 texts. A byte that does not
    // start a well-formed UTF-8 sequence becomes the symbol 0xDC00 + byte, which
    // is what Python's decode("utf-8", "surrogateescape") gives.
    static SequenceMatcher chars(std::string_view a, std::string_view b, bool autojunk = true);

    std::size_t size_a() const { return a_.size(); }
    std::size_t size_b() const { return b_.size(); }

    // Safe to call from several threads at once (its scratch memory is per thread).
    MatchBlock find_longest_match(std::size_t alo, std::size_t ahi, std::size_t blo,
                                  std::size_t bhi) const;
    const std::vector<MatchBlock>& matching_blocks();  // ends with {len(a), len(b), 0}
    const std::vector<Opcode>& opcodes();
    // n < 0 is taken as 0.
    std::vector<std::vector<Opcode>> grouped_opcodes(int n = 3);
    double ratio();
    double quick_ratio() const;
    double real_quick_ratio() const;

  private:
    struct Dense {};  // a and b already renumbered as described above
    SequenceMatcher(Dense, std::vector<std::uint32_t> a, std::vector<std::uint32_t> b,
                    std::uint32_t nsym, bool autojunk);

    std::vector<std::uint32_t> a_, b_;  // dense symbols (see above)
    std::uint32_t nsym_ = 0;            // distinct symbols of b; a's symbols absent from b == nsym_
    bool autojunk_;
    // b2j in one block: for symbol s (0..nsym_), index_[2s] .. index_[2s + 1] is
    // the range of its positions in b (ascending), stored from index_[2 * (nsym_ + 1)]
    // on. The range of a popular symbol (autojunk) and of nsym_ is empty.
    std::vector<std::uint32_t> index_;
    bool dense_ok_ = false;  // no popular symbols and few symbols: see longest_match
    std::vector<MatchBlock> blocks_;
    bool blocks_done_ = false;
    std::vector<Opcode> opcodes_;
    bool opcodes_done_ = false;
    void chain_b();
    MatchBlock longest_match(std::size_t alo, std::size_t ahi, std::size_t blo,
                             std::size_t bhi) const;
    void sparse_longest_match(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi,
                              std::size_t& besti, std::size_t& bestj, std::size_t& bestsize) const;
};

// difflib's ratio helper for two UTF-8 texts compared by code points.
double text_ratio(std::string_view a, std::string_view b, bool autojunk = true);

// difflib.unified_diff(a, b, fromfile, tofile, n=n, lineterm="") as a list of lines.
std::vector<std::string> unified_diff(const std::vector<std::string>& a,
                                      const std::vector<std::string>& b,
                                      std::string_view fromfile = "", std::string_view tofile = "",
                                      int n = 3);

// Unified diff text of two texts (labels "before"/"after", 3 context lines),
// cut after max_lines lines with a closing truncation line.
std::string unified_diff_of_texts(std::string_view old_text, std::string_view new_text,
                                  std::size_t max_lines = 120);

}  // namespace korvane
