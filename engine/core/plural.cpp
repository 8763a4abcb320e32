/*
 * Picks the Russian word form for a count from its last two digits and sets it after the number.
 */
#include "engine/core/plural.hpp"

namespace korvane {

std::string_view plural_form(long long n, std::string_view one, std::string_view few,
                             std::string_view many) {
    // The remainder is taken before the sign is dropped, so even the smallest long long cannot
    // overflow.
    const long long last_two = n < 0 ? -(n % 100) : n % 100;
    if (last_two >= 11 && last_two <= 14) return many;
    const long long last = last_two % 10;
    if (last == 1) return one;
    if (last >= 2 && last <= 4) return few;
    return many;
}

std::string count_text(long long n, std::string_view one, std::string_view few,
                       std::string_view many) {
    return std::to_string(n) + " " + std::string(plural_form(n, one, few, many));
}

}  // namespace korvane
