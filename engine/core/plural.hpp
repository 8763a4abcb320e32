#pragma once
// Counts in Russian texts: the word form that agrees with a number.
#include <string>
#include <string_view>

namespace korvane {

// The Russian word form that agrees with a count: `one` for 1, 21, 101 ...,
// `few` for 2-4, 22-24 ..., `many` for 0, 5-20, 25-30 ...: by n mod 100 in
// 11-14 (many), else by n mod 10. Also for verbs: "пройдёт"/"пройдут".
std::string_view plural_form(long long n, std::string_view one, std::string_view few,
                             std::string_view many);
// The count followed by its agreeing noun: "1 метод", "2 метода", "5 методов".
// The number stays first, so scripts read it alone.
std::string count_text(long long n, std::string_view one, std::string_view few,
                       std::string_view many);

}  // namespace korvane
