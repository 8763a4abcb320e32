#include "gui/posting.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <thread>

namespace korvane::gui {

namespace {

QEvent::Type call_event_type() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

}  // namespace

// Lives on the target's thread as its child: Qt drops the events still queued
// for it when the target is destroyed, and its destructor closes the channel.
class UiChannel::Receiver : public QObject {
  public:
    Receiver(QObject* parent, std::shared_ptr<Queue> queue)
        : QObject(parent), queue_(std::move(queue)) {}
    ~Receiver() override {
        std::deque<std::function<void()>> dropped;
        {
            std::lock_guard<std::mutex> lock(queue_->mutex);
            queue_->receiver = nullptr;
            dropped.swap(queue_->calls);
        }
    }

    bool event(QEvent* e) override {
        // The lock comes before the event is even looked at: the event was
        // allocated on the posting thread while it held the lock.
        std::function<void()> call;
        bool mine = false;
        {
            std::lock_guard<std::mutex> lock(queue_->mutex);
            mine = e->type() == call_event_type();
            if (mine && !queue_->calls.empty()) {
                call = std::move(queue_->calls.front());
                queue_->calls.pop_front();
            }
        }
        if (!mine) return QObject::event(e);
        if (call) call();
        return true;
    }

  private:
    std::shared_ptr<Queue> queue_;
};

UiChannel::UiChannel(QObject* target) : queue_(std::make_shared<Queue>()), target_(target) {
    queue_->receiver = new Receiver(target, queue_);
}

bool UiChannel::post(std::function<void()> call) {
    // The event is made and posted under the lock: the receiver cannot be
    // destroyed meanwhile (its destructor takes the lock), and the receiving
    // thread takes the lock before it reads the event.
    std::lock_guard<std::mutex> lock(queue_->mutex);
    if (!queue_->receiver) return false;
    queue_->calls.push_back(std::move(call));
    QCoreApplication::postEvent(queue_->receiver, new QEvent(call_event_type()));
    return true;
}

void UiChannel::close() {
    std::deque<std::function<void()>> dropped;  // destroyed outside the lock
    std::lock_guard<std::mutex> lock(queue_->mutex);
    queue_->receiver = nullptr;
    dropped.swap(queue_->calls);
}

void UiChannel::run_later(int ms, std::function<void()> call) {
    bool open = false;
    {
        std::lock_guard<std::mutex> lock(queue_->mutex);
        open = queue_->receiver != nullptr;
    }
    if (open) QTimer::singleShot(ms, target_, std::move(call));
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
