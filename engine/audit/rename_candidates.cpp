#include "engine/audit/rename_candidates.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "engine/bsl/method_body.hpp"
#include "engine/bsl/signatures.hpp"
#include "engine/core/difflib.hpp"
#include "engine/core/fork_join.hpp"
#include "engine/core/record_fields.hpp"
#include "engine/core/text.hpp"

namespace korvane {

namespace {

constexpr double kMethodCandidateMin = 0.35;
constexpr double kModuleCandidateMin = 0.55;

// Code points of a text, only when it is well-formed UTF-8 (then they are
// exactly the symbols that SequenceMatcher::chars compares). ASCII and
// two-byte characters, which make up nearly all paths, are decoded inline.
bool decode_valid(std::string_view s, std::vector<std::uint32_t>& out) {
    out.clear();
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned c = p[i];
        if (c < 0x80) {
            out.push_back(c);
            ++i;
        } else if (c >= 0xC2 && c <= 0xDF && i + 1 < n && (p[i + 1] & 0xC0) == 0x80) {
            out.push_back(((c & 0x1Fu) << 6) | (p[i + 1] & 0x3Fu));
            i += 2;
        } else {
            out.clear();
            if (!utf8_valid(s)) return false;
            std::size_t pos = 0;
            while (pos < n)
                out.push_back(static_cast<std::uint32_t>(utf8_next(s, pos)));
            return true;
        }
    }
    return true;
}

double ratio_of(std::size_t matches, std::size_t total) {
    return total ? 2.0 * static_cast<double>(matches) / static_cast<double>(total) : 1.0;
}

// Path similarity of one fixed text against many others, with the result of
// SequenceMatcher::chars(query, key, false).ratio() whenever that ratio can
// reach the threshold. Pairs are ruled out by two upper bounds of the number
// of matched characters: the shorter length, and the length of the longest
// common subsequence (the matching blocks of gestalt matching form a common
// subsequence). Both bounds go through the same 2*m/total formula, which is
// monotonic in m, so a pair skipped here has a ratio below the threshold.
class PathRatioFilter {
  public:
    PathRatioFilter(std::string_view query, double threshold)
        : query_(query), threshold_(threshold) {
        valid_ = decode_valid(query, q_);
        if (!valid_) return;
        words_ = (q_.size() + 63) / 64;
        std::unordered_map<std::uint32_t, std::uint32_t> slots;
        small_.fill(0);
        for (std::size_t i = 0; i < q_.size(); ++i) {
            const std::uint32_t cp = q_[i];
            auto [it, fresh] = slots.emplace(cp, static_cast<std::uint32_t>(slots.size()));
            if (fresh) {
                masks_.resize(masks_.size() + words_, 0);
                if (cp < small_.size()) {
                    small_[cp] = static_cast<std::uint16_t>(it->second + 1);
                } else {
                    large_.emplace_back(cp, it->second);
                }
            }
            masks_[it->second * words_ + i / 64] |= std::uint64_t{1} << (i % 64);
        }
        row_.resize(words_);
    }

    // `beaten` tells whether an upper bound of the ratio already rules the key
    // out of the caller's best candidates; the exact ratio is then not needed.
    std::optional<double> ratio(std::string_view key,
                                const std::function<bool(double)>& beaten = nullptr) {
        if (!valid_ || !decode_valid(key, k_)) {
            const double r = SequenceMatcher::chars(query_, key, false).ratio();
            if (r >= threshold_) return r;
            return std::nullopt;
        }
        const std::size_t total = q_.size() + k_.size();
        const double by_length = ratio_of(std::min(q_.size(), k_.size()), total);
        if (by_length < threshold_ || (beaten && beaten(by_length))) return std::nullopt;
        const double by_lcs = ratio_of(lcs_length(), total);
        if (by_lcs < threshold_ || (beaten && beaten(by_lcs))) return std::nullopt;
        const double r = SequenceMatcher(q_, k_, false).ratio();
        if (r >= threshold_) return r;
        return std::nullopt;
    }

  private:
    const std::uint64_t* mask_of(std::uint32_t cp) const {
        if (cp < small_.size()) {
            const std::uint16_t slot = small_[cp];
            return slot ? &masks_[(slot - 1u) * words_] : nullptr;
        }
        for (const auto& [c, slot] : large_) {
            if (c == cp) return &masks_[slot * words_];
        }
        return nullptr;
    }

    // Bit-parallel length of the longest common subsequence of the query and
    // k_ (Hyyro): V starts all ones; per key symbol, U = V & M and
    // V = (V + U) | (V & ~M); the zero bits of V among the query's bits count.
    std::size_t lcs_length() {
        if (q_.empty() || k_.empty()) return 0;
        std::fill(row_.begin(), row_.end(), ~std::uint64_t{0});
        for (const std::uint32_t cp : k_) {
            const std::uint64_t* m = mask_of(cp);
            if (!m) continue;  // V & M is empty, so V stays as it is
            unsigned carry = 0;
            for (std::size_t w = 0; w < words_; ++w) {
                const std::uint64_t v = row_[w];
                const std::uint64_t u = v & m[w];
                const std::uint64_t sum = v + u;
                const std::uint64_t with_carry = sum + carry;
                const unsigned next_carry = (sum < v) || (with_carry < sum);
                row_[w] = with_carry | (v & ~m[w]);
                carry = next_carry;
            }
        }
        std::size_t ones = 0;
        for (std::size_t w = 0; w < words_; ++w) {
            std::uint64_t v = row_[w];
            const std::size_t bits = std::min<std::size_t>(64, q_.size() - w * 64);
            if (bits < 64) v &= (std::uint64_t{1} << bits) - 1;
            ones += static_cast<std::size_t>(std::popcount(v));
        }
        return q_.size() - ones;
    }

    std::string query_;
    double threshold_;
    bool valid_ = false;
    std::vector<std::uint32_t> q_;
    std::vector<std::uint32_t> k_;
    std::size_t words_ = 0;
    std::vector<std::uint64_t> masks_;          // words_ words per distinct query symbol
    std::array<std::uint16_t, 0x500> small_{};  // ASCII, Latin and Cyrillic: slot + 1
    std::vector<std::pair<std::uint32_t, std::uint32_t>> large_;
    std::vector<std::uint64_t> row_;
};

std::string_view last_component(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

Record method_rename_candidates(const BslMethod& old_method, const ModuleInfo& new_module,
                                std::size_t limit) {
    const std::vector<std::string> old_body = method_body_lines(&old_method);
    const std::string old_name = to_lower(old_method.name);
    const std::size_t old_params = method_signature(&old_method)["params"].size();

    struct Scored {
        Record candidate;
        double confidence;
    };
    std::vector<Scored> kept;
    for (const auto& [key, method] : new_module.methods) {
        const std::vector<std::string> body = method_body_lines(&method);
        const double name_similarity =
            SequenceMatcher::chars(old_name, to_lower(method.name), false).ratio();
        // The shorter body bounds the matched lines; with the best parameter
        // score such a candidate would still fall below the threshold.
        const double body_bound =
            ratio_of(std::min(old_body.size(), body.size()), old_body.size() + body.size());
        if (0.72 * body_bound + 0.18 * name_similarity + 0.1 * 1.0 < kMethodCandidateMin) continue;

        const Record signature = method_signature(&method);
        const double param_score = signature["params"].size() == old_params ? 1.0 : 0.0;
        const double body_similarity = line_similarity(old_body, body);
        const double score = 0.72 * body_similarity + 0.18 * name_similarity + 0.1 * param_score;
        if (score < kMethodCandidateMin) continue;
        Record candidate = Record::object();
        candidate["method"] = method.name;
        candidate["confidence"] = round3(score);
        candidate["body_similarity"] = round3(body_similarity);
        candidate["signature"] = signature["raw"];
        kept.push_back({std::move(candidate), round3(score)});
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Scored& a, const Scored& b) { return a.confidence > b.confidence; });
    Record result = Record::array();
    for (std::size_t i = 0; i < kept.size() && i < limit; ++i) {
        result.push_back(std::move(kept[i].candidate));
    }
    return result;
}

namespace {

using Scored = std::pair<std::string, double>;

// Runs `scan(begin, end)` over the index in two halves on two threads when
// the index is large (each half keeps its own best candidates), else once.
template <class Scan>
std::vector<std::vector<Scored>> scan_in_halves(const PathIndex& index, const Scan& scan) {
    const std::size_t n = index.size();
    if (n < 20000) return {scan(std::size_t{0}, n)};
    std::vector<std::vector<Scored>> parts(2);
    fork_join(
        2, [&](std::size_t i) { parts[i] = i == 0 ? scan(std::size_t{0}, n / 2) : scan(n / 2, n); },
        "korvane-scan");
    return parts;
}

// The best `limit` module keys of [begin, end) by rounded confidence, equal
// values in index order.
std::vector<Scored> module_candidates_in(const std::string& wanted, const PathIndex& index,
                                         std::size_t begin, std::size_t end, std::size_t limit) {
    const std::string_view file_name = last_component(wanted);
    PathRatioFilter filter(wanted, kModuleCandidateMin);
    // Keys come in index order, so a later key with the same rounded value as
    // the last kept one never gets in: its upper bound must round higher.
    std::vector<Scored> kept;
    auto beaten = [&](double bound) {
        if (limit == 0) return true;
        if (kept.size() < limit) return false;
        // The kept value is already rounded, so a bound at or below it rounds to
        // at most that value; rounding is needed only just above it.
        const double last = kept.back().second;
        if (bound <= last) return true;
        if (bound >= last + 0.001) return false;
        return round3(bound) <= last;
    };
    const auto& items = index.items();
    for (std::size_t i = begin; i < end; ++i) {
        const std::string& key = items[i].first;
        if (last_component(key) != file_name) continue;
        auto r = filter.ratio(key, beaten);
        if (!r) continue;
        const double confidence = round3(*r);
        if (kept.size() >= limit && confidence <= kept.back().second) continue;
        auto at = std::find_if(kept.begin(), kept.end(),
                               [&](const auto& k) { return k.second < confidence; });
        kept.emplace(at, key, confidence);
        if (kept.size() > limit) kept.pop_back();
    }
    return kept;
}

// Ordered by similarity, highest first, equal similarities by key in
// descending character order.
bool ranks_before(const Scored& a, const Scored& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first > b.first;
}

std::vector<Scored> top_similar_in(const std::string& lower_path, const PathIndex& index,
                                   std::size_t begin, std::size_t end, double threshold,
                                   std::size_t limit,
                                   const std::function<bool(const std::string& full)>& keep) {
    PathRatioFilter filter(lower_path, threshold);
    std::vector<Scored> top;
    auto beaten = [&](double bound) {
        return limit == 0 || (top.size() >= limit && bound < top.back().second);
    };
    const auto& items = index.items();
    for (std::size_t i = begin; i < end; ++i) {
        const auto& [key, full] = items[i];
        auto r = filter.ratio(key, beaten);
        if (!r) continue;
        Scored entry{key, *r};
        if (top.size() >= limit && !ranks_before(entry, top.back())) continue;
        if (keep && !keep(full)) continue;
        top.insert(std::upper_bound(top.begin(), top.end(), entry, ranks_before), std::move(entry));
        if (top.size() > limit) top.pop_back();
    }
    return top;
}

}  // namespace

Record module_rename_candidates(const std::string& rel_path, const PathIndex& index,
                                std::size_t limit) {
    const std::string wanted = to_lower(rel_path);
    auto parts = scan_in_halves(index, [&](std::size_t begin, std::size_t end) {
        return module_candidates_in(wanted, index, begin, end, limit);
    });
    // The halves follow index order, so a stable sort keeps equal values in it.
    std::vector<Scored> kept;
    for (auto& part : parts)
        kept.insert(kept.end(), part.begin(), part.end());
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Scored& a, const Scored& b) { return a.second > b.second; });
    if (kept.size() > limit) kept.resize(limit);
    Record result = Record::array();
    for (const auto& [key, confidence] : kept) {
        Record candidate = Record::object();
        candidate["module"] = key;
        candidate["confidence"] = confidence;
        result.push_back(std::move(candidate));
    }
    return result;
}

std::vector<std::pair<std::string, double>> similar_index_paths(const std::string& lower_path,
                                                                const PathIndex& index,
                                                                double threshold) {
    PathRatioFilter filter(lower_path, threshold);
    std::vector<std::pair<std::string, double>> found;
    for (const auto& [key, full] : index) {
        if (auto r = filter.ratio(key)) found.emplace_back(key, *r);
    }
    return found;
}

std::vector<std::pair<std::string, double>> top_similar_index_paths(
    const std::string& lower_path, const PathIndex& index, double threshold, std::size_t limit,
    const std::function<bool(const std::string& full)>& keep) {
    auto parts = scan_in_halves(index, [&](std::size_t begin, std::size_t end) {
        return top_similar_in(lower_path, index, begin, end, threshold, limit, keep);
    });
    std::vector<Scored> top;
    for (auto& part : parts)
        top.insert(top.end(), part.begin(), part.end());
    std::sort(top.begin(), top.end(), ranks_before);
    if (top.size() > limit) top.resize(limit);
    return top;
}

}  // namespace korvane
