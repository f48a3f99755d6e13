#pragma once
// Ports of the viewer core: one signaling connection's objects (client, pairing coordinator,
// session controller), the saved unlock passwords, the review request and the local host
// detection. The production adapters live in Vantorix_Viewer/linux/; tests plug in fakes.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "KXSession/PairedHostRecord.hpp"
#include "KXSession/PendingViewerPairingConfirmation.hpp"
#include "KXSession/SessionControllers/SessionEvent.hpp"
#include "KXSession/SignalingConnection.hpp"
#include "KXSession/SignalingConnectionState.hpp"
#include "KXSession/SignalingServerURL.hpp"
#include "crypto/Wiped.hpp"
#include "net/RelayUserPolicy.hpp"
#include "protocol/InputChannelMessage.hpp"
#include "protocol/SessionGrants.hpp"
#include "protocol/SharedEnumerations.hpp"
#include "protocol/WSEnvelope.hpp"
#include "runtime/Task.hpp"

namespace kx {

// The viewer pairing coordinator of one connection.
class ViewerPairingPort {
  public:
    virtual ~ViewerPairingPort() = default;
    // Throw the coordinator's PairingError (or another error with a readable what()).
    virtual Task<PendingViewerPairingConfirmation> startQRPairing(std::string uri) = 0;
    virtual Task<PendingViewerPairingConfirmation> startCodePairing(std::string code) = 0;
    virtual Task<PairedHostRecord> awaitHostConfirmAndFinish() = 0;
    // Ends every wait of the attempt in progress with noActiveInvite.
    virtual Task<> cancel() = 0;
};

// The sound of one controller's sessions as the audio threads reach it: its playout and
// microphone boxes, never the controller itself. Render and capture threads; nothing here
// allocates or waits for the controller.
class ViewerAudioEndpoint {
  public:
    virtual ~ViewerAudioEndpoint() = default;
    // False (silence) without a session's sound.
    virtual bool pullPlayoutInterleaved(float* destination, std::uint32_t frames,
                                        std::uint32_t channels, float gain) noexcept = 0;
    virtual bool pullPlayoutDeinterleaved(float* left, float* right, std::uint32_t frames,
                                          float gain) noexcept = 0;
    // Dropped while the session's microphone is off.
    virtual void deliverMicSamples(const float* samples, std::int32_t frames,
                                   std::int32_t channels) noexcept = 0;
};

// The viewer session controller of one connection, as the core drives it. Every call may be
// made from the main thread; the adapter hops onto the controller's executor and back. Events
// reach the handler on the controller's executor, in emission order.
class ViewerControllerPort {
  public:
    using EventHandler = std::function<void(const ViewerSessionEvent&)>;

    virtual ~ViewerControllerPort() = default;
    // Installs (or, with an empty one, clears) the one event handler.
    virtual Task<> setEventHandler(EventHandler handler) = 0;
    // Reports everything as events; returns once the host's answer or its time-out was handled.
    virtual Task<> connect(PairedHostRecord host, ConnectPurpose purpose,
                           RelayUserPolicy relayPolicy, bool preferRelayFirst, bool forceTakeover,
                           double requestTimeoutSeconds) = 0;
    // Drops the cached pre-probe, cancels a connect that still waits for the host's answer and
    // ends the current session with viewerClosed.
    virtual Task<> cancel() = 0;
    virtual Task<> disconnect(SessionEndReason reason, bool emitEnded, bool notifyPeer,
                              std::optional<std::string> peerName) = 0;
    virtual Task<> handleSignalingReconnected() = 0;
    // Probes the local network when idle and the cached probe is stale.
    virtual Task<> preprobeLocalNetwork() = 0;
    virtual Task<> handleNetworkChanged() = 0;
    virtual Task<std::optional<std::string>> activeSessionId() = 0;
    virtual Task<std::optional<SessionGrants>> activeGrants() = 0;
    // Seconds since the active session's latest decoded frame; none before its first frame or
    // without a session.
    virtual Task<std::optional<double>> secondsSinceLastFrame() = 0;
    virtual void respondToRelayDecision(bool allow) = 0;
    // Releases every held key and button and mutes the microphone.
    virtual void enterBackgroundOrInterrupt() = 0;
    // Input: each ends once the message was handed to the session (or dropped without one).
    virtual Task<> sendPointerMove(double x, double y, std::uint64_t seq) = 0;
    virtual Task<> sendMouseButton(MouseButton button, bool down, double x, double y,
                                   std::int64_t clicks) = 0;
    virtual Task<> sendScroll(double dx, double dy, ScrollUnit unit, ScrollPhase phase, double x,
                              double y) = 0;
    virtual Task<> sendKey(std::uint32_t usage, bool down) = 0;
    virtual Task<> sendModifiers(ModifiersMessage modifiers) = 0;
    virtual Task<> sendText(std::string text) = 0;
    // Releases every key and button held on the host (sent without any grant).
    virtual Task<> sendReleaseAll() = 0;
    // Sends the password for the remote lock screen in the control channel; false when it was
    // not sent (no session, no control grant, no open channel).
    virtual Task<bool> sendUnlockScreen(Wiped<std::string> password) = 0;
    // Clipboard and files. The two sends answer whether the channel took the message (false
    // also without a session or without the grant).
    virtual Task<bool> sendClipboard(ClipChannelMessage message) = 0;
    virtual Task<bool> sendFileControl(ControlChannelMessage message) = 0;
    // One encoded file frame on the transfer's own channel, after waiting while more than
    // 1 MiB is buffered there; throws when the channel or the session fails.
    virtual Task<> sendFileChunk(std::string tid, std::vector<std::uint8_t> frame) = 0;
    // Until the transfer's channel has nothing buffered.
    virtual Task<> drainFileChannel(std::string tid) = 0;
    virtual void closeFileChannel(std::string tid) = 0;
    // Media: each ends once the controller has handled it.
    virtual Task<> setDownlinkAudioEnabled(bool enabled) = 0;
    // False without an active session, or when enabling without the microphone grant.
    virtual Task<bool> setMicEnabled(bool enabled) = 0;
    virtual Task<> setVideoPrefs(VideoQualityMode mode, std::int64_t maxFps,
                                 std::optional<std::int64_t> maxWidth) = 0;
    virtual Task<> selectDisplay(std::string displayId) = 0;
    // The sound endpoint of this controller's sessions; it keeps no controller alive. Main thread.
    virtual std::shared_ptr<ViewerAudioEndpoint> audioEndpoint() = 0;
};

// One signaling connection's objects, built over one server URL. Its tear-down ends the
// pairing attempt, cancels a pending connect, clears every handler and closes the socket.
class ViewerSignalingConnection : public SignalingConnection {
  public:
    using EnvelopeHandler = std::function<Task<>(WSEnvelope)>;

    // Routes every incoming envelope, in arrival order, first to `appStep` (the state object's
    // own step), then to the pairing coordinator, then to the session controller. Once.
    virtual Task<> wire(EnvelopeHandler appStep) = 0;
    // Sends one body; throws when it cannot be sent.
    virtual Task<> send(WSMessageBody body) = 0;
    virtual std::shared_ptr<ViewerPairingPort> pairing() = 0;
    virtual std::shared_ptr<ViewerControllerPort> controller() = 0;
};

using ViewerSignalingConnectionFactory =
    std::function<std::shared_ptr<ViewerSignalingConnection>(const SignalingServerURL& url)>;

// What reading a saved unlock password gave. Two loaded results are equal when their
// passwords are; the password is overwritten when the result is released.
class MacUnlockCredentialLoadResult {
  public:
    enum class Case { loaded, notFound, cancelled, failed };

    static MacUnlockCredentialLoadResult loaded(Wiped<std::string> password) {
        return MacUnlockCredentialLoadResult(Case::loaded, std::move(password));
    }
    static MacUnlockCredentialLoadResult of(Case kind) {
        return MacUnlockCredentialLoadResult(kind, Wiped<std::string>(std::string()));
    }

    Case kind() const { return kind_; }
    // The password of a loaded result; empty otherwise.
    const std::string& password() const { return password_.value; }
    bool operator==(const MacUnlockCredentialLoadResult& other) const {
        return kind_ == other.kind_ && password_.value == other.password_.value;
    }

  private:
    MacUnlockCredentialLoadResult(Case kind, Wiped<std::string> password)
        : kind_(kind), password_(std::move(password)) {}
    Case kind_;
    Wiped<std::string> password_;
};

// The saved login passwords of paired hosts (quick unlock), one per host.
class ViewerCredentialStore {
  public:
    virtual ~ViewerCredentialStore() = default;
    // The hosts with a saved password, without any prompt and without reading a password;
    // nothing when the keyring gave no answer that can be trusted (locked, failing, silent).
    virtual Task<std::optional<std::set<std::string>>> savedHostIds() = 0;
    // Saves or replaces the host's password in one step; false keeps the saved one as it was.
    virtual Task<bool> savePassword(Wiped<std::string> password, std::string hostId) = 0;
    // False when the keyring could not remove it.
    virtual Task<bool> deletePassword(std::string hostId) = 0;
    // The host's password behind one local user check that shows `localizedReason`; a host
    // without a saved password is notFound without any prompt.
    virtual Task<MacUnlockCredentialLoadResult> loadPrimaryWithSinglePrompt(
        std::string hostId, std::string localizedReason) = 0;
};

// Asks the owner to review the application where a store offers that.
class ReviewRequester {
  public:
    virtual ~ReviewRequester() = default;
    virtual void requestReview() = 0;
};

// Whether the host program is installed on this machine.
using LocalHostInstalledCheck = std::function<bool()>;

}  // namespace kx
