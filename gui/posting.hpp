#pragma once
// How background work reports to a window. A worker never touches a widget:
// it posts calls onto the window's thread through a UiChannel, which drops
// them once the window is gone. Progress goes through a ProgressRelay that
// keeps only the latest value and has at most one call in the queue, so that
// thousands of engine callbacks cost the interface a handful of events.
#include <QObject>
#include <QString>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace korvane::gui {

class UiChannel {
  public:
    // On the target's thread.
    explicit UiChannel(QObject* target);
    // Posts the call onto the target's thread; it runs there in posting order
    // unless the target is destroyed first. Returns false once closed.
    bool post(std::function<void()> call);
    // Called by the target before it goes away; later posts are dropped, and so
    // are calls still waiting. Destroying the target closes the channel too.
    void close();
    // On the target's thread only: runs the call there after `ms` milliseconds
    // unless the target is destroyed first.
    void run_later(int ms, std::function<void()> call);

  private:
    class Receiver;
    // Shared by the channel and its receiver, which goes with the target. The
    // calls travel here under the mutex rather than inside Qt's event: the
    // lock orders everything the posting thread wrote before the call runs,
    // in a way every tool that checks threads can see.
    struct Queue {
        std::mutex mutex;
        Receiver* receiver = nullptr;  // null once closed
        std::deque<std::function<void()>> calls;
    };
    std::shared_ptr<Queue> queue_;
    QObject* target_;
};

struct ProgressValue {
    std::string stage;
    long long current = 0;
    long long total = 0;
};

// At most one delivery is queued, and deliveries are at least kMinInterval
// apart: the value waiting meanwhile is replaced by newer ones.
class ProgressRelay : public std::enable_shared_from_this<ProgressRelay> {
  public:
    static constexpr int kMinIntervalMs = 50;
    using Sink = std::function<void(const ProgressValue&)>;
    ProgressRelay(std::shared_ptr<UiChannel> channel, Sink sink)
        : channel_(std::move(channel)), sink_(std::move(sink)) {}
    // Any thread: remembers the value; posts a delivery unless one is pending.
    void report(const std::string& stage, long long current, long long total);
    // The run has ended: nothing more reaches the sink (a delivery waiting for
    // its interval must not overwrite what the end of the run shows).
    void stop();
    // Calls delivered to the sink so far.
    long long delivered() const { return delivered_.load(); }

  private:
    void deliver();
    std::shared_ptr<UiChannel> channel_;
    Sink sink_;
    std::mutex mutex_;
    ProgressValue latest_;
    bool pending_ = false;
    bool stopped_ = false;
    std::atomic<long long> delivered_{0};
    std::chrono::steady_clock::time_point last_delivery_{};
};

// Background workers of the process that are still running. The program does
// not wait for them when its window closes.
class RunningWorkers {
  public:
    static int count() { return running_.load(); }
    // Counts a worker for the lifetime of the object.
    struct Scope {
        Scope() { ++running_; }
        ~Scope() { --running_; }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    };

  private:
    static inline std::atomic<int> running_{0};
};

// Runs `work` on a new plain thread that nobody joins.
void start_worker(std::function<void()> work);

}  // namespace korvane::gui
