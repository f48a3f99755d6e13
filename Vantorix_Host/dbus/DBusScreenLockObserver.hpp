#pragma once
// DBusScreenLockObserver: ScreenLockObserver over D-Bus. On a thread of its own with its own
// main context it watches, on the system bus, logind's Lock and Unlock signals and LockedHint
// changes of this process's session object, and on the session bus the screen-saver service's
// ActiveChanged signal. Either bus may be missing; start fails only when both are.

#include <memory>

#include "Vantorix_Host/ScreenLockObserver.hpp"

namespace kx {

class DBusScreenLockObserver final : public ScreenLockObserver {
  public:
    static constexpr int lookupTimeoutMs = 2000;

    DBusScreenLockObserver();
    ~DBusScreenLockObserver() override;
    DBusScreenLockObserver(const DBusScreenLockObserver&) = delete;
    DBusScreenLockObserver& operator=(const DBusScreenLockObserver&) = delete;

    bool start(Handler handler) override;
    void stop() override;

    bool watchesLogind() const;
    bool watchesScreenSaver() const;

  private:
    struct Watch;
    std::unique_ptr<Watch> watch_;
};

}  // namespace kx
