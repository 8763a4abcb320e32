/*
 * Keeps one pointer per thread in a Windows fiber-local slot, turning a failed slot call into an
 * exception, and lowers the calling thread's priority. Outside Windows only the priority part is
 * built, and it acts on Linux alone.
 */
#include "engine/core/platform_thread.hpp"

#include <algorithm>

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

void lower_thread_priority() {
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}

}  // namespace korvane::platform

#else

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace korvane::platform {

void lower_thread_priority() {
#ifdef __linux__
    // On Linux a nice value belongs to one thread.
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    // Ten steps nicer than now, capped at 19, the weakest priority: 0 becomes 10 and 12 becomes
    // 19.
    setpriority(PRIO_PROCESS, tid, std::min(getpriority(PRIO_PROCESS, tid) + 10, 19));
#endif
}

}  // namespace korvane::platform

#endif
