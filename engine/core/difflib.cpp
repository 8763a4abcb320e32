#include "engine/core/difflib.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace korvane {

namespace {

constexpr std::uint32_t kEmpty = std::numeric_limits<std::uint32_t>::max();

// Open-addressing map from 32-bit symbols to dense numbers 0..n-1, in the order
// of first insertion. The tables live in thread-local storage and are reused,
// so short sequences (path names) cost no allocation here.
class DenseIds {
public:
    explicit DenseIds(std::size_t expected) {
        std::size_t cap = 16;
        while (cap < expected * 2) cap <<= 1;
        auto& t = tables();
        keys_ = &t.keys;
        vals_ = &t.vals;
        if (keys_->size() < cap) {
            keys_->resize(cap);
            vals_->resize(cap);
        }
        std::fill(vals_->begin(), vals_->begin() + static_cast<std::ptrdiff_t>(cap), kEmpty);
        mask_ = cap - 1;
        shift_ = 32;
        for (std::size_t c = cap; c > 1; c >>= 1) --shift_;
    }

    std::uint32_t insert(std::uint32_t key) {
        std::size_t h = slot(key);
        std::uint32_t* keys = keys_->data();
        std::uint32_t* vals = vals_->data();
        while (vals[h] != kEmpty) {
            if (keys[h] == key) return vals[h];
            h = (h + 1) & mask_;
        }
        keys[h] = key;
        vals[h] = count_;
        return count_++;
    }

    std::uint32_t find(std::uint32_t key) const {
        std::size_t h = slot(key);
        const std::uint32_t* keys = keys_->data();
        const std::uint32_t* vals = vals_->data();
        while (vals[h] != kEmpty) {
            if (keys[h] == key) return vals[h];
            h = (h + 1) & mask_;
        }
        return kEmpty;
    }

    std::uint32_t count() const { return count_; }

private:
    struct Tables {
        std::vector<std::uint32_t> keys, vals;
    };
    static Tables& tables() {
        thread_local Tables t;
        return t;
    }
    std::size_t slot(std::uint32_t key) const {
        // Fibonacci hashing: the top bits of the product.
        return static_cast<std::size_t>((key * 2654435769u) >> shift_) & mask_;
    }

    std::vector<std::uint32_t>* keys_;
    std::vector<std::uint32_t>* vals_;
    std::size_t mask_ = 0;
    unsigned shift_ = 32;
    std::uint32_t count_ = 0;
};

// Strict UTF-8 decoding (as Python's codec): a byte that does not start a
// well-formed sequence becomes 0xDC00 + byte (surrogateescape) and decoding
// goes on with the next byte.
void decode_utf8(std::string_view s, std::vector<std::uint32_t>& out) {
    out.clear();
    out.reserve(s.size());
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    auto cont = [&](std::size_t k) { return k < n && (p[k] & 0xC0) == 0x80; };
    while (i < n) {
        const unsigned c = p[i];
        if (c < 0x80) {
            out.push_back(c);
            ++i;
            continue;
        }
        if (c >= 0xC2 && c <= 0xDF) {
            if (cont(i + 1)) {
                out.push_back(((c & 0x1Fu) << 6) | (p[i + 1] & 0x3Fu));
                i += 2;
                continue;
            }
        } else if (c >= 0xE0 && c <= 0xEF) {
            if (i + 1 < n) {
                const unsigned c1 = p[i + 1];
                const bool ok1 = c == 0xE0   ? (c1 >= 0xA0 && c1 <= 0xBF)
                                 : c == 0xED ? (c1 >= 0x80 && c1 <= 0x9F)
                                             : (c1 & 0xC0) == 0x80;
                if (ok1 && cont(i + 2)) {
                    out.push_back(((c & 0x0Fu) << 12) | ((c1 & 0x3Fu) << 6) | (p[i + 2] & 0x3Fu));
                    i += 3;
                    continue;
                }
            }
        } else if (c >= 0xF0 && c <= 0xF4) {
            if (i + 1 < n) {
                const unsigned c1 = p[i + 1];
                const bool ok1 = c == 0xF0   ? (c1 >= 0x90 && c1 <= 0xBF)
                                 : c == 0xF4 ? (c1 >= 0x80 && c1 <= 0x8F)
                                             : (c1 & 0xC0) == 0x80;
                if (ok1 && cont(i + 2) && cont(i + 3)) {
                    out.push_back(((c & 0x07u) << 18) | ((c1 & 0x3Fu) << 12) |
                                  ((p[i + 2] & 0x3Fu) << 6) | (p[i + 3] & 0x3Fu));
                    i += 4;
                    continue;
                }
            }
        }
        out.push_back(0xDC00u + c);
        ++i;
    }
}

double calculate_ratio(std::size_t matches, std::size_t length) {
    if (length) return 2.0 * static_cast<double>(matches) / static_cast<double>(length);
    return 1.0;
}

// difflib._format_range_unified
std::string format_range_unified(std::size_t start, std::size_t stop) {
    std::size_t beginning = start + 1;
    const std::size_t length = stop - start;
    if (length == 1) return std::to_string(beginning);
    if (!length) --beginning;
    return std::to_string(beginning) + "," + std::to_string(length);
}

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
    // Renumber densely: b's symbols in order of first occurrence, then a's
    // symbols that b lacks all become nsym_ (they never match anything).
    DenseIds ids(b_.size());
    for (auto& s : b_) s = ids.insert(s);
    nsym_ = ids.count();
    for (auto& s : a_) {
        const std::uint32_t d = ids.find(s);
        s = d == kEmpty ? nsym_ : d;
    }
    chain_b();
}

SequenceMatcher SequenceMatcher::lines(const std::vector<std::string>& a,
                                       const std::vector<std::string>& b, bool autojunk) {
    std::unordered_map<std::string_view, std::uint32_t> ids;
    ids.reserve(a.size() + b.size());
    auto map = [&](const std::vector<std::string>& v) {
        std::vector<std::uint32_t> out;
        out.reserve(v.size());
        for (const auto& s : v) {
            auto [it, fresh] = ids.emplace(std::string_view(s), static_cast<std::uint32_t>(ids.size()));
            out.push_back(it->second);
        }
        return out;
    };
    auto sb = map(b);
    auto sa = map(a);
    return SequenceMatcher(std::move(sa), std::move(sb), autojunk);
}

SequenceMatcher SequenceMatcher::chars(std::string_view a, std::string_view b, bool autojunk) {
    std::vector<std::uint32_t> sa, sb;
    decode_utf8(a, sa);
    decode_utf8(b, sb);
    return SequenceMatcher(std::move(sa), std::move(sb), autojunk);
}

void SequenceMatcher::chain_b() {
    // b2j: positions of every symbol of b, ascending (counting sort).
    b2j_start_.assign(static_cast<std::size_t>(nsym_) + 2, 0);
    for (std::uint32_t s : b_) ++b2j_start_[s + 2];
    for (std::size_t s = 2; s < b2j_start_.size(); ++s) b2j_start_[s] += b2j_start_[s - 1];
    b2j_pos_.resize(b_.size());
    for (std::size_t j = 0; j < b_.size(); ++j) {
        b2j_pos_[b2j_start_[b_[j] + 1]++] = static_cast<std::uint32_t>(j);
    }
    // Now b2j_start_[s] .. b2j_start_[s + 1] is symbol s's range; the last
    // entry (for the absent symbol nsym_) is an empty range.
    popular_.assign(static_cast<std::size_t>(nsym_) + 1, 0);
    const std::size_t n = b_.size();
    if (autojunk_ && n >= 200) {
        const std::size_t ntest = n / 100 + 1;
        for (std::uint32_t s = 0; s < nsym_; ++s) {
            if (b2j_start_[s + 1] - b2j_start_[s] > ntest) popular_[s] = 1;
        }
    }
}

MatchBlock SequenceMatcher::find_longest_match(std::size_t alo, std::size_t ahi, std::size_t blo,
                                               std::size_t bhi) const {
    ahi = std::min(ahi, a_.size());
    bhi = std::min(bhi, b_.size());
    alo = std::min(alo, ahi);
    blo = std::min(blo, bhi);
    Scratch scratch;
    return longest_match(alo, ahi, blo, bhi, scratch);
}

// difflib's find_longest_match with no junk function. Python keeps the lengths
// of the matches ending in the previous row in a dict keyed by j; here they are
// kept in one array indexed by j + 1 whose entries are valid only when their
// stamp is the previous row's generation. The positions of a row are visited
// in descending order so that writing j never clobbers the j - 1 still to be
// read; the row's best (largest k, then smallest j) is what Python's ascending
// loop with "k > bestsize" keeps.
MatchBlock SequenceMatcher::longest_match(std::size_t alo, std::size_t ahi, std::size_t blo,
                                          std::size_t bhi, Scratch& sc) const {
    std::size_t besti = alo, bestj = blo, bestsize = 0;
    const std::uint32_t* a = a_.data();
    const std::uint32_t* b = b_.data();

    if (sc.stamp.size() < b_.size() + 1) {
        sc.stamp.assign(b_.size() + 1, 0);
        sc.len.assign(b_.size() + 1, 0);
        sc.gen = 0;
    }
    if (sc.gen > std::numeric_limits<std::uint32_t>::max() - (ahi - alo) - 4) {
        std::fill(sc.stamp.begin(), sc.stamp.end(), 0);
        sc.gen = 0;
    }
    std::uint32_t* stamp = sc.stamp.data();
    std::uint32_t* len = sc.len.data();
    // Skip one generation: the first row's "previous row" was never written.
    std::uint32_t gen = sc.gen + 1;

    const std::uint32_t* pos = b2j_pos_.data();
    const std::uint32_t* start = b2j_start_.data();
    const std::uint8_t* popular = popular_.data();
    const bool whole_b = blo == 0 && bhi == b_.size();
    const auto ublo = static_cast<std::uint32_t>(blo);
    const auto ubhi = static_cast<std::uint32_t>(bhi);

    for (std::size_t i = alo; i < ahi; ++i) {
        ++gen;
        const std::uint32_t sym = a[i];
        if (popular[sym]) continue;  // nsym_ (absent) has an empty range anyway
        const std::uint32_t* lo = pos + start[sym];
        const std::uint32_t* hi = pos + start[sym + 1];
        if (lo == hi) continue;
        if (!whole_b) {
            lo = std::lower_bound(lo, hi, ublo);
            hi = std::lower_bound(lo, hi, ubhi);
        }
        const std::uint32_t prev = gen - 1;
        std::uint32_t rowk = 0, rowj = 0;
        for (const std::uint32_t* p = hi; p != lo;) {
            const std::uint32_t j = *--p;
            const std::uint32_t k = (stamp[j] == prev ? len[j] : 0) + 1;
            stamp[j + 1] = gen;
            len[j + 1] = k;
            if (k >= rowk) {
                rowk = k;
                rowj = j;
            }
        }
        if (rowk > bestsize) {
            besti = i - rowk + 1;
            bestj = rowj - rowk + 1;
            bestsize = rowk;
        }
    }
    sc.gen = gen;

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

const std::vector<MatchBlock>& SequenceMatcher::matching_blocks() {
    if (blocks_done_) return blocks_;
    const std::size_t la = a_.size(), lb = b_.size();
    struct Range {
        std::size_t alo, ahi, blo, bhi;
    };
    std::vector<Range> queue{{0, la, 0, lb}};
    std::vector<MatchBlock> found;
    Scratch scratch;
    while (!queue.empty()) {
        const Range r = queue.back();
        queue.pop_back();
        const MatchBlock x = longest_match(r.alo, r.ahi, r.blo, r.bhi, scratch);
        const std::size_t i = x.a, j = x.b, k = x.size;
        if (k) {
            found.push_back(x);
            if (r.alo < i && r.blo < j) queue.push_back({r.alo, i, r.blo, j});
            if (i + k < r.ahi && j + k < r.bhi) queue.push_back({i + k, r.ahi, j + k, r.bhi});
        }
    }
    std::sort(found.begin(), found.end(), [](const MatchBlock& x, const MatchBlock& y) {
        if (x.a != y.a) return x.a < y.a;
        if (x.b != y.b) return x.b < y.b;
        return x.size < y.size;
    });
    blocks_.clear();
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
    for (const auto& m : matching_blocks()) matches += m.size;
    return calculate_ratio(matches, a_.size() + b_.size());
}

double SequenceMatcher::quick_ratio() const {
    // Python counts, per element of a, whether b still has an unused copy:
    // the sum over symbols of min(count in a, count in b).
    std::vector<std::uint32_t> avail(static_cast<std::size_t>(nsym_) + 1);
    for (std::uint32_t s = 0; s < nsym_; ++s) avail[s] = b2j_start_[s + 1] - b2j_start_[s];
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

std::vector<std::string> unified_diff(const std::vector<std::string>& a,
                                      const std::vector<std::string>& b, std::string_view fromfile,
                                      std::string_view tofile, int n) {
    std::vector<std::string> out;
    SequenceMatcher sm = SequenceMatcher::lines(a, b, true);
    bool started = false;
    for (const auto& group : sm.grouped_opcodes(n)) {
        if (!started) {
            started = true;
            out.push_back("--- " + std::string(fromfile));
            out.push_back("+++ " + std::string(tofile));
        }
        const Opcode& first = group.front();
        const Opcode& last = group.back();
        out.push_back("@@ -" + format_range_unified(first.i1, last.i2) + " +" +
                      format_range_unified(first.j1, last.j2) + " @@");
        for (const Opcode& c : group) {
            if (c.tag == OpTag::Equal) {
                for (std::size_t i = c.i1; i < c.i2; ++i) out.push_back(" " + a[i]);
                continue;
            }
            if (c.tag == OpTag::Replace || c.tag == OpTag::Delete) {
                for (std::size_t i = c.i1; i < c.i2; ++i) out.push_back("-" + a[i]);
            }
            if (c.tag == OpTag::Replace || c.tag == OpTag::Insert) {
                for (std::size_t j = c.j1; j < c.j2; ++j) out.push_back("+" + b[j]);
            }
        }
    }
    return out;
}

}  // namespace korvane
