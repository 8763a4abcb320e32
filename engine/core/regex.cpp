// Compiles patterns with PCRE2 in UTF mode and runs them over byte strings, copying the offsets of
// a match into a Match. Matching goes through run(), which borrows the calling thread's match
// data; its callers differ only in the start offset and the anchoring options. find_all() repeats
// run() along the subject, and replace() and split() walk its result. A Match keeps a view of the
// subject, not a copy, so the subject must outlive it.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "engine/core/regex.hpp"

#include <pcre2.h>

#include <stdexcept>

#include "engine/core/platform_thread.hpp"

namespace korvane {

namespace {
constexpr std::size_t kUnset = static_cast<std::size_t>(-1);

// The match data of one thread, reused by every match it runs.
struct ThreadMatchData {
    // Created once per thread and shared by all patterns, so it is not sized to any one of them:
    // 64 offset pairs hold the whole match and groups 1 to 63.
    pcre2_match_data* md = pcre2_match_data_create(64, nullptr);
    ThreadMatchData() = default;
    ThreadMatchData(const ThreadMatchData&) = delete;
    ThreadMatchData& operator=(const ThreadMatchData&) = delete;
    ~ThreadMatchData() { pcre2_match_data_free(md); }
};
}  // namespace

struct Regex::Impl {
    pcre2_code* code = nullptr;
    bool jit = false;
    // Runs with a null code too, when the Regex constructor throws on a bad pattern.
    ~Impl() {
        if (code) pcre2_code_free(code);
    }
};

bool Match::matched(std::size_t group) const {
    return group < spans_.size() && spans_[group].first != kUnset;
}

std::string_view Match::group(std::size_t n) const {
    // An unset group reads the same as one that matched empty text; matched() tells them apart.
    if (!matched(n)) return {};
    return subject_.substr(spans_[n].first, spans_[n].second - spans_[n].first);
}

std::size_t Match::start(std::size_t n) const {
    return matched(n) ? spans_[n].first : kUnset;
}
std::size_t Match::end(std::size_t n) const {
    return matched(n) ? spans_[n].second : kUnset;
}

Regex::Regex(std::string_view pattern, unsigned flags)
    : impl_(std::make_unique<Impl>()), pattern_(pattern) {
    // PCRE2_UCP makes \w, \d and \b follow Unicode properties, so Cyrillic letters are word
    // characters. PCRE2_MATCH_INVALID_UTF lets a subject with malformed UTF-8 be searched instead
    // of failing the call.
    uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
    if (flags & IgnoreCase) options |= PCRE2_CASELESS;
    if (flags & Multiline) options |= PCRE2_MULTILINE;
    if (flags & DotAll) options |= PCRE2_DOTALL;
    int err = 0;
    PCRE2_SIZE erroff = 0;
    impl_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                options, &err, &erroff, nullptr);
    if (!impl_->code) {
        PCRE2_UCHAR buf[256];
        pcre2_get_error_message(err, buf, sizeof buf);
        throw std::invalid_argument("bad regular expression '" + pattern_ +
                                    "': " + reinterpret_cast<const char*>(buf));
    }
    // A pattern that cannot be JIT-compiled still works: pcre2_match() then interprets it.
    impl_->jit = pcre2_jit_compile(impl_->code, PCRE2_JIT_COMPLETE) == 0;
}

// Defaulted here, where Impl is complete, since unique_ptr needs the full type to delete it.
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::optional<Match> Regex::run(std::string_view subject, std::size_t pos, unsigned extra) const {
    pcre2_match_data* md = platform::per_thread<ThreadMatchData>().md;
    int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                         pos, extra, md, nullptr);
    if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
    if (rc < 0) {
        // A start offset that PCRE2 rejects as lying inside a character counts as no match.
        if (rc == PCRE2_ERROR_BADUTFOFFSET) return std::nullopt;
        PCRE2_UCHAR buf[256];
        pcre2_get_error_message(rc, buf, sizeof buf);
        throw std::runtime_error(std::string("regular expression failed: ") +
                                 reinterpret_cast<const char*>(buf));
    }
    uint32_t groups = 0;
    pcre2_pattern_info(impl_->code, PCRE2_INFO_CAPTURECOUNT, &groups);
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    uint32_t ovcount = pcre2_get_ovector_count(md);
    Match m;
    m.subject_ = subject;
    m.spans_.resize(groups + 1, {kUnset, kUnset});
    for (uint32_t g = 0; g <= groups && g < ovcount; ++g) {
        // rc is one more than the highest group that was set, and a lower group can still be
        // unset: `(a)|(b)` on "b" gives rc 3 with group 1 unset.
        if (static_cast<int>(g) >= rc || ov[2 * g] == PCRE2_UNSET) continue;
        m.spans_[g] = {ov[2 * g], ov[2 * g + 1]};
    }
    return m;
}

std::optional<Match> Regex::match(std::string_view subject, std::size_t pos) const {
    return run(subject, pos, PCRE2_ANCHORED);
}

std::optional<Match> Regex::fullmatch(std::string_view subject) const {
    return run(subject, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
}

std::optional<Match> Regex::search(std::string_view subject, std::size_t pos) const {
    return run(subject, pos, 0);
}

std::vector<Match> Regex::find_all(std::string_view subject) const {
    std::vector<Match> out;
    std::size_t pos = 0;
    // pos may equal the size, so an empty match at the very end is found: `a*` on "baa" gives the
    // spans 0-0, 1-3 and 3-3.
    while (pos <= subject.size()) {
        auto m = run(subject, pos, 0);
        if (!m) break;
        std::size_t s = m->start(), e = m->end();
        out.push_back(*m);
        if (e == s) {
            // Empty match: step over one character.
            if (e >= subject.size()) break;
            // Without this step the same empty match would be found forever. Continuation bytes
            // are skipped so that the next search starts on a character.
            std::size_t next = e + 1;
            while (next < subject.size() &&
                   (static_cast<unsigned char>(subject[next]) & 0xC0) == 0x80)
                ++next;
            pos = next;
        } else {
            pos = e;
        }
    }
    return out;
}

std::string Regex::replace(std::string_view subject,
                           const std::function<std::string(const Match&)>& fn) const {
    std::string out;
    std::size_t last = 0;
    // The matches are all collected before the first callback, so fn may run other regexes on this
    // thread although they reuse its match data.
    for (const auto& m : find_all(subject)) {
        out.append(subject.substr(last, m.start() - last));
        out += fn(m);
        last = m.end();
    }
    out.append(subject.substr(last));
    return out;
}

std::string Regex::replace_literal(std::string_view subject, std::string_view with) const {
    return replace(subject, [&](const Match&) { return std::string(with); });
}

std::vector<std::string> Regex::split(std::string_view subject) const {
    std::vector<std::string> out;
    std::size_t last = 0;
    for (const auto& m : find_all(subject)) {
        // The pieces are the texts between matches, one more than there are matches: `,` on "a,,b"
        // gives "a", "" and "b". Captured groups are not added.
        out.emplace_back(subject.substr(last, m.start() - last));
        last = m.end();
    }
    out.emplace_back(subject.substr(last));
    return out;
}

}  // namespace korvane
