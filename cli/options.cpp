#include "cli/options.hpp"

#include "engine/core/record_fields.hpp"
#include "engine/core/text.hpp"

namespace korvane {

namespace {

constexpr long long kBeyondLimits = 1LL << 40;

}  // namespace

std::optional<long long> parse_cli_int(const std::string& text) {
    if (auto n = whole_number(text)) return n;
    // Only a sign and digits that overflow are still a number here: a value
    // beyond every limit of the options, so that the option's own range check
    // reports it ("out of range", never "not a number").
    std::string_view s = trim(text);
    const bool negative = !s.empty() && s[0] == '-';
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
    if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    return negative ? -kBeyondLimits : kBeyondLimits;
}

OptionWord split_option_word(const std::string& arg) {
    const auto eq = arg.find('=');
    if (eq == std::string::npos) return {arg, std::nullopt};
    return {arg.substr(0, eq), arg.substr(eq + 1)};
}

bool looks_like_option(const std::string& arg) {
    if (arg.size() < 2 || arg[0] != '-') return false;
    return !parse_cli_int(arg).has_value();
}

}  // namespace korvane
