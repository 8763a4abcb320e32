/*
 * Keeps one process-wide hook in an atomic, which may be swapped while other threads pass their
 * points.
 */
#include "engine/core/interruption.hpp"

#include <atomic>

namespace korvane {

namespace {
std::atomic<InterruptionHook> current_hook{nullptr};
}  // namespace

InterruptionHook set_interruption_hook(InterruptionHook hook) {
    return current_hook.exchange(hook);
}

void interruption_point(const char* point) {
    // One load serves both test and call, so a concurrent removal cannot leave a null pointer to
    // call.
    if (InterruptionHook hook = current_hook.load(std::memory_order_acquire)) hook(point);
}

}  // namespace korvane
