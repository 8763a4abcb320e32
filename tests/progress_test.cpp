#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/record.hpp"

namespace korvane {
namespace {

// Stages on two threads report through one callback that keeps plain state
// (as a test collecting lines or a console printer does): the callback is never
// entered by two threads at once, and every report arrives.
TEST(Progress, CallsFromSeveralThreadsNeverOverlap) {
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::string> lines;
    ProgressCallback progress = [&](const std::string& stage, long long, long long) {
        if (inside.fetch_add(1) != 0) overlapped = true;
        lines.push_back(stage);
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        inside.fetch_sub(1);
    };
    constexpr int kThreads = 4, kReports = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kReports; ++i)
                emit_progress(progress, "поток " + std::to_string(t), i, kReports);
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kReports));
}

// A callback that reports again from inside itself does not deadlock, and a
// throwing callback never stops the caller.
TEST(Progress, NestedReportsAndThrowingCallbacks) {
    int calls = 0;
    ProgressCallback progress;
    progress = [&](const std::string& stage, long long, long long) {
        ++calls;
        if (stage == "внешний") emit_progress(progress, "вложенный");
        if (stage == "вложенный") throw std::runtime_error("сбой показа");
    };
    emit_progress(progress, "внешний");
    EXPECT_EQ(calls, 2);
    emit_progress(ProgressCallback{}, "без получателя");
}

}  // namespace
}  // namespace korvane
