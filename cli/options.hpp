#pragma once
// Pieces shared by the console parsers: whole-number values, option words
// and their unique prefixes.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// A whole number by the rule of whole_number() (optional white space, a sign
// and decimal digits). Digits too many for the type give 2^40 with their sign,
// beyond every limit of the options (no count or index gets anywhere near).
std::optional<long long> parse_cli_int(const std::string& text);

// An argument that starts an option rather than being a value; negative
// numbers are values, as in the usual option parsers.
bool looks_like_option(const std::string& arg);

// "--name=value" as the word and the value; a plain "--name" has no value.
struct OptionWord {
    std::string word;
    std::optional<std::string> inline_value;
};
OptionWord split_option_word(const std::string& arg);

// The options an option word names: the one with exactly that name, else
// every option whose name begins with the word (one: a unique prefix; more:
// an ambiguous one; none: an unknown option).
template <class Options>
auto options_named(const Options& options, const std::string& word) {
    std::vector<const typename Options::value_type*> hits;
    for (const auto& o : options)
        if (word == o.name) return decltype(hits){&o};
    for (const auto& o : options)
        if (std::string_view(o.name).starts_with(word)) hits.push_back(&o);
    return hits;
}

}  // namespace korvane
