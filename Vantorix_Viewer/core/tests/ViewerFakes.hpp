#pragma once
// Fakes of the viewer core's ports, recording what was asked of them in one shared log, and a
// state object on manual time.

#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "KXSession/PairingMailbox.hpp"
#include "Vantorix_Viewer/core/InMemoryViewerCredentialStore.hpp"
#include "Vantorix_Viewer/core/ViewerAppState.hpp"
#include "Vantorix_Viewer/core/ViewerCore.hpp"
#include "Vantorix_Viewer/core/ViewerHostList.hpp"
#include "Vantorix_Viewer/core/ViewerPorts.hpp"
#include "runtime/ManualExecutor.hpp"
#include "runtime/ManualTimers.hpp"

namespace kx::test {

using CallLog = std::shared_ptr<std::vector<std::string>>;

class FakePairing final : public ViewerPairingPort {
  public:
    explicit FakePairing(CallLog log) : log_(std::move(log)) {}
    Task<PendingViewerPairingConfirmation> startQRPairing(std::string uri) override {
        log_->push_back("startQRPairing " + uri);
        return starts.next();
    }
    Task<PendingViewerPairingConfirmation> startCodePairing(std::string code) override {
        log_->push_back("startCodePairing " + code);
        return starts.next();
    }
    Task<PairedHostRecord> awaitHostConfirmAndFinish() override {
        log_->push_back("awaitHostConfirmAndFinish");
        return confirmations.next();
    }
    Task<> cancel() override {
        log_->push_back("pairing cancel");
        starts.fail(pairing::NoActiveInvite{});
        confirmations.fail(pairing::NoActiveInvite{});
        co_return;
    }
    // The test answers each wait: deliver() a value or fail() with an error.
    PairingMailbox<PendingViewerPairingConfirmation> starts;
    PairingMailbox<PairedHostRecord> confirmations;

  private:
    CallLog log_;
};

class FakeViewerController final : public ViewerSessionControllerPort {
  public:
    FakeViewerController(CallLog log, std::string name) : log_(std::move(log)), name_(name) {}
    Task<> cancelConnect() override {
        note("cancelConnect");
        co_return;
    }
    Task<> handleSignalingReconnected() override {
        note("handleSignalingReconnected");
        co_return;
    }
    Task<> refreshPreprobe() override {
        note("refreshPreprobe");
        co_return;
    }
    Task<std::optional<std::string>> activeSessionId() override { co_return sessionId; }
    std::optional<std::string> sessionId;

  private:
    void note(const std::string& what) { log_->push_back(name_ + " " + what); }
    CallLog log_;
    std::string name_;
};

class FakeViewerConnection final : public ViewerSignalingConnection {
  public:
    FakeViewerConnection(CallLog log, std::string name, std::function<std::int64_t()> now)
        : log_(log),
          name_(name),
          now_(std::move(now)),
          pairing_(std::make_shared<FakePairing>(log)),
          controller_(std::make_shared<FakeViewerController>(log, name)) {}

    Task<> wire(EnvelopeHandler appStep) override {
        note("wire");
        this->appStep = std::move(appStep);
        co_return;
    }
    void setStateHandler(std::function<void(SignalingConnectionState)> handler) override {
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
    Task<> send(WSMessageBody body) override {
        if (sendFails) throw std::runtime_error("not connected");
        sent.push_back(body);
        note("send " + std::string(body.kindString()));
        co_return;
    }
    std::shared_ptr<ViewerPairingPort> pairing() override { return pairing_; }
    std::shared_ptr<ViewerSessionControllerPort> controller() override { return controller_; }
    Task<> tearDown() override {
        co_await pairing_->cancel();
        co_await controller_->cancelConnect();
        stateHandler = nullptr;
        appStep = nullptr;
        socketOpen = false;
        note("disconnect");
    }
    void drop() {
        socketOpen = false;
        if (stateHandler) stateHandler(SignalingConnectionState::disconnected());
    }
    void note(const std::string& what) { log_->push_back(name_ + " " + what); }

    FakePairing& fakePairing() { return *pairing_; }
    FakeViewerController& fakeController() { return *controller_; }

    int failures = 0;
    bool sendFails = false;
    bool socketOpen = false;
    std::vector<std::int64_t> connectTimes;
    std::vector<WSMessageBody> sent;
    std::function<void(SignalingConnectionState)> stateHandler;
    EnvelopeHandler appStep;

  private:
    CallLog log_;
    std::string name_;
    std::function<std::int64_t()> now_;
    std::shared_ptr<FakePairing> pairing_;
    std::shared_ptr<FakeViewerController> controller_;
};

// An identity attempt that finds `identity` saved in the keyring.
inline Task<HostStartup::HostIdentity> savedIdentity(DeviceIdentity identity) {
    co_return HostStartup::HostIdentity{std::move(identity), HostStartup::IdentitySource::keychain,
                                        std::nullopt};
}

// A host record as the tests need one.
inline PairedHostRecord hostRecord(std::string id, std::string name, std::int64_t pairedAtMs,
                                   bool favorite = false,
                                   std::optional<std::int64_t> lastUsedAtMs = std::nullopt,
                                   std::string model = "Linux") {
    PairedHostRecord host;
    host.deviceId = std::move(id);
    host.name = std::move(name);
    host.model = std::move(model);
    host.favorite = favorite;
    host.pairedAtMs = pairedAtMs;
    host.lastUsedAtMs = lastUsedAtMs;
    return host;
}

// A viewer state on manual time with a memory store, fake credentials and the log.
struct ViewerStateBase {
    ViewerStateBase() { hosts->setStore(store); }

    // Runs `task` on the executor until it ends.
    // The parts of a viewer core on this base's executor, timers, settings and credentials.
    ViewerCoreParts coreParts() {
        ViewerCoreParts parts;
        parts.actors = actors;
        parts.main = &executor;
        parts.timers = &timers;
        parts.settings = &settings;
        parts.defaultServerURL = "wss://default.test/v1/ws";
        parts.credentials = credentials;
        return parts;
    }

    void run(Task<> task) {
        spawnCatching(executor, std::move(task), "test");
        executor.runReady();
    }

    ManualExecutor executor;
    ManualTimers timers{executor};
    std::shared_ptr<ManualExecutor> actors =
        std::shared_ptr<ManualExecutor>(&executor, [](auto*) {});
    InMemorySettingsStore settings;
    ViewerAppState state{settings, "wss://default.test/v1/ws"};
    std::shared_ptr<LocalPairedDeviceStore> store =
        std::make_shared<LocalPairedDeviceStore>(actors, std::nullopt, 100);
    std::shared_ptr<InMemoryViewerCredentialStore> credentials =
        std::make_shared<InMemoryViewerCredentialStore>();
    std::shared_ptr<ViewerHostList> hosts =
        std::make_shared<ViewerHostList>(state, executor, credentials);
    CallLog log = std::make_shared<std::vector<std::string>>();
};

}  // namespace kx::test
