// Per-thread scratch memory and worker threads that end: what the engine's
// parallel steps (indexes, reading the extension's modules) rely on.
#include "engine/core/platform_thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/difflib.hpp"
#include "engine/core/platform_console.hpp"
#include "engine/core/regex.hpp"

namespace korvane {
namespace {

// Counts the objects alive and the destructors that found their object damaged.
struct Tracked {
    // Static and atomic because workers build and destroy their own objects at the same time, and
    // the test reads the sums after joining them.
    static inline std::atomic<int> alive{0};
    static inline std::atomic<int> damaged{0};
    static constexpr int kMark = 0x5A17;

    int mark = kMark;
    std::vector<int> values = std::vector<int>(64, kMark);
    int uses = 0;

    Tracked() { ++alive; }
    Tracked(const Tracked&) = delete;
    Tracked& operator=(const Tracked&) = delete;
    ~Tracked() {
        // If the memory had been released or overwritten before this destructor ran, the mark or
        // the 64-element vector would most likely no longer match.
        if (mark != kMark || values.size() != 64 || values.back() != kMark) ++damaged;
        --alive;
    }
};

TEST(PerThread, EachThreadsObjectIsKeptAndDestroyedWholeWhenTheThreadEnds) {
    Tracked::damaged = 0;
    // The later check is against this value, not zero, so an object held by a thread that outlives
    // the test does not upset it.
    const int before = Tracked::alive;
    std::atomic<int> shared_between_threads{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 6; ++t)
        workers.emplace_back([&] {
            Tracked& first = platform::per_thread<Tracked>();
            Tracked& again = platform::per_thread<Tracked>();
            ++again.uses;
            // uses starts at 0, so one increment through the second reference must read as 1
            // through the first; 2 or more would mean another thread was given the same object.
            if (&first != &again || first.uses != 1) ++shared_between_threads;
        });
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(shared_between_threads, 0);
    EXPECT_EQ(Tracked::alive, before);
    EXPECT_EQ(Tracked::damaged, 0);
}

TEST(PerThread, RegexAndMatcherWorkInThreadsThatEnd) {
    // Several rounds of short-lived workers, as the indexing steps start them.
    const Regex name(R"((?i)^\s*(?:Процедура|Функция)\s+([\wА-Яа-яЁё]+))");
    std::atomic<int> wrong{0};
    for (int round = 0; round < 3; ++round) {
        std::vector<std::thread> workers;
        for (int t = 0; t < 4; ++t)
            workers.emplace_back([&] {
                const auto m = name.search("  Процедура ПриЗаписи(Отказ)");
                if (!m || m->group(1) != "ПриЗаписи") ++wrong;
                if (text_ratio("Если Отказ Тогда", "Если НЕ Отказ Тогда") <= 0.5) ++wrong;
            });
        for (auto& w : workers)
            w.join();
    }
    EXPECT_EQ(wrong, 0);
}

TEST(CrashExit, ACrashInAWorkerThreadEndsTheProgramWithStatusOne) {
#ifndef _WIN32
    GTEST_SKIP() << "elsewhere the signal itself ends the process with a non-zero status";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            platform::end_crashes_with_failure();
            std::thread worker([] {
                // volatile keeps the compiler from dropping the write, so the access violation
                // 0xC0000005 really happens in the worker; the child process must print that code
                // to stderr and exit with 1.
                volatile int* nowhere = nullptr;
                *nowhere = 1;
            });
            worker.join();
        },
        ::testing::ExitedWithCode(1), "0xC0000005");
#endif
}

}  // namespace
}  // namespace korvane
