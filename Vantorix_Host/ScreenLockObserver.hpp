#pragma once
// ScreenLockObserver: tells the host when the screen locks or unlocks, as the desktop reports
// it (on Linux: logind's Lock/Unlock signals and LockedHint changes of our session, and the
// screen-saver service's ActiveChanged). The handler runs on the observer's own thread.

#include <functional>

namespace kx {

class ScreenLockObserver {
  public:
    using Handler = std::function<void(bool locked)>;
    virtual ~ScreenLockObserver() = default;
    // Starts watching; false when no source could be watched.
    virtual bool start(Handler handler) = 0;
    // Stops watching; no handler call runs or follows once it returns.
    virtual void stop() = 0;
};

// Reports what the test tells it to.
class FakeScreenLockObserver final : public ScreenLockObserver {
  public:
    bool start(Handler handler) override {
        handler_ = std::move(handler);
        return true;
    }
    void stop() override { handler_ = nullptr; }
    void report(bool locked) {
        if (handler_) handler_(locked);
    }

  private:
    Handler handler_;
};

}  // namespace kx
