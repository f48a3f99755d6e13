// The host's data channels: the control hello, messages behind their label and grant gates,
// control messages, traffic to the viewer (control, clipboard, files, host state), and the
// video limits with the relay file-transfer cap.

#include <exception>
#include <string_view>
#include <utility>

#include "KXMedia/WebRTCEngineError.hpp"
#include "KXSession/SessionControllers/HostControllerInternals.hpp"
#include "protocol/KXJSONCoding.hpp"
#include "protocol/PeerListCaps.hpp"
#include "protocol/TransferId.hpp"
#include "protocol/WireEnum.hpp"
#include "runtime/SleepFor.hpp"

namespace kx {

using namespace hostcontroller;

namespace {

const std::vector<std::string>& hostCapabilities() {
    static const std::vector<std::string> caps{"video.h264", "audio.downlink", "audio.mic",
                                               "clip.text",  "file.v1",        "screen.unlock"};
    return caps;
}

// The transfer id of a file control message; none for the other kinds.
std::optional<std::string> fileTransferId(const ControlChannelMessage& message) {
    using K = ControlChannelMessage::Kind;
    if (const auto* m = message.get<K::fileOffer>()) return m->tid;
    if (const auto* m = message.get<K::fileAccept>()) return m->tid;
    if (const auto* m = message.get<K::fileReject>()) return m->tid;
    if (const auto* m = message.get<K::fileEnd>()) return m->tid;
    if (const auto* m = message.get<K::fileResult>()) return m->tid;
    if (const auto* m = message.get<K::fileCancel>()) return m->tid;
    return std::nullopt;
}

bool startsTransfer(ControlChannelMessage::Kind kind) {
    return kind == ControlChannelMessage::Kind::fileOffer ||
           kind == ControlChannelMessage::Kind::fileAccept;
}

template <class T>
std::optional<T> decodeMessage(const std::vector<std::uint8_t>& data) {
    try {
        return KXJSONCoding::decode<T>(
            std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

constexpr std::string_view kFileLabelPrefix = "file-";

}  // namespace

Task<> KXHostSessionController::handleDataChannelOpen(std::string label, std::string sessionId) {
    ActiveHostSession* session = sessionWithId(sessionId);
    if (!session || label != "control") co_return;
    std::vector<std::string> caps = hostCapabilities();
    sendControl(ControlChannelMessage::hello(
        ControlHello{sessionId, DeviceRole::host, config_.appVersion, std::move(caps)}));
    co_await sendHostState();
    startStatsLoop(sessionId);
}

Task<> KXHostSessionController::handleDataChannelMessage(std::string label,
                                                         std::vector<std::uint8_t> data,
                                                         bool isBinary, std::string sessionId) {
    ActiveHostSession* session = sessionWithId(sessionId);
    if (!session) co_return;
    const SessionGrants grants = session->grants;
    const bool control = grants.access == AccessLevel::control;
    if (label == "control") {
        if (auto message = decodeMessage<ControlChannelMessage>(data))
            co_await handleControlMessage(sessionId, std::move(*message));
    } else if (label == "input") {
        if (!control) co_return;
        if (auto message = decodeMessage<InputChannelMessage>(data))
            emit(hostevent::InputEvent{std::move(*message)});
    } else if (label == "pointer") {
        if (!control) co_return;
        if (auto message = decodeMessage<PointerChannelMessage>(data))
            emit(hostevent::PointerEvent{std::move(*message)});
    } else if (label == "clip") {
        if (!grants.clipboard) co_return;
        if (auto message = decodeMessage<ClipChannelMessage>(data))
            emit(hostevent::Clipboard{std::move(*message)});
    } else if (label.starts_with(kFileLabelPrefix)) {
        if (!grants.files || !isBinary) co_return;
        // The id names the receiver's part file: only well-formed ids get through.
        std::string tid = label.substr(kFileLabelPrefix.size());
        if (!isValidTransferId(tid)) co_return;
        setFileTransferActive(tid, true);
        emit(hostevent::FileChunk{std::move(tid), std::move(data)});
    }
}

Task<> KXHostSessionController::handleControlMessage(std::string sessionId,
                                                     ControlChannelMessage message) {
    using K = ControlChannelMessage::Kind;
    ActiveHostSession* session = sessionWithId(sessionId);
    if (!session) co_return;
    const K kind = message.kind();
    if (const auto* select = message.get<K::displaySelect>()) {
        activeDisplayId_ = select->displayId;
        emit(hostevent::DisplaySelected{select->displayId});
    } else if (const auto* prefs = message.get<K::videoPrefs>()) {
        session->videoPrefs = *prefs;
        applyVideoLimits(*session, "video_prefs");
        emit(hostevent::VideoPrefsChanged{*prefs});
    } else if (const auto* downlink = message.get<K::audioDownlink>()) {
        const bool enabled = downlink->enabled;
        session->downlinkAudioEnabled = enabled;
        if (auto device = directAudioIngress_.setEnabled(enabled); device && !enabled)
            device->clearRecordedQueue();
        if (session->webrtc->hasLocalAudioTrack()) session->webrtc->setLocalAudioEnabled(enabled);
        if (!enabled)
            if (auto device = session->webrtc->customAudioDevice()) device->clearRecordedQueue();
        emit(hostevent::AudioDownlinkChanged{enabled});
    } else if (const auto* mic = message.get<K::micState>()) {
        const bool value = mic->enabled && session->grants.mic;
        session->micEnabled = value;
        session->webrtc->setRemoteAudioEnabled(value);
        emit(hostevent::MicStateChanged{value});
    } else if (const auto* ping = message.get<K::ping>()) {
        sendControl(ControlChannelMessage::pong(ControlTimestamp{ping->ts}));
    } else if (const auto* end = message.get<K::end>()) {
        co_await stopSessionIfCurrent(sessionId, end->reason, true, std::nullopt);
    } else if (ControlChannelMessage::isFileKind(kind)) {
        if (!session->grants.files) co_return;
        const std::optional<std::string> tid = fileTransferId(message);
        if (!tid || !isValidTransferId(*tid)) co_return;
        setFileTransferActive(*tid, startsTransfer(kind));
        emit(hostevent::FileControl{std::move(message)});
    } else if (const auto* unlock = message.get<K::unlockScreen>()) {
        if (session->grants.access != AccessLevel::control)
            sendUnlockScreenResult(false, "view_only");
        else if (unlock->password.empty())
            sendUnlockScreenResult(false, "empty_password");
        else
            emit(hostevent::ScreenUnlockRequested{unlock->password});
    }
}

// ---------------------------------------------------------------- traffic to the viewer

void KXHostSessionController::sendNotice(std::string code, std::string message) {
    sendControl(ControlChannelMessage::notice(ControlNotice{std::move(code), std::move(message)}));
}

void KXHostSessionController::sendUnlockScreenResult(bool ok, std::optional<std::string> reason) {
    sendControl(ControlChannelMessage::unlockScreenResult(
        ControlUnlockScreenResult{ok, std::move(reason)}));
}

void KXHostSessionController::sendClipboard(const ClipChannelMessage& message) {
    if (!activeSession_ || !activeSession_->grants.clipboard) return;
    try {
        activeSession_->webrtc->sendText(KXJSONCoding::makeEncoder().encode(message), "clip");
    } catch (const std::exception& error) {
        // The clipboard has no answer path back to the caller; the failure is kept in the log.
        log(std::string("host clip_send_failed what=") + error.what());
    }
}

void KXHostSessionController::sendFileControl(const ControlChannelMessage& message) {
    if (!activeSession_ || !activeSession_->grants.files) return;
    if (ControlChannelMessage::isFileKind(message.kind())) {
        const std::optional<std::string> tid = fileTransferId(message);
        if (!tid || !isValidTransferId(*tid)) return;
        setFileTransferActive(*tid, startsTransfer(message.kind()));
    }
    sendControl(message);
}

Task<> KXHostSessionController::sendFileChunk(std::string tid, std::vector<std::uint8_t> data) {
    if (!activeSession_) throw WebRTCEngineError(webrtc::InvalidState{"No active session"});
    if (!activeSession_->grants.files)
        throw WebRTCEngineError(webrtc::InvalidState{"File transfer not granted"});
    if (!isValidTransferId(tid))
        throw WebRTCEngineError(webrtc::InvalidState{"Invalid transfer id"});
    setFileTransferActive(tid, true);
    // The engine and label of this moment serve the whole chunk.
    const std::shared_ptr<WebRTCEngine> engine = activeSession_->webrtc;
    const std::string label = std::string(kFileLabelPrefix) + tid;
    co_await engine->openDataChannel(label, true, std::nullopt, 5000);
    co_await engine->waitForBufferedAmount(label, 1048576, 30000);
    engine->sendData(data, label, true);
}

Task<> KXHostSessionController::flushFileChannel(std::string tid) {
    if (!activeSession_) co_return;
    const std::shared_ptr<WebRTCEngine> engine = activeSession_->webrtc;
    co_await engine->waitForBufferedAmount(std::string(kFileLabelPrefix) + tid, 0, 30000);
}

void KXHostSessionController::closeFileChannel(std::string tid) {
    setFileTransferActive(tid, false);
    if (activeSession_)
        activeSession_->webrtc->closeDataChannel(std::string(kFileLabelPrefix) + tid);
}

// ---------------------------------------------------------------- video limits

void KXHostSessionController::applyVideoLimits(const ActiveHostSession& session,
                                               const std::string& trigger) {
    const bool fileActive = !session.activeFileTransferIds.empty();
    const VideoEffectiveLimits limits = config_.videoBitratePolicy.effectiveLimits(
        session.lastPathKind, session.videoPrefs, session.serverRelayRateLimitBps, fileActive);
    session.webrtc->applyVideoSenderLimits(limits.maxBitrateBps, limits.minBitrateBps,
                                           limits.maxFramerate);
    diagnostics_.log(
        "host video_limits trigger=" + trigger + " path=" + pathKindWord(session.lastPathKind) +
        " mode=" + std::string(wireString(session.videoPrefs.mode)) + " maxBps=" +
        std::to_string(limits.maxBitrateBps) + " minBps=" + std::to_string(limits.minBitrateBps) +
        " maxFps=" + std::to_string(limits.maxFramerate) +
        " serverLimitBps=" + std::to_string(session.serverRelayRateLimitBps.value_or(0)) +
        " fileActive=" + (fileActive ? "true" : "false"));
}

void KXHostSessionController::setFileTransferActive(const std::string& tid, bool active) {
    if (!activeSession_) return;
    ActiveHostSession& session = *activeSession_;
    auto& ids = session.activeFileTransferIds;
    const bool wasActive = !ids.empty();
    if (active) {
        if (!ids.contains(tid) && ids.size() >= maxActiveTransferIds)
            log("host file_transfer_ids_capped dropped=1 count=" + std::to_string(ids.size()));
        else
            ids.insert(tid);
        if (session.fileTransferIdleClearTask) session.fileTransferIdleClearTask->cancel();
        CancelToken cancel;
        session.fileTransferIdleClearTask = cancel;
        spawnCatching(actorExecutor(),
                      fileTransferIdleTimer(weakSelf(this), session.sessionId, cancel, &timers_),
                      "host file transfer idle");
    } else {
        ids.erase(tid);
        if (ids.empty() && session.fileTransferIdleClearTask) {
            session.fileTransferIdleClearTask->cancel();
            session.fileTransferIdleClearTask.reset();
        }
    }
    const bool nowActive = !ids.empty();
    if (wasActive != nowActive && session.lastPathKind == PathKind::relay) {
        log(std::string("host relay_file_transfer_cap active=") + (nowActive ? "true" : "false") +
            " count=" + std::to_string(ids.size()));
        applyVideoLimits(session, nowActive ? "file_transfer_start" : "file_transfer_end");
    }
}

Task<> KXHostSessionController::fileTransferIdleTimer(std::weak_ptr<KXHostSessionController> weak,
                                                      std::string sessionId, CancelToken cancel,
                                                      Timers* timers) {
    if (!co_await sleepFor(*timers, 5000, cancel)) co_return;
    if (auto self = weak.lock()) self->fileTransferIdleTimedOut(sessionId);
}

void KXHostSessionController::fileTransferIdleTimedOut(const std::string& sessionId) {
    ActiveHostSession* session = sessionWithId(sessionId);
    if (!session || session->activeFileTransferIds.empty()) return;
    session->activeFileTransferIds.clear();
    session->fileTransferIdleClearTask.reset();
    if (session->lastPathKind != PathKind::relay) return;
    log("host relay_file_transfer_cap active=false reason=idle_timeout");
    applyVideoLimits(*session, "file_transfer_idle_timeout");
}

void KXHostSessionController::sendControl(const ControlChannelMessage& message) {
    if (!activeSession_) return;
    try {
        activeSession_->webrtc->sendText(KXJSONCoding::makeEncoder().encode(message), "control");
    } catch (const std::exception&) {
    }
}

Task<> KXHostSessionController::sendHostState() {
    if (!activeSession_) co_return;
    ControlHostState state;
    state.displays = displays_;
    state.displayId = activeDisplayId_;
    state.grants = activeSession_->grants;
    state.permissions = permissions_;
    state.audio = {true, micDriverStatus_};
    state.screenLocked = screenLocked_;
    sendControl(ControlChannelMessage::hostState(std::move(state)));
}

}  // namespace kx
