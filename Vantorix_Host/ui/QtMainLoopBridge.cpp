#include "Vantorix_Host/ui/QtMainLoopBridge.hpp"

#include <QCoreApplication>
#include <QMetaObject>

#include <mutex>

namespace kx {

// What the wake-up (on any thread) shares with the bridge: it may outlive the bridge, since
// the executor keeps the wake-up for as long as it lives.
struct QtMainLoopBridge::Shared {
    std::mutex mutex;
    QObject* target = nullptr;  // guarded by mutex; null once shut down
    MainLoopExecutor* executor = nullptr;
    std::atomic<bool> pending{false};
    std::atomic<bool> closed{false};
    std::atomic<std::size_t> queuedCalls{0};
};

namespace {

// Sends the one queued call unless one is pending (or the bridge is gone).
template <typename Shared>
void wake(const std::shared_ptr<Shared>& shared) {
    if (shared->pending.exchange(true)) return;
    std::lock_guard lock(shared->mutex);
    if (!shared->target) return;
    shared->queuedCalls.fetch_add(1);
    QMetaObject::invokeMethod(
        shared->target,
        [shared] {
            // Cleared before running, so that a post made by a running job queues the next
            // call instead of being left for a call that already ran.
            shared->pending.store(false);
            if (shared->closed.load()) return;
            shared->executor->runReady();
        },
        Qt::QueuedConnection);
}

}  // namespace

QtMainLoopBridge::QtMainLoopBridge(MainLoopExecutor& executor, QObject* parent)
    : QObject(parent), executor_(executor), shared_(std::make_shared<Shared>()) {
    shared_->target = this;
    shared_->executor = &executor;
    executor.setWakeup([shared = shared_] { wake(shared); });
    // Jobs posted before the bridge existed still run.
    if (executor.pendingJobs() > 0) wake(shared_);
}

QtMainLoopBridge::~QtMainLoopBridge() {
    shutdown();
}

void QtMainLoopBridge::quitAfter(std::function<void(std::function<void()> stopped)> shutdown) {
    executor_.post([shutdown = std::move(shutdown)] {
        shutdown([] {
            if (auto* app = QCoreApplication::instance())
                QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
        });
    });
}

void QtMainLoopBridge::drain() {
    if (!shared_->closed.load()) executor_.runReady();
}

void QtMainLoopBridge::shutdown() {
    shared_->closed.store(true);
    std::lock_guard lock(shared_->mutex);
    shared_->target = nullptr;
}

std::size_t QtMainLoopBridge::queuedCalls() const {
    return shared_->queuedCalls.load();
}

}  // namespace kx
