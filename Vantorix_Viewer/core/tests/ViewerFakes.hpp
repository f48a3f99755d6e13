/*
 * Lets tests run the viewer core on one thread with scripted answers. ViewerStateBase owns the
 * executor, timers, store and log, and tests pass that log to the fakes, so calls made on
 * different ports line up in one order. FakeViewerConnection builds its own pairing and controller
 * fakes on the same log and hands them out as ports. Answers come from public fields and mailboxes
 * that the test sets, and a controller call can be held until release(). There is no locking, so
 * everything has to run on the thread that turns the executor.
 */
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
#include "protocol/KXJSONCoding.hpp"
#include "runtime/ManualExecutor.hpp"
#include "runtime/ManualTimers.hpp"
#include "runtime/OneShot.hpp"

namespace kx::test {

using CallLog = std::shared_ptr<std::vector<std::string>>;

// Both kinds of start take their answer from the one `starts` mailbox, so a test answers a start
// the same way whether it came from a QR link or a code.
class FakePairing final : public ViewerPairingPort {
  public:
    explicit FakePairing(CallLog log) : log_(std::move(log)) {}
    // Not a coroutine: the entry is logged at the call itself, and only the returned task depends
    // on the mailbox.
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
        // Failing both mailboxes ends a flow that waits for a start or for the host's
        // confirmation; it would otherwise stay suspended.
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

// A scripted controller: every call is logged as "<name> <call>"; events go to the installed
// handler when the test emits them, and the ones in `onCancel` during cancel(). A call named in
// `hang` waits until the test opens `gate`.
class FakeViewerController final : public ViewerControllerPort {
  public:
    FakeViewerController(CallLog log, std::string name) : log_(std::move(log)), name_(name) {}

    Task<> setEventHandler(EventHandler h) override {
        handler = std::move(h);
        co_return;
    }
    Task<> connect(PairedHostRecord host, ConnectPurpose purpose, RelayUserPolicy policy,
                   bool preferRelayFirst, bool forceTakeover,
                   double requestTimeoutSeconds) override {
        // Kept apart from the log because the entry below leaves out the relay policy and
        // preference.
        relayChoices.emplace_back(policy, preferRelayFirst);
        note("connect " + host.deviceId + " " + host.name + " " +
             (purpose == ConnectPurpose::test ? "test" : "session") + " " +
             std::to_string(static_cast<int>(requestTimeoutSeconds)) +
             (forceTakeover ? " takeover" : ""));
        connectedHosts.push_back(host);
        // The call is logged before it can hang, so a test can see that it was made while it is
        // still outstanding. The scripted events follow only after the gate opens.
        co_await maybeHang("connect");
        for (const auto& e : onConnect) emit(e);
        co_await hopBack();
    }
    Task<> cancel() override {
        note("cancel");
        co_await maybeHang("cancel");
        // The list is not cleared, so a second cancel() emits the same events again.
        for (const auto& e : onCancel) emit(e);
        co_await hopBack();
    }
    Task<> disconnect(SessionEndReason reason, bool, bool, std::optional<std::string>) override {
        note("disconnect " + std::string(wireString(reason)));
        co_return;
    }
    Task<> handleSignalingReconnected() override {
        note("handleSignalingReconnected");
        co_return;
    }
    Task<> preprobeLocalNetwork() override {
        note("preprobeLocalNetwork");
        co_return;
    }
    Task<> handleNetworkChanged() override {
        note("handleNetworkChanged");
        co_return;
    }
    Task<std::optional<std::string>> activeSessionId() override { co_return sessionId; }
    Task<std::optional<SessionGrants>> activeGrants() override {
        // This read can hang but is not logged. `grants` is read after the wait, so a value the
        // test sets meanwhile is the one returned.
        co_await maybeHang("activeGrants");
        co_return grants;
    }
    Task<std::optional<double>> secondsSinceLastFrame() override {
        co_await maybeHang("secondsSinceLastFrame");
        co_return lastFrameAge;
    }
    void respondToRelayDecision(bool allow) override {
        note(std::string("respondToRelayDecision ") + (allow ? "true" : "false"));
    }
    void enterBackgroundOrInterrupt() override { note("enterBackgroundOrInterrupt"); }
    Task<> sendPointerMove(double x, double y, std::uint64_t seq) override {
        note("move " + num(x) + "," + num(y) + " #" + std::to_string(seq));
        // The input sends share the one hang name "input", so a test holds them all together,
        // whatever their kind.
        co_await maybeHang("input");
    }
    Task<> sendMouseButton(MouseButton button, bool down, double x, double y,
                           std::int64_t) override {
        note(std::string("button ") + std::string(wireString(button)) + (down ? " down " : " up ") +
             num(x) + "," + num(y));
        co_await maybeHang("input");
    }
    Task<> sendScroll(double dx, double dy, ScrollUnit, ScrollPhase, double, double) override {
        note("scroll " + num(dx) + "," + num(dy));
        co_await maybeHang("input");
    }
    Task<> sendKey(std::uint32_t usage, bool down) override {
        note("key " + std::to_string(usage) + (down ? " down" : " up"));
        co_await maybeHang("input");
    }
    Task<> sendModifiers(ModifiersMessage m) override {
        // Only shift and control show up in the entry; other modifiers leave no trace in the log.
        note(std::string("modifiers") + (m.shift ? " shift" : "") + (m.control ? " control" : ""));
        co_await maybeHang("input");
    }
    Task<> sendText(std::string text) override {
        note("text " + text);
        co_await maybeHang("input");
    }
    Task<> sendReleaseAll() override {
        note("releaseAll");
        co_await maybeHang("input");
    }
    Task<bool> sendUnlockScreen(Wiped<std::string> password) override {
        note("sendUnlockScreen " + password.value);
        co_await maybeHang("unlock");
        co_return unlockSends;
    }
    // Clipboard and file sends are logged as their wire JSON; a kind named in `refuse`
    // ("clip", "control", "chunk", "drain") is not taken (a chunk or drain then throws).
    Task<bool> sendClipboard(ClipChannelMessage message) override {
        note("clip " + KXJSONCoding::encode(message));
        co_await maybeHang("clip");
        co_return !refuse.count("clip");
    }
    Task<bool> sendFileControl(ControlChannelMessage message) override {
        note("control " + KXJSONCoding::encode(message));
        co_await maybeHang("control");
        co_return !refuse.count("control");
    }
    Task<> sendFileChunk(std::string tid, std::vector<std::uint8_t> frame) override {
        note("chunk " + tid + " " + std::to_string(frame.size()));
        co_await maybeHang("chunk");
        // Checked after the wait, so a test can hold a chunk, add "chunk" to `refuse` and then see
        // the send fail in flight.
        if (refuse.count("chunk")) throw std::runtime_error("channel closed");
    }
    Task<> drainFileChannel(std::string tid) override {
        note("drain " + tid);
        co_await maybeHang("drain");
        if (refuse.count("drain")) throw std::runtime_error("channel closed");
    }
    void closeFileChannel(std::string tid) override { note("close " + tid); }
    Task<> setDownlinkAudioEnabled(bool enabled) override {
        note(std::string("setDownlinkAudioEnabled ") + (enabled ? "true" : "false"));
        co_return;
    }
    Task<bool> setMicEnabled(bool enabled) override {
        note(std::string("setMicEnabled ") + (enabled ? "true" : "false"));
        co_await maybeHang("mic");
        // Turning the microphone off answers true regardless; `micAnswer` applies only to turning
        // it on.
        co_return enabled ? micAnswer : true;
    }
    Task<> setVideoPrefs(VideoQualityMode mode, std::int64_t maxFps,
                         std::optional<std::int64_t> maxWidth) override {
        note("setVideoPrefs " + std::string(wireString(mode)) + " " + std::to_string(maxFps) +
             (maxWidth ? " " + std::to_string(*maxWidth) : ""));
        co_return;
    }
    Task<> selectDisplay(std::string displayId) override {
        note("selectDisplay " + displayId);
        co_return;
    }
    std::shared_ptr<ViewerAudioEndpoint> audioEndpoint() override { return endpoint; }

    // Calls the handler directly on the caller's stack, and drops the event when no handler is
    // installed.
    void emit(const ViewerSessionEvent& event) {
        if (handler) handler(event);
    }
    // The end a cancel of a running session reports.
    void endsOnCancel() {
        // Replaces whatever was scripted in `onCancel`. The ended phase comes first and the Ended
        // event after it.
        onCancel = {
            viewerevent::Phase{ViewerSessionPhase::ended(SessionEndReason::viewerClosed), 0},
            viewerevent::Ended{SessionEndReason::viewerClosed}};
    }
    // Lets every hung call go on.
    void release() {
        // Cleared before any gate opens, so a resumed call that goes on to make another one does
        // not hang again.
        hang.clear();
        // The gates are moved out first, so a call that hangs anew during the loop adds to an
        // empty `gates_` and not to the vector being walked.
        auto gates = std::exchange(gates_, {});
        for (auto& g : gates) g->resume(std::monostate{});
    }
    // Without this call entries carry no "@" suffix; FakeViewerConnection leaves its controller
    // that way.
    void setLogTimes(std::function<std::int64_t()> now) { now_ = std::move(now); }

    EventHandler handler;
    std::vector<ViewerSessionEvent> onCancel;
    std::vector<ViewerSessionEvent> onConnect;
    // Holds the names given to maybeHang(), which are not always method names: "unlock", "mic" and
    // "input", for example. A name that no call passes has no effect.
    std::set<std::string> hang;
    std::set<std::string> refuse;
    std::vector<PairedHostRecord> connectedHosts;
    std::vector<std::pair<RelayUserPolicy, bool>> relayChoices;  // policy, relay first
    std::optional<std::string> sessionId;
    std::optional<SessionGrants> grants;
    bool unlockSends = true;             // sendUnlockScreen's answer
    std::optional<double> lastFrameAge;  // none: no frame yet
    bool micAnswer = true;               // what enabling the microphone answers
    std::shared_ptr<ViewerAudioEndpoint> endpoint;

  private:
    // As the adapter does: the caller resumes after the events emitted during the call.
    static Task<> hopBack() {
        // Rescheduling puts the caller's resumption behind the work that the emitted events have
        // queued on this executor. Outside an executor there is no queue to go behind, and the
        // call returns directly.
        if (auto* e = Executor::current()) co_await e->schedule();
    }
    Task<> maybeHang(const std::string& what) {
        // Looked up once per call: adding a name later does not stop a call that has already
        // passed this point.
        if (!hang.count(what)) co_return;
        // Shared between `gates_` and this coroutine's frame, so the gate outlives release()
        // dropping its own copy. Each hung call gets its own gate.
        auto gate = std::make_shared<OneShot<std::monostate>>();
        gates_.push_back(gate);
        co_await gate->wait();
    }
    static std::string num(double v) {
        std::string s = std::to_string(v);
        // to_string() gives six decimals: 0.5 becomes "0.500000" and is cut to "0.5"; 100 becomes
        // "100.000000", is cut to "100." and loses the dot below. The dot stops the trimming
        // before the zeros of the whole part.
        s.erase(s.find_last_not_of('0') + 1);
        if (!s.empty() && s.back() == '.') s.pop_back();
        return s;
    }
    void note(const std::string& what) {
        log_->push_back(name_ + " " + what + (now_ ? " @" + std::to_string(now_()) : ""));
    }
    CallLog log_;
    std::string name_;
    std::function<std::int64_t()> now_;
    std::vector<std::shared_ptr<OneShot<std::monostate>>> gates_;
};

class FakeViewerConnection final : public ViewerSignalingConnection {
  public:
    // The connection and its controller share one name, so "one connect" may be the socket's entry
    // or the start of the controller's "one connect h Host ..."; matching by prefix finds both.
    FakeViewerConnection(CallLog log, std::string name, std::function<std::int64_t()> now)
        : log_(log),
          name_(name),
          now_(std::move(now)),
          pairing_(std::make_shared<FakePairing>(log)),
          controller_(std::make_shared<FakeViewerController>(log, name)) {}

    Task<> wire(EnvelopeHandler appStep) override {
        note("wire");
        // The parameter hides the member of the same name, hence `this->`.
        this->appStep = std::move(appStep);
        co_return;
    }
    void setStateHandler(std::function<void(SignalingConnectionState)> handler) override {
        stateHandler = std::move(handler);
    }
    Task<> connect() override {
        // Recorded before a scripted failure, so refused attempts count too. The clock is called
        // unconditionally here, so the constructor needs a non-empty `now`.
        connectTimes.push_back(now_());
        note("connect");
        // With `failures` at 2, two calls throw and the third opens the socket.
        if (failures > 0) {
            --failures;
            throw std::runtime_error("connection refused");
        }
        socketOpen = true;
        // The authenticated state is reported before connect() itself completes.
        if (stateHandler) stateHandler(SignalingConnectionState::authenticated({}));
        co_return;
    }
    Task<> send(WSMessageBody body) override {
        // A refused send is neither kept in `sent` nor logged.
        if (sendFails) throw std::runtime_error("not connected");
        sent.push_back(body);
        note("send " + std::string(body.kindString()));
        co_return;
    }
    std::shared_ptr<ViewerPairingPort> pairing() override { return pairing_; }
    std::shared_ptr<ViewerControllerPort> controller() override { return controller_; }
    Task<> tearDown() override {
        // Pairing is cancelled first, then the controller. If the controller's "cancel" is hung,
        // the teardown waits here with `socketOpen` still true and no "disconnect" entry.
        co_await pairing_->cancel();
        co_await controller_->cancel();
        // Cleared without being called: unlike drop(), a teardown reports no disconnected state.
        stateHandler = nullptr;
        appStep = nullptr;
        socketOpen = false;
        note("disconnect");
    }
    void drop() {
        // Set before the handler runs, so a handler that looks at the socket finds it closed. The
        // handlers stay in place for a later connect().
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
        // The raw pointers lead to members of this object, so a core built from these parts must
        // not outlive it.
        parts.main = &executor;
        parts.timers = &timers;
        parts.settings = &settings;
        parts.defaultServerURL = "wss://default.test/v1/ws";
        parts.credentials = credentials;
        return parts;
    }

    void run(Task<> task) {
        spawnCatching(executor, std::move(task), "test");
        // Runs only what is ready and does not move the timers: a task waiting on a timer or a
        // closed gate is still suspended when this returns.
        executor.runReady();
    }

    // Declaration order matters: the timers, `actors`, the store and the host list are built from
    // members above them, and destruction runs the other way round.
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
