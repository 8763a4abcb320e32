#pragma once
// One wrapper over PCRE2 (UTF + UCP, JIT). A Regex is compiled once and may be
// used from several threads at once: match data is per call.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

class Match {
  public:
    bool matched(std::size_t group = 0) const;
    std::string_view group(std::size_t n = 0) const;
    std::string str(std::size_t n = 0) const { return std::string(group(n)); }
    std::size_t start(std::size_t n = 0) const;
    std::size_t end(std::size_t n = 0) const;
    std::size_t group_count() const { return spans_.size(); }

  private:
    friend class Regex;
    std::string_view subject_;
    std::vector<std::pair<std::size_t, std::size_t>> spans_;  // npos when unset
};

class Regex {
  public:
    enum Flags : unsigned {
        None = 0,
        IgnoreCase = 1,
        Multiline = 2,
        DotAll = 4,
    };

    explicit Regex(std::string_view pattern, unsigned flags = None);
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    // Anchored at `pos` (like Python's re.match).
    std::optional<Match> match(std::string_view subject, std::size_t pos = 0) const;
    // Anchored at `pos` and required to end at the end of the subject (re.fullmatch).
    std::optional<Match> fullmatch(std::string_view subject) const;
    // First match at or after `pos` (re.search).
    std::optional<Match> search(std::string_view subject, std::size_t pos = 0) const;
    bool test(std::string_view subject) const { return search(subject).has_value(); }
    // Every non-overlapping match from left to right (re.finditer).
    std::vector<Match> find_all(std::string_view subject) const;
    // Replaces every match with the text the callback returns (re.sub with a function).
    std::string replace(std::string_view subject,
                        const std::function<std::string(const Match&)>& fn) const;
    // Replaces every match with a fixed text (no group references).
    std::string replace_literal(std::string_view subject, std::string_view with) const;
    std::vector<std::string> split(std::string_view subject) const;

    const std::string& pattern() const { return pattern_; }

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string pattern_;
    std::optional<Match> run(std::string_view subject, std::size_t pos, unsigned extra) const;
};

}  // namespace korvane
