#pragma once
// ViewerSignalingLoop: keeps the viewer's one signaling connection up. Main thread.
//
// The shared signaling loop over the viewer's connection objects. While the trimmed server URL
// stays the same the same objects are used again; a changed URL, or a restart, first tears the
// old objects down (pairing attempt ended, pending connect cancelled, handlers cleared, socket
// closed) and only then builds and connects new ones, so the server never sees two logins of
// this device at once. Failed connects in a row wait 2, 4, 8, 15, 15, … seconds; a connection
// that was up and dropped is retried after 2 seconds. The disconnected banner shows only after
// 3 seconds without a connection.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "KXSession/SignalingLoop.hpp"
#include "Vantorix_Viewer/core/ViewerAppState.hpp"
#include "Vantorix_Viewer/core/ViewerHostList.hpp"
#include "Vantorix_Viewer/core/ViewerPorts.hpp"
#include "runtime/CancelToken.hpp"
#include "runtime/Executor.hpp"
#include "runtime/Timers.hpp"

namespace kx {

class ViewerSignalingLoop final : public SignalingLoop {
  public:
    static constexpr std::int64_t bannerDelayMs = 3000;

    // Starts the automatic reconnection of a session lost while signaling was down.
    using AutoReconnect = std::function<void(PairedHostRecord host)>;

    ViewerSignalingLoop(ViewerAppState& state, Executor& main, Timers& timers,
                        ViewerSignalingConnectionFactory factory,
                        std::shared_ptr<ViewerHostList> hosts);

    void setAutoReconnect(AutoReconnect start) { autoReconnect_ = std::move(start); }

    // Records the connection flag and drives the delayed banner.
    void updateSignalingBanner(bool connected);
    // Starts a pre-probe of the session controller while connected and on the home screen.
    void prewarmConnection();

    // A session that showed frames is on screen, the controller has none any more, and
    // nothing else is handling it: signaling came back without the session.
    static bool sessionLostWhileSignalingWasDown(const ViewerAppState& state,
                                                 bool controllerHasSession);

    std::shared_ptr<ViewerSignalingConnection> current() const {
        return std::static_pointer_cast<ViewerSignalingConnection>(currentConnection());
    }

  private:
    std::string serverURLString() const override;
    std::string invalidURLText() const override;
    Task<std::shared_ptr<SignalingConnection>> makeConnection(SignalingServerURL url) override;
    void adopted(const std::shared_ptr<SignalingConnection>& connection) override;
    void released() override;
    void signalingDown(std::optional<std::string> error) override;
    void stopped() override;
    void authenticated(const std::shared_ptr<SignalingConnection>& connection) override;
    Task<> afterConnect(std::shared_ptr<SignalingConnection> connection) override;

    std::weak_ptr<ViewerSignalingLoop> weakSelf();
    static Task<> bannerDebounce(std::weak_ptr<ViewerSignalingLoop> weak, CancelToken token);
    static Task<> appStep(std::weak_ptr<ViewerHostList> hosts, WSEnvelope envelope);

    ViewerAppState& state_;
    ViewerSignalingConnectionFactory factory_;
    std::shared_ptr<ViewerHostList> hosts_;
    AutoReconnect autoReconnect_;
    std::optional<CancelToken> bannerToken_;
};

}  // namespace kx
