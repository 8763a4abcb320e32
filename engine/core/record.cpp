#include "engine/core/record.hpp"

namespace korvane {

void emit_progress(const ProgressCallback& progress, const std::string& stage, long long current,
                   long long total) noexcept {
    if (!progress) return;
    try {
        progress(stage, current, total);
    } catch (...) {
        // A failing progress display must never stop the work it reports on.
    }
}

}  // namespace korvane
