#pragma once
// A language model's answer to the conflict prompt is untrusted text. It is
// turned into a checked result in three steps: the JSON object is extracted
// and parsed, validated against the answer format, and the model's choice is
// verified against the code by counting which exact line changes each
// candidate keeps. None of these steps throws on any answer.
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/record.hpp"

namespace korvane {

// Nesting depth beyond which an answer is not taken as JSON at all.
inline constexpr std::size_t kAiJsonMaxDepth = 512;

struct AiJsonParse {
    Record value;  // the parsed JSON value; null when nothing parsed
    Record meta;   // {mode: strict | relaxed_control_chars | invalid, normalized_control_chars}
};

struct AiValidation {
    bool valid = false;
    std::vector<std::string> errors;
};

// The texts that may hold the JSON answer, in the order they are tried: the
// trimmed answer, the answer without a Markdown fence, and the stretch from
// the first "{" to the last "}"; empty texts and repeats dropped.
std::vector<std::string> ai_json_candidates(std::string_view raw);

// Parses the first candidate that is strict JSON; failing that, the first that
// parses when raw control characters inside strings are accepted.
AiJsonParse parse_ai_json_with_meta(std::string_view raw);

// The longest JSON text, in characters, that a stored answer keeps for a
// value that is not a text where a text or a scalar is expected.
inline constexpr std::size_t kAiStoredValueChars = 2000;

// The parsed answer as the plan stores it, flat whatever the answer held: of
// an object only the fields the prompt asks for, in the answer's order, each
// scalar as it is and each list as a list of texts; an element or field that
// is a list or an object where that is not expected becomes its compact JSON
// text cut at kAiStoredValueChars characters. A list answer becomes such a list
// of texts; a scalar answer stays as it is. Applying it again changes nothing.
Record ai_stored_answer(const Record& parsed);

// Checks the parsed answer against the answer format; the messages keep the
// order of the checks.
AiValidation validate_ai_decision(const Record& parsed);

// The semantic lines of `after` that are inserted or replaced relative to
// `before`, in order, repeats kept.
std::vector<std::string> semantic_delta_added(std::string_view before, std::string_view after);

// {matched, total, missing, ratio}: how many delta lines (as a multiset) the
// candidate's semantic lines hold.
Record coverage_against_delta(const std::vector<std::string>& delta,
                              std::string_view candidate_text);

// The verification record of an answer for a repair item.
Record verify_ai_decision(const Record& item, const Record& parsed, bool valid = true);

}  // namespace korvane
