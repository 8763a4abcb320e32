#include "engine/core/platform_thread.hpp"

#ifdef _WIN32
#include "engine/core/windows_api.hpp"

#include <stdexcept>

namespace korvane::platform {

ThreadSlot::ThreadSlot(Cleanup cleanup) : index_(FlsAlloc(cleanup)) {
    if (index_ == FLS_OUT_OF_INDEXES) throw std::runtime_error("no fiber-local slot left");
}

void* ThreadSlot::get() const {
    return FlsGetValue(index_);
}

void ThreadSlot::set(void* value) {
    if (!FlsSetValue(index_, value)) throw std::runtime_error("a fiber-local slot failed");
}

}  // namespace korvane::platform

#endif
