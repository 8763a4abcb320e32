#pragma once
// The record type of the engine: string-keyed maps that keep insertion order.
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace korvane {

using Record = nlohmann::ordered_json;

// The program version text (the project version and its suffix), set only in the
// top CMakeLists.txt.
extern const char* const kVersion;

// A failure with a complete Russian message for the user.
class KorvaneError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Progress reports: stage text, current count, total count (0: no known length).
using ProgressCallback =
    std::function<void(const std::string& stage, long long current, long long total)>;

// Calls the callback if there is one; whatever the callback throws is swallowed.
void emit_progress(const ProgressCallback& progress, const std::string& stage,
                   long long current = 0, long long total = 0) noexcept;

}  // namespace korvane
