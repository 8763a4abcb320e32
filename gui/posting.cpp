#include "gui/posting.hpp"

#include <QMetaObject>
#include <QTimer>
#include <thread>

namespace korvane::gui {

bool UiChannel::post(std::function<void()> call) {
    // The lock keeps the target alive while the event is queued: close() runs
    // in the target's destructor and waits for a post in progress. Qt discards
    // the queued events of an object when it is destroyed.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!target_) return false;
    QMetaObject::invokeMethod(target_, std::move(call), Qt::QueuedConnection);
    return true;
}

void UiChannel::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    target_ = nullptr;
}

void UiChannel::run_later(int ms, std::function<void()> call) {
    if (target_) QTimer::singleShot(ms, target_, std::move(call));
}

void ProgressRelay::report(const std::string& stage, long long current, long long total) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        latest_.stage = stage;
        latest_.current = current;
        latest_.total = total;
        if (pending_ || stopped_) return;
        pending_ = true;
    }
    auto self = shared_from_this();
    if (!channel_->post([self] { self->deliver(); })) {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_ = false;
    }
}

void ProgressRelay::stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
}

void ProgressRelay::deliver() {
    // Runs on the target's thread; a delivery too soon after the previous one
    // waits there (still pending, so the workers post nothing meanwhile).
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_) return;
    }
    const auto now = std::chrono::steady_clock::now();
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_delivery_);
    if (since.count() < kMinIntervalMs) {
        auto self = shared_from_this();
        channel_->run_later(static_cast<int>(kMinIntervalMs - since.count()),
                            [self] { self->deliver(); });
        return;
    }
    last_delivery_ = now;
    ProgressValue value;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_) return;
        value = latest_;
        pending_ = false;
    }
    ++delivered_;
    sink_(value);
}

void start_worker(std::function<void()> work) {
    auto scope = std::make_shared<RunningWorkers::Scope>();
    std::thread([work = std::move(work), scope]() mutable {
        try {
            work();
        } catch (...) {
            // A worker reports its own failures; nothing may escape a thread.
        }
        scope.reset();
    }).detach();
}

}  // namespace korvane::gui
