#include "cli/options.hpp"

#include "engine/core/text.hpp"

namespace korvane {

std::optional<long long> parse_cli_int(const std::string& text) {
    std::string_view s = trim(text);
    if (s.empty()) return std::nullopt;
    std::size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
    if (i == s.size()) return std::nullopt;
    for (std::size_t k = i; k < s.size(); ++k)
        if (s[k] < '0' || s[k] > '9') return std::nullopt;
    try {
        return std::stoll(std::string(s));
    } catch (...) {
        return s[0] == '-' ? -(1LL << 40) : 1LL << 40;
    }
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
