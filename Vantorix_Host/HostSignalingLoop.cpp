#include "Vantorix_Host/HostSignalingLoop.hpp"

#include "KXSession/KXSessionDiagnostics.hpp"
#include "KXSession/WebSocketSignalingClientError.hpp"
#include "Vantorix_Host/L10n.hpp"
#include "runtime/RuntimeLog.hpp"
#include "runtime/WithDeadline.hpp"

namespace kx {

namespace {

// What the owner reads when a connect fails: what went wrong and what to do. The typed error
// goes to the diagnostics log.
std::string failureSentence(const WebSocketSignalingClientError& error) {
    using namespace signalingclient;
    if (const auto* e = error.as<ConnectionFailed>())
        return "cannot reach the signaling server: " + e->reason +
               "; check that it runs and that its address is right (the host tries again)";
    if (const auto* e = error.as<AuthenticationFailed>())
        return "the signaling server refused this host's login (" + e->reason +
               "); check the server's address";
    if (const auto* e = error.as<ProtocolError>())
        return "the signaling server's answer is not understood (" + e->reason +
               "); check that the address leads to a Vantorix signaling server";
    if (const auto* e = error.as<InvalidServerURL>())
        return "the signaling server address " + e->url + " cannot be used (" + e->reason +
               "); give wss://HOST[:PORT][/PATH], or ws:// to a loopback host";
    return "the connection to the signaling server was lost (the host tries again)";
}

std::string connectFailureText(const std::exception& error) {
    const auto* typed = dynamic_cast<const WebSocketSignalingClientError*>(&error);
    if (!typed) return error.what();
    KXSessionDiagnostics::shared().log(std::string("signaling connect failed: ") + typed->what());
    return failureSentence(*typed);
}

}  // namespace

HostSignalingLoop::HostSignalingLoop(HostAppState& state, Executor& main, Timers& timers,
                                     HostSignalingConnectionFactory factory,
                                     ScreenLockedCheck screenLocked)
    : SignalingLoop(main, timers, "signaling loop", connectFailureText),
      state_(state),
      main_(main),
      factory_(std::move(factory)),
      screenLocked_(std::move(screenLocked)) {
    renameToken_ = state_.observations().observe([this](HostAppProperty property) {
        if (property != HostAppProperty::deviceName) return;
        if (auto connection = current())
            spawnCatching(main_, rename(std::move(connection), state_.deviceName()), "host rename");
    });
}

HostSignalingLoop::~HostSignalingLoop() {
    state_.observations().remove(renameToken_);
}

Task<> HostSignalingLoop::rename(std::shared_ptr<HostSignalingConnection> connection,
                                 std::string name) {
    co_await connection->setHostName(std::move(name));
}

std::string HostSignalingLoop::serverURLString() const {
    return state_.serverURLString();
}

std::string HostSignalingLoop::invalidURLText() const {
    return L10n::localized("无法联网");
}

Task<std::shared_ptr<SignalingConnection>> HostSignalingLoop::makeConnection(
    SignalingServerURL url) {
    std::shared_ptr<HostSignalingConnection> connection = factory_(url);
    co_await connection->wire();
    co_return connection;
}

void HostSignalingLoop::signalingDown(std::optional<std::string> error) {
    state_.setSignalingConnected(false);
    if (error) state_.setLastSignalingError(*error);
}

void HostSignalingLoop::stopped() {
    state_.setSignalingConnected(false);
}

void HostSignalingLoop::authenticated(const std::shared_ptr<SignalingConnection>& connection) {
    state_.setSignalingConnected(true);
    state_.setLastSignalingError(std::nullopt);
    std::static_pointer_cast<HostSignalingConnection>(connection)
        ->controller()
        .signalingDidReconnect();
}

// The host's situation after a connect: preprobe, pause, driver, permissions, lock, displays.
Task<> HostSignalingLoop::afterConnect(std::shared_ptr<SignalingConnection> connection) {
    auto self = shared_from_this();
    auto& controller = std::static_pointer_cast<HostSignalingConnection>(connection)->controller();
    co_await controller.startPreprobeLoop();
    co_await controller.setPaused(state_.isPaused());
    co_await controller.setMicDriverStatus(state_.audioDriverStatus());
    co_await controller.setPermissions(
        state_.screenPermission() == ScreenCapturePermissionState::authorized,
        state_.accessibilityGranted());
    const bool locked = screenLocked_ ? co_await screenLocked_() : state_.isMacScreenLocked();
    state_.setIsMacScreenLocked(locked);
    co_await controller.setScreenLocked(locked);
    if (!state_.displays().empty())
        co_await controller.setDisplays(state_.displays(), state_.activeDisplayId());
}

Task<> HostSignalingLoop::stopForQuit() {
    auto self = shared_from_this();
    try {
        co_await withDeadline(stop(), loopTimers(), quitStopBoundMs);
    } catch (const DeadlineExceeded&) {
        runtimeLog("quit: signaling did not stop within " + std::to_string(quitStopBoundMs) +
                   " ms; quitting without it");
    }
}

}  // namespace kx
