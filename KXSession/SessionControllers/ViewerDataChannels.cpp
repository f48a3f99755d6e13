// The viewer's data channels: the control hello when the channel opens, the first frame and
// render counts, messages from the host (control, clipboard, files), and the JSON sends on a
// labelled channel.

#include <string_view>
#include <utility>

#include "KXSession/SessionControllers/ViewerControllerInternals.hpp"
#include "protocol/KXJSONCoding.hpp"

namespace kx {

using namespace viewercontroller;

namespace {

const std::vector<std::string> helloCaps = {"video.h264", "audio.downlink", "audio.mic",
                                            "clip.text",  "file.v1",        "screen.unlock"};

}  // namespace

// ---------------------------------------------------------------- data channels

void KXViewerSessionController::handleDataChannelOpen(std::string label, std::string sessionId) {
    if (!sessionWithId(sessionId) || label != "control") return;
    sendControl(ControlChannelMessage::hello(
        ControlHello{sessionId, DeviceRole::viewer, config_.appVersion, helloCaps}));
    sendControl(
        ControlChannelMessage::videoPrefs(ControlVideoPrefs{VideoQualityMode::clarity, 60, 3024}));
    startStatsLoop(sessionId);
}

void KXViewerSessionController::handleRemoteVideoFrame(std::string sessionId) {
    ActiveViewerSession* session = sessionWithId(sessionId);
    if (!session) return;
    session->renderFramesInWindow += 1;
    session->lastFrameAtMs = deps_.monotonicNowMs();
    if (session->firstFrameRecorded) return;
    session->firstFrameRecorded = true;
    const std::int64_t elapsed = wallNow() - session->startTimeMs;
    if (currentPhase_.value != ViewerSessionPhase::Case::inputReady)
        setPhase(ViewerSessionPhase::of(ViewerSessionPhase::Case::firstFrame),
                 session->startTimeMs);
    emit(viewerevent::FirstFrame{elapsed});
}

Task<> KXViewerSessionController::handleDataChannelMessage(std::string label,
                                                           std::vector<std::uint8_t> data,
                                                           bool isBinary, std::string sessionId) {
    ActiveViewerSession* session = sessionWithId(sessionId);
    if (!session) co_return;
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    if (label == "control") {
        std::optional<ControlChannelMessage> message;
        try {
            message.emplace(KXJSONCoding::decode<ControlChannelMessage>(text));
        } catch (const std::exception&) {
            co_return;
        }
        using K = ControlChannelKind;
        switch (message->kind()) {
            case K::hostState: {
                const auto& state = *message->get<K::hostState>();
                session->grants = state.grants;
                const bool wasReady = std::exchange(session->inputReadyRecorded, true);
                const std::int64_t start = session->startTimeMs;
                emit(viewerevent::HostState{state});
                if (!wasReady) {
                    const std::int64_t now = wallNow();
                    setPhase(ViewerSessionPhase::of(ViewerSessionPhase::Case::inputReady), start);
                    emit(viewerevent::InputReady{now - start});
                }
                break;
            }
            case K::permChanged: {
                const auto& change = *message->get<K::permChanged>();
                session->grants = change.grants;
                if (!change.grants.mic && session->micEnabled) applyMicOffLocally(*session);
                emit(viewerevent::PermissionsChanged{change});
                break;
            }
            case K::notice:
                emit(viewerevent::Notice{*message->get<K::notice>()});
                break;
            case K::stats:
                emit(viewerevent::Stats{*message->get<K::stats>(), true});
                break;
            case K::end: {
                const ControlEnd end = *message->get<K::end>();
                co_await disconnect(end.reason, true, false, end.peerName);
                break;
            }
            case K::fileOffer:
            case K::fileAccept:
            case K::fileReject:
            case K::fileEnd:
            case K::fileResult:
            case K::fileCancel:
                emit(viewerevent::FileControl{*message});
                break;
            case K::unlockScreenResult:
                emit(viewerevent::ScreenUnlockResult{*message->get<K::unlockScreenResult>()});
                break;
            default:
                break;
        }
    } else if (label == "clip") {
        std::optional<ClipChannelMessage> message;
        try {
            message.emplace(KXJSONCoding::decode<ClipChannelMessage>(text));
        } catch (const std::exception&) {
            co_return;
        }
        emit(viewerevent::Clipboard{std::move(*message)});
    } else if (label.starts_with("file-") && isBinary) {
        emit(viewerevent::FileChunk{label.substr(5), std::move(data)});
    }
}

// ---------------------------------------------------------------- messaging primitives

bool KXViewerSessionController::sendOnChannel(const std::string& label, const std::string& text) {
    if (!activeSession_) return false;
    try {
        activeSession_->webrtc->sendText(text, label);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool KXViewerSessionController::sendControl(const ControlChannelMessage& message) {
    return sendJSON("control", message);
}

bool KXViewerSessionController::sendInput(const InputChannelMessage& message) {
    return sendJSON("input", message);
}

bool KXViewerSessionController::sendPointer(const PointerChannelMessage& message) {
    return sendJSON("pointer", message);
}

}  // namespace kx
