#include "engine/core/difflib_symbols.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/platform_thread.hpp"

namespace korvane::difflib_symbols {

namespace {

constexpr std::uint32_t kEmpty = std::numeric_limits<std::uint32_t>::max();
// Symbols below this are renumbered through a direct table, the rest through
// a hash table (Latin, Cyrillic, Greek and most punctuation are below it).
constexpr std::uint32_t kDirect = 1u << 14;

// Per-thread scratch memory of the renumbering, reused across matchers.
struct SymbolWorkspace {
    // renumbering of symbols: direct[s] = (stamp << 32) | dense id
    std::vector<std::uint64_t> direct;
    std::uint32_t direct_stamp = 0;
    std::vector<std::uint32_t> hash_keys, hash_vals;
    // renumbering of lines
    struct LineSlot {
        std::uint32_t hash;
        std::uint32_t first;
    };
    std::vector<LineSlot> line_slots;

    static SymbolWorkspace& get() { return platform::per_thread<SymbolWorkspace>(); }
};

// A fast hash of a line (FxHash-like rounds of 8 bytes in two lanes, then a
// final mix so that the low bits that pick the slot are well spread).
std::uint64_t hash_bytes(const char* p, std::size_t n) {
    constexpr std::uint64_t kMul = 0x517CC1B727220A95ull;
    auto round = [](std::uint64_t h, std::uint64_t w) {
        return (((h << 5) | (h >> 59)) ^ w) * kMul;
    };
    std::uint64_t h = n * 0x9E3779B97F4A7C15ull;
    if (n >= 16) {
        // Two independent lanes halve the chain of multiplications.
        std::uint64_t g = 0x2545F4914F6CDD1Dull;
        do {
            std::uint64_t w1, w2;
            std::memcpy(&w1, p, 8);
            std::memcpy(&w2, p + 8, 8);
            h = round(h, w1);
            g = round(g, w2);
            p += 16;
            n -= 16;
        } while (n >= 16);
        h ^= (g << 31) | (g >> 33);
    }
    while (n >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        h = round(h, w);
        p += 8;
        n -= 8;
    }
    if (n >= 4) {
        std::uint32_t lo, hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + n - 4, 4);
        h = round(h, lo | (static_cast<std::uint64_t>(hi) << 32));
    } else if (n) {
        const auto c = [&](std::size_t k) {
            return static_cast<std::uint64_t>(static_cast<unsigned char>(p[k]));
        };
        h = round(h, c(0) | (c(n / 2) << 8) | (c(n - 1) << 16));
    }
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 32);
}

std::size_t table_capacity(std::size_t entries) {
    std::size_t cap = 16;
    while (cap < entries * 2)
        cap <<= 1;
    return cap;
}

}  // namespace

// Renumbers b's symbols densely in order of first occurrence and a's symbols
// that b lacks to that count; returns the count.
std::uint32_t renumber(std::vector<std::uint32_t>& a, std::vector<std::uint32_t>& b) {
    SymbolWorkspace& ws = SymbolWorkspace::get();
    if (ws.direct.empty()) ws.direct.assign(kDirect, 0);
    if (++ws.direct_stamp == 0) {
        std::fill(ws.direct.begin(), ws.direct.end(), 0);
        ws.direct_stamp = 1;
    }
    const std::uint64_t stamp = static_cast<std::uint64_t>(ws.direct_stamp) << 32;
    std::uint64_t* direct = ws.direct.data();
    std::uint32_t count = 0;
    std::size_t mask = 0;
    bool hashed = false;
    auto slot = [&](std::uint32_t key) {  // Fibonacci hashing
        return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask;
    };
    for (auto& s : b) {
        if (s < kDirect) {
            const std::uint64_t e = direct[s];
            if ((e & ~0xFFFFFFFFull) == stamp) {
                s = static_cast<std::uint32_t>(e);
            } else {
                direct[s] = stamp | count;
                s = count++;
            }
            continue;
        }
        if (!hashed) {
            hashed = true;
            const std::size_t cap = table_capacity(b.size());
            if (ws.hash_keys.size() < cap) {
                ws.hash_keys.resize(cap);
                ws.hash_vals.resize(cap);
            }
            std::fill(ws.hash_vals.begin(), ws.hash_vals.begin() + static_cast<std::ptrdiff_t>(cap),
                      kEmpty);
            mask = cap - 1;
        }
        std::size_t h = slot(s);
        while (ws.hash_vals[h] != kEmpty && ws.hash_keys[h] != s)
            h = (h + 1) & mask;
        if (ws.hash_vals[h] == kEmpty) {
            ws.hash_keys[h] = s;
            ws.hash_vals[h] = count++;
        }
        s = ws.hash_vals[h];
    }
    for (auto& s : a) {
        if (s < kDirect) {
            const std::uint64_t e = direct[s];
            s = (e & ~0xFFFFFFFFull) == stamp ? static_cast<std::uint32_t>(e) : count;
            continue;
        }
        std::uint32_t id = count;
        if (hashed) {
            std::size_t h = slot(s);
            while (ws.hash_vals[h] != kEmpty) {
                if (ws.hash_keys[h] == s) {
                    id = ws.hash_vals[h];
                    break;
                }
                h = (h + 1) & mask;
            }
        }
        s = id;
    }
    return count;
}

std::uint32_t number_lines(const std::vector<std::string>& a, const std::vector<std::string>& b,
                           std::vector<std::uint32_t>& sa, std::vector<std::uint32_t>& sb) {
    // Open addressing over the lines of b (numbered in order of first
    // occurrence); a's lines are only looked up. A slot keeps 32 bits of the
    // hash and the position in b of the first line with that text.
    SymbolWorkspace& ws = SymbolWorkspace::get();
    const std::size_t cap = table_capacity(b.size());
    const std::size_t mask = cap - 1;
    if (ws.line_slots.size() < cap) ws.line_slots.resize(cap);
    SymbolWorkspace::LineSlot* slots = ws.line_slots.data();
    for (std::size_t h = 0; h < cap; ++h)
        slots[h].first = kEmpty;

    sb.assign(b.size(), 0);
    sa.assign(a.size(), 0);
    std::uint32_t count = 0;
    for (std::size_t j = 0; j < b.size(); ++j) {
        const std::string& line = b[j];
        const std::uint64_t hash = hash_bytes(line.data(), line.size());
        const auto tag = static_cast<std::uint32_t>(hash >> 32);
        std::size_t h = static_cast<std::size_t>(hash) & mask;
        for (;;) {
            SymbolWorkspace::LineSlot& sl = slots[h];
            if (sl.first == kEmpty) {
                sl = {tag, static_cast<std::uint32_t>(j)};
                sb[j] = count++;
                break;
            }
            if (sl.hash == tag && b[sl.first] == line) {
                sb[j] = sb[sl.first];
                break;
            }
            h = (h + 1) & mask;
        }
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::string& line = a[i];
        const std::uint64_t hash = hash_bytes(line.data(), line.size());
        const auto tag = static_cast<std::uint32_t>(hash >> 32);
        std::size_t h = static_cast<std::size_t>(hash) & mask;
        std::uint32_t id = count;
        for (;;) {
            const SymbolWorkspace::LineSlot& sl = slots[h];
            if (sl.first == kEmpty) break;
            if (sl.hash == tag && b[sl.first] == line) {
                id = sb[sl.first];
                break;
            }
            h = (h + 1) & mask;
        }
        sa[i] = id;
    }
    return count;
}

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

}  // namespace korvane::difflib_symbols
