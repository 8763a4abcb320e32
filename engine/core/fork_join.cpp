/*
 * Starts one thread per task beyond the first, runs task 0 on the caller meanwhile, and reports
 * failures only after joining every thread.
 */
#include "engine/core/fork_join.hpp"

#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <pthread.h>
#endif

namespace korvane {

void set_thread_name(const std::string& name) {
#if defined(__linux__)
    // Linux rejects names longer than 15 bytes plus the terminator, so a long name loses its end,
    // including the task number.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
#else
    (void)name;
#endif
}

void fork_join(std::size_t count, const std::function<void(std::size_t)>& task,
               const std::string& thread_name) {
    if (count == 0) return;
    // One slot per task lets threads store failures without a lock; an exception escaping a thread
    // would terminate the process.
    std::vector<std::exception_ptr> errors(count);
    auto run = [&](std::size_t i) {
        try {
            task(i);
        } catch (...) {
            errors[i] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    // With the room reserved up front, growing the vector cannot throw while started threads are
    // still unjoined.
    threads.reserve(count - 1);
    for (std::size_t i = 1; i < count; ++i) {
        try {
            threads.emplace_back([&run, &thread_name, i] {
                set_thread_name(thread_name + "_" + std::to_string(i));
                run(i);
            });
        } catch (const std::system_error&) {
            run(i);
        }
    }
    run(0);
    for (auto& t : threads)
        t.join();
    for (auto& e : errors)
        if (e) std::rethrow_exception(e);
}

}  // namespace korvane
