#include "engine/core/difflib.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/core/difflib_symbols.hpp"
#include "engine/core/platform_thread.hpp"

namespace korvane {

namespace {

// Per-thread scratch memory, reused across matchers so that short sequences
// (names compared by ratio()) cost no allocation beyond the matcher's own.
struct Workspace {
    // find_longest_match: two rows of cells indexed by j + 1, a cell being
    // (row generation << 32) | length of the match ending at b[j] in that row.
    std::vector<std::uint64_t> cells[2];
    std::uint32_t gen = 0;
    // get_matching_blocks
    struct Range {
        std::size_t alo, ahi, blo, bhi;
    };
    std::vector<Range> queue;
    std::vector<MatchBlock> found;
    // quick_ratio
    std::vector<std::uint32_t> counts;

    static Workspace& get() { return platform::per_thread<Workspace>(); }
};

double calculate_ratio(std::size_t matches, std::size_t length) {
    if (length) return 2.0 * static_cast<double>(matches) / static_cast<double>(length);
    return 1.0;
}

// find_longest_match for a narrow range of b (at most kDenseWidth) with no
// popular elements and at most 254 distinct symbols: the same dynamic
// programme (length of the run of equal elements ending at (i, j), counted from
// alo and blo) computed for all j of a row at once in byte lanes (SSE2), with
// no data-dependent branch in the common case. When a row's largest length
// beats the best so far, the first j having it is taken, which is what
// Python's ascending loop with "k > bestsize" keeps. Lengths fit a byte: a run
// is never longer than the width.
constexpr std::size_t kDenseWidth = 128;
#if defined(__SSE2__)
constexpr bool kHaveDense = true;

MatchBlock dense_longest_match(const std::uint32_t* a, const std::uint32_t* b, std::size_t alo,
                               std::size_t ahi, std::size_t blo, std::size_t bhi) {
    constexpr std::size_t kLanes = 16;
    const std::size_t width = bhi - blo;
    const std::size_t chunks = (width + kLanes - 1) / kLanes;
    // b's slice as bytes, padded with 0xFF (no symbol of a is 0xFF).
    alignas(16) std::uint8_t bs[kDenseWidth];
    for (std::size_t j = 0; j < width; ++j)
        bs[j] = static_cast<std::uint8_t>(b[blo + j]);
    std::memset(bs + width, 0xFF, chunks * kLanes - width);
    // Two rows of lengths, lane j for b[blo + j]. Each row is stored and
    // loaded in whole aligned chunks (the shift by one column is done in
    // registers), so that loads are forwarded from the stores of the row before.
    __m128i rows[2][kDenseWidth / kLanes];
    for (std::size_t c = 0; c < chunks; ++c)
        rows[0][c] = rows[1][c] = _mm_setzero_si128();
    const __m128i* bv = reinterpret_cast<const __m128i*>(bs);

    std::size_t besti = alo, bestj = blo, bestsize = 0;
    __m128i* prv = rows[0];
    __m128i* cur = rows[1];
    const __m128i one = _mm_set1_epi8(1);
    __m128i need = one;  // bestsize + 1 in every lane
    for (std::size_t i = alo; i < ahi; ++i) {
        const __m128i sym = _mm_set1_epi8(static_cast<char>(a[i]));
        __m128i top = _mm_setzero_si128();
        __m128i carry = _mm_setzero_si128();  // previous chunk of the row before
        for (std::size_t c = 0; c < chunks; ++c) {
            const __m128i p = prv[c];
            // length at (i - 1, j - 1) in lane j
            const __m128i diag = _mm_or_si128(_mm_slli_si128(p, 1), _mm_srli_si128(carry, 15));
            carry = p;
            const __m128i len = _mm_and_si128(_mm_add_epi8(diag, one), _mm_cmpeq_epi8(bv[c], sym));
            cur[c] = len;
            top = _mm_max_epu8(top, len);
        }
        // Some length >= bestsize + 1?
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(top, need), top)) != 0) {
            __m128i m = _mm_max_epu8(top, _mm_srli_si128(top, 8));
            m = _mm_max_epu8(m, _mm_srli_si128(m, 4));
            m = _mm_max_epu8(m, _mm_srli_si128(m, 2));
            m = _mm_max_epu8(m, _mm_srli_si128(m, 1));
            const auto k = static_cast<std::uint8_t>(_mm_cvtsi128_si32(m));
            const __m128i kv = _mm_set1_epi8(static_cast<char>(k));
            std::size_t at = 0;
            for (std::size_t c = 0; c < chunks; ++c) {
                const int hit = _mm_movemask_epi8(_mm_cmpeq_epi8(cur[c], kv));
                if (hit) {
                    at = c * kLanes +
                         static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(hit)));
                    break;
                }
            }
            besti = i - k + 1;
            bestj = blo + at - k + 1;
            bestsize = k;
            need = _mm_set1_epi8(static_cast<char>(k + 1));
        }
        std::swap(prv, cur);
    }
    return MatchBlock{besti, bestj, bestsize};
}
#else
constexpr bool kHaveDense = false;
MatchBlock dense_longest_match(const std::uint32_t*, const std::uint32_t*, std::size_t alo,
                               std::size_t, std::size_t blo, std::size_t) {
    return MatchBlock{alo, blo, 0};
}
#endif

}  // namespace

const char* op_tag_name(OpTag tag) {
    switch (tag) {
        case OpTag::Equal:
            return "equal";
        case OpTag::Replace:
            return "replace";
        case OpTag::Delete:
            return "delete";
        case OpTag::Insert:
            return "insert";
    }
    return "?";
}

SequenceMatcher::SequenceMatcher(std::vector<std::uint32_t> a, std::vector<std::uint32_t> b,
                                 bool autojunk)
    : a_(std::move(a)), b_(std::move(b)), autojunk_(autojunk) {
    nsym_ = difflib_symbols::renumber(a_, b_);
    chain_b();
}

SequenceMatcher::SequenceMatcher(Dense, std::vector<std::uint32_t> a, std::vector<std::uint32_t> b,
                                 std::uint32_t nsym, bool autojunk)
    : a_(std::move(a)), b_(std::move(b)), nsym_(nsym), autojunk_(autojunk) {
    chain_b();
}

SequenceMatcher SequenceMatcher::lines(const std::vector<std::string>& a,
                                       const std::vector<std::string>& b, bool autojunk) {
    std::vector<std::uint32_t> sa, sb;
    const std::uint32_t count = difflib_symbols::number_lines(a, b, sa, sb);
    return SequenceMatcher(Dense{}, std::move(sa), std::move(sb), count, autojunk);
}

SequenceMatcher SequenceMatcher::chars(std::string_view a, std::string_view b, bool autojunk) {
    std::vector<std::uint32_t> sa, sb;
    difflib_symbols::decode_utf8(a, sa);
    difflib_symbols::decode_utf8(b, sb);
    return SequenceMatcher(std::move(sa), std::move(sb), autojunk);
}

void SequenceMatcher::chain_b() {
    // b2j by counting sort: ranges first, then the positions, ascending.
    const std::size_t nranges = static_cast<std::size_t>(nsym_) + 1;
    const std::size_t base = 2 * nranges;
    index_.assign(base + b_.size(), 0);
    std::uint32_t* idx = index_.data();
    for (std::uint32_t s : b_)
        ++idx[2 * s + 1];  // count in the "end" slot
    std::uint32_t at = static_cast<std::uint32_t>(base);
    for (std::size_t s = 0; s < nranges; ++s) {
        const std::uint32_t n = idx[2 * s + 1];
        idx[2 * s] = at;
        idx[2 * s + 1] = at;  // grows to the end while filling
        at += n;
    }
    for (std::size_t j = 0; j < b_.size(); ++j) {
        idx[idx[2 * b_[j] + 1]++] = static_cast<std::uint32_t>(j);
    }
    const std::size_t n = b_.size();
    bool has_popular = false;
    if (autojunk_ && n >= 200) {
        // Popular elements are removed from b2j (they keep their positions in
        // b, so quick_ratio still counts them).
        const std::size_t ntest = n / 100 + 1;
        for (std::size_t s = 0; s < nsym_; ++s) {
            if (idx[2 * s + 1] - idx[2 * s] > ntest) {
                idx[2 * s + 1] = idx[2 * s];
                has_popular = true;
            }
        }
    }
    // nsym_ (a's symbols absent from b) must fit a byte and differ from 0xFF.
    dense_ok_ = kHaveDense && !has_popular && nsym_ < 0xFF;
}

MatchBlock SequenceMatcher::find_longest_match(std::size_t alo, std::size_t ahi, std::size_t blo,
                                               std::size_t bhi) const {
    ahi = std::min(ahi, a_.size());
    bhi = std::min(bhi, b_.size());
    alo = std::min(alo, ahi);
    blo = std::min(blo, bhi);
    return longest_match(alo, ahi, blo, bhi);
}

// difflib's find_longest_match with no junk function: the longest match found
// row by row (dense or sparse below, same result), then extended.
MatchBlock SequenceMatcher::longest_match(std::size_t alo, std::size_t ahi, std::size_t blo,
                                          std::size_t bhi) const {
    const std::uint32_t* a = a_.data();
    const std::uint32_t* b = b_.data();
    std::size_t besti = alo, bestj = blo, bestsize = 0;
    if (dense_ok_ && bhi - blo <= kDenseWidth) {
        const MatchBlock m = dense_longest_match(a, b, alo, ahi, blo, bhi);
        besti = m.a;
        bestj = m.b;
        bestsize = m.size;
    } else {
        sparse_longest_match(alo, ahi, blo, bhi, besti, bestj, bestsize);
    }
    // With no junk function isbjunk is always false: these two loops extend the
    // match over any equal elements, popular ones included (the two loops of
    // Python that extend over junk never run).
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

// The search of find_longest_match over b2j. Python keeps the lengths of the
// matches ending in the previous row in a dict keyed by j (j2len) and builds a
// new dict per row; here two arrays indexed by j + 1 take turns as "this row"
// and "previous row", and a cell counts only when it carries the previous
// row's generation, so nothing is ever cleared. The positions of a row are
// visited in ascending order and the best match is updated on
// "k > bestsize", as in Python, which gives the same tie-breaking (earliest i,
// then earliest j). Popular symbols have no positions, as in Python.
void SequenceMatcher::sparse_longest_match(std::size_t alo, std::size_t ahi, std::size_t blo,
                                           std::size_t bhi, std::size_t& besti, std::size_t& bestj,
                                           std::size_t& bestsize) const {
    const std::uint32_t* a = a_.data();
    Workspace& ws = Workspace::get();
    const std::size_t need = b_.size() + 1;
    if (ws.cells[0].size() < need) {
        ws.cells[0].resize(need, 0);
        ws.cells[1].resize(need, 0);
    }
    if (ws.gen > std::numeric_limits<std::uint32_t>::max() - (ahi - alo) - 4) {
        std::fill(ws.cells[0].begin(), ws.cells[0].end(), 0);
        std::fill(ws.cells[1].begin(), ws.cells[1].end(), 0);
        ws.gen = 0;
    }
    std::uint64_t* cells[2] = {ws.cells[0].data(), ws.cells[1].data()};
    // Skip one generation: the first row's "previous row" was never written.
    std::uint32_t gen = ws.gen + 1;

    const std::uint32_t* idx = index_.data();
    const auto ublo = static_cast<std::uint32_t>(blo);
    const auto ubhi = static_cast<std::uint32_t>(bhi);

    for (std::size_t i = alo; i < ahi; ++i) {
        ++gen;
        const std::uint32_t sym = a[i];
        const std::uint32_t* p = idx + idx[2 * sym];
        const std::uint32_t* const e = idx + idx[2 * sym + 1];
        if (p == e) continue;
        if (*p < ublo) {
            if (e - p > 16) {
                p = std::lower_bound(p, e, ublo);
            } else {
                while (p != e && *p < ublo)
                    ++p;
            }
        }
        std::uint64_t* const cur = cells[gen & 1];
        const std::uint64_t* const prv = cells[(gen - 1) & 1];
        const std::uint64_t tag = static_cast<std::uint64_t>(gen) << 32;
        const std::uint32_t prev = gen - 1;
        for (; p != e; ++p) {
            const std::uint32_t j = *p;
            if (j >= ubhi) break;
            const std::uint64_t c = prv[j];  // the match ending at b[j - 1] in row i - 1
            const std::uint32_t k =
                (static_cast<std::uint32_t>(c >> 32) == prev ? static_cast<std::uint32_t>(c) : 0) +
                1;
            cur[j + 1] = tag | k;
            if (k > bestsize) {
                besti = i - k + 1;
                bestj = j - k + 1;
                bestsize = k;
            }
        }
    }
    ws.gen = gen;
}

const std::vector<MatchBlock>& SequenceMatcher::matching_blocks() {
    if (blocks_done_) return blocks_;
    const std::size_t la = a_.size(), lb = b_.size();
    Workspace& ws = Workspace::get();
    auto& queue = ws.queue;
    auto& found = ws.found;
    queue.clear();
    found.clear();
    queue.push_back({0, la, 0, lb});
    while (!queue.empty()) {
        const Workspace::Range r = queue.back();
        queue.pop_back();
        const MatchBlock x = longest_match(r.alo, r.ahi, r.blo, r.bhi);
        const std::size_t i = x.a, j = x.b, k = x.size;
        if (k) {
            found.push_back(x);
            if (r.alo < i && r.blo < j) queue.push_back({r.alo, i, r.blo, j});
            if (i + k < r.ahi && j + k < r.bhi) queue.push_back({i + k, r.ahi, j + k, r.bhi});
        }
    }
    // Blocks never overlap in a, so ordering by a is Python's tuple sort.
    std::sort(found.begin(), found.end(),
              [](const MatchBlock& x, const MatchBlock& y) { return x.a < y.a; });
    blocks_.clear();
    blocks_.reserve(found.size() + 1);
    std::size_t i1 = 0, j1 = 0, k1 = 0;
    for (const auto& m : found) {
        if (i1 + k1 == m.a && j1 + k1 == m.b) {
            k1 += m.size;
        } else {
            if (k1) blocks_.push_back({i1, j1, k1});
            i1 = m.a;
            j1 = m.b;
            k1 = m.size;
        }
    }
    if (k1) blocks_.push_back({i1, j1, k1});
    blocks_.push_back({la, lb, 0});
    blocks_done_ = true;
    return blocks_;
}

const std::vector<Opcode>& SequenceMatcher::opcodes() {
    if (opcodes_done_) return opcodes_;
    opcodes_.clear();
    std::size_t i = 0, j = 0;
    for (const auto& m : matching_blocks()) {
        const std::size_t ai = m.a, bj = m.b, size = m.size;
        if (i < ai && j < bj) {
            opcodes_.push_back({OpTag::Replace, i, ai, j, bj});
        } else if (i < ai) {
            opcodes_.push_back({OpTag::Delete, i, ai, j, bj});
        } else if (j < bj) {
            opcodes_.push_back({OpTag::Insert, i, ai, j, bj});
        }
        i = ai + size;
        j = bj + size;
        if (size) opcodes_.push_back({OpTag::Equal, ai, i, bj, j});
    }
    opcodes_done_ = true;
    return opcodes_;
}

std::vector<std::vector<Opcode>> SequenceMatcher::grouped_opcodes(int n_) {
    const std::size_t n = n_ < 0 ? 0 : static_cast<std::size_t>(n_);
    std::vector<Opcode> codes = opcodes();
    if (codes.empty()) codes.push_back({OpTag::Equal, 0, 1, 0, 1});
    // max(i1, i2 - n) and min(i2, i1 + n) without unsigned wrap-around.
    auto back_n = [n](std::size_t lo, std::size_t hi) { return hi - lo > n ? hi - n : lo; };
    auto fwd_n = [n](std::size_t lo, std::size_t hi) { return hi - lo > n ? lo + n : hi; };
    if (codes.front().tag == OpTag::Equal) {
        Opcode& c = codes.front();
        c.i1 = back_n(c.i1, c.i2);
        c.j1 = back_n(c.j1, c.j2);
    }
    if (codes.back().tag == OpTag::Equal) {
        Opcode& c = codes.back();
        c.i2 = fwd_n(c.i1, c.i2);
        c.j2 = fwd_n(c.j1, c.j2);
    }
    const std::size_t nn = n + n;
    std::vector<std::vector<Opcode>> groups;
    std::vector<Opcode> group;
    for (Opcode c : codes) {
        if (c.tag == OpTag::Equal && c.i2 - c.i1 > nn) {
            group.push_back({c.tag, c.i1, fwd_n(c.i1, c.i2), c.j1, fwd_n(c.j1, c.j2)});
            groups.push_back(std::move(group));
            group.clear();
            c.i1 = back_n(c.i1, c.i2);
            c.j1 = back_n(c.j1, c.j2);
        }
        group.push_back(c);
    }
    if (!group.empty() && !(group.size() == 1 && group[0].tag == OpTag::Equal)) {
        groups.push_back(std::move(group));
    }
    return groups;
}

double SequenceMatcher::ratio() {
    std::size_t matches = 0;
    for (const auto& m : matching_blocks())
        matches += m.size;
    return calculate_ratio(matches, a_.size() + b_.size());
}

double SequenceMatcher::quick_ratio() const {
    // Python counts, per element of a, whether b still has an unused copy:
    // the sum over symbols of min(count in a, count in b).
    auto& avail = Workspace::get().counts;
    avail.assign(static_cast<std::size_t>(nsym_) + 1, 0);
    for (std::uint32_t s : b_)
        ++avail[s];
    std::size_t matches = 0;
    for (std::uint32_t s : a_) {
        if (avail[s]) {
            --avail[s];
            ++matches;
        }
    }
    return calculate_ratio(matches, a_.size() + b_.size());
}

double SequenceMatcher::real_quick_ratio() const {
    const std::size_t la = a_.size(), lb = b_.size();
    return calculate_ratio(std::min(la, lb), la + lb);
}

double text_ratio(std::string_view a, std::string_view b, bool autojunk) {
    return SequenceMatcher::chars(a, b, autojunk).ratio();
}

}  // namespace korvane
