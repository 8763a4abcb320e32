#pragma once
// Fork/join of worker threads: the one way the engine runs work side by side.
#include <cstddef>
#include <functional>
#include <string>

namespace korvane {

// Runs task(i) for every i in [0, count): task 0 on the calling thread, each
// other one on a thread of its own named "<thread_name>_<i>" (a task whose
// thread cannot be started runs on the calling thread instead). Returns once
// every task is done; then the failure of the lowest-numbered failed task is
// rethrown, so that no thread outlives a failure.
void fork_join(std::size_t count, const std::function<void(std::size_t)>& task,
               const std::string& thread_name);

// Names the calling thread (best effort; only where the system supports it).
void set_thread_name(const std::string& name);

}  // namespace korvane
