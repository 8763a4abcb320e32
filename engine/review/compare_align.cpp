#include "engine/review/compare_align.hpp"

#include <algorithm>

#include "engine/core/difflib.hpp"
#include "engine/core/text.hpp"

namespace korvane {

std::map<std::string, std::string> align_on_base(std::string_view base,
                                                 const std::map<std::string, std::string>& texts) {
    const auto b = split_lines(base);
    const std::size_t n = b.size();
    struct Placement {
        std::vector<const std::string*> mapped;             // per base line
        std::vector<std::vector<const std::string*>> gaps;  // per boundary 0..n
    };
    std::map<std::string, std::vector<std::string>> lines;
    std::map<std::string, Placement> placed;
    std::vector<std::size_t> widest(n + 1, 0);
    for (const auto& [key, text] : texts) {
        auto& t = lines[key] = split_lines(text);
        Placement& p = placed[key];
        p.mapped.assign(n, nullptr);
        p.gaps.assign(n + 1, {});
        auto matcher = SequenceMatcher::lines(b, t, /*autojunk=*/false);
        for (const Opcode& op : matcher.opcodes()) {
            switch (op.tag) {
                case OpTag::Equal:
                    for (std::size_t o = 0; o < op.i2 - op.i1; ++o)
                        p.mapped[op.i1 + o] = &t[op.j1 + o];
                    break;
                case OpTag::Delete:
                    break;
                case OpTag::Insert:
                    for (std::size_t j = op.j1; j < op.j2; ++j)
                        p.gaps[op.i1].push_back(&t[j]);
                    break;
                case OpTag::Replace: {
                    const std::size_t c = std::min(op.i2 - op.i1, op.j2 - op.j1);
                    for (std::size_t o = 0; o < c; ++o)
                        p.mapped[op.i1 + o] = &t[op.j1 + o];
                    for (std::size_t j = op.j1 + c; j < op.j2; ++j)
                        p.gaps[op.i2].push_back(&t[j]);
                    break;
                }
            }
        }
        for (std::size_t j = 0; j <= n; ++j)
            widest[j] = std::max(widest[j], p.gaps[j].size());
    }
    std::map<std::string, std::string> out;
    for (const auto& [key, p] : placed) {
        std::vector<std::string_view> rows;
        for (std::size_t j = 0; j <= n; ++j) {
            for (const std::string* g : p.gaps[j])
                rows.push_back(*g);
            for (std::size_t k = p.gaps[j].size(); k < widest[j]; ++k)
                rows.emplace_back();
            if (j < n) {
                if (key == "after")
                    rows.push_back(b[j]);
                else
                    rows.push_back(p.mapped[j] ? std::string_view(*p.mapped[j])
                                               : std::string_view());
            }
        }
        std::string joined;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            if (r) joined += '\n';
            joined += rows[r];
        }
        out[key] = std::move(joined);
    }
    return out;
}

std::map<std::string, std::vector<LineStyle>> compare_line_styles(
    const std::map<std::string, std::string>& aligned) {
    auto lines_of = [&](const char* key) {
        auto it = aligned.find(key);
        return it == aligned.end() ? std::vector<std::string>() : split_lf(it->second);
    };
    // An aligned text is joined without a final LF, so split_lf gives its rows;
    // only the empty text (no rows) needs care.
    auto rows_of = [&](const char* key) {
        auto it = aligned.find(key);
        if (it == aligned.end() || it->second.empty()) return std::vector<std::string>();
        return lines_of(key);
    };
    auto B = rows_of("before");
    auto F = rows_of("after");
    const std::size_t L = std::max<std::size_t>({B.size(), F.size(), 1});
    B.resize(L);
    F.resize(L);
    std::map<std::string, std::vector<LineStyle>> out;
    for (const auto& [key, text] : aligned) {
        auto& styles = out[key];
        if (key == "before" || key == "after") {
            const bool before = key == "before";
            for (std::size_t r = 0; r < L; ++r) {
                if (B[r] == F[r]) continue;
                const bool alone =
                    before ? (!B[r].empty() && F[r].empty()) : (!F[r].empty() && B[r].empty());
                styles.push_back(
                    {r, alone ? (before ? CodeStyle::CompareRemoved : CodeStyle::CompareAdded)
                              : CodeStyle::CompareChanged});
            }
            continue;
        }
        auto rows = rows_of(key.c_str());
        rows.resize(std::max(rows.size(), L));
        for (std::size_t r = 0; r < L; ++r)
            if (rows[r] != F[r] && (!rows[r].empty() || !F[r].empty()))
                styles.push_back({r, CodeStyle::CompareChanged});
        if (key == "extension" || key == "result" || key == "recommended" || key == "alternative") {
            auto blocks = extension_block_styles(text);
            styles.insert(styles.end(), blocks.begin(), blocks.end());
        }
    }
    return out;
}

}  // namespace korvane
