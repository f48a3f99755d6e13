#pragma once
// Fakes of the host core's ports, recording what was asked of them in one shared log.

#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Vantorix_Host/HostPorts.hpp"
#include "runtime/OneShot.hpp"

namespace kx::test {

using CallLog = std::shared_ptr<std::vector<std::string>>;

class FakeController final : public HostSessionControllerPort {
  public:
    explicit FakeController(CallLog log, std::string name)
        : log_(std::move(log)), name_(std::move(name)) {}
    Task<> setDisplays(std::vector<DisplayInfo> displays, std::string active) override {
        note("setDisplays " + std::to_string(displays.size()) + " " + active);
        co_return;
    }
    Task<> setMicDriverStatus(AudioDriverStatus) override {
        note("setMicDriverStatus");
        co_return;
    }
    Task<> setPermissions(bool screen, bool input) override {
        note(std::string("setPermissions ") + (screen ? "1" : "0") + (input ? "1" : "0"));
        co_return;
    }
    Task<> setPaused(bool) override {
        note("setPaused");
        co_return;
    }
    Task<> setScreenLocked(bool) override {
        note("setScreenLocked");
        co_return;
    }
    Task<> startPreprobeLoop() override {
        note("startPreprobeLoop");
        co_return;
    }
    void signalingDidReconnect() override { note("signalingDidReconnect"); }
    Task<> refreshRequestGuard() override {
        note("refreshRequestGuard");
        co_return;
    }
    Task<> endSession(SessionEndReason reason, bool notify) override {
        note(std::string("endSession ") +
             (reason == SessionEndReason::networkChanged ? "networkChanged"
              : reason == SessionEndReason::hostQuit     ? "hostQuit"
                                                         : "other") +
             (notify ? " notify" : ""));
        co_return;
    }
    void note(const std::string& what) { log_->push_back(name_ + " " + what); }

  private:
    CallLog log_;
    std::string name_;
};

// One connection set; connect fails while `failures` is above zero.
class FakeConnection final : public HostSignalingConnection {
  public:
    FakeConnection(CallLog log, std::string name, std::function<std::int64_t()> now)
        : log_(log), name_(name), now_(std::move(now)), controller_(log, name) {}

    Task<> wire() override {
        note("wire");
        co_return;
    }
    void setStateHandler(std::function<void(SignalingConnectionState)> handler) override {
        note("setStateHandler");
        stateHandler = std::move(handler);
    }
    Task<> connect() override {
        connectTimes.push_back(now_());
        note("connect");
        if (failures > 0) {
            --failures;
            throw std::runtime_error("connection refused");
        }
        socketOpen = true;
        if (stateHandler) stateHandler(SignalingConnectionState::authenticated({}));
        co_return;
    }
    HostSessionControllerPort& controller() override { return controller_; }
    Task<> tearDown() override {
        co_await controller_.endSession(SessionEndReason::networkChanged, true);
        note("stopPreprobeLoop");
        stateHandler = nullptr;
        socketOpen = false;
        note("disconnect");
    }
    void drop() {
        socketOpen = false;
        if (stateHandler) stateHandler(SignalingConnectionState::disconnected());
    }
    void note(const std::string& what) { log_->push_back(name_ + " " + what); }

    int failures = 0;
    bool socketOpen = false;
    std::vector<std::int64_t> connectTimes;
    std::function<void(SignalingConnectionState)> stateHandler;

  private:
    CallLog log_;
    std::string name_;
    std::function<std::int64_t()> now_;
    FakeController controller_;
};

}  // namespace kx::test
