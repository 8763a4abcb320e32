#include "engine/core/record.hpp"

#include <mutex>

namespace korvane {

void emit_progress(const ProgressCallback& progress, const std::string& stage, long long current,
                   long long total) noexcept {
    if (!progress) return;
    // Stages that run on two threads report through the same callback; the
    // lock keeps the callback's own state (a list of lines, a console line)
    // from being written by both at once. Recursive, since a callback may
    // itself report.
    static std::recursive_mutex one_at_a_time;
    std::lock_guard lock(one_at_a_time);
    try {
        progress(stage, current, total);
    } catch (...) {
        // A failing progress display must never stop the work it reports on.
    }
}

}  // namespace korvane
