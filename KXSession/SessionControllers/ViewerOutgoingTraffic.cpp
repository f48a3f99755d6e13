// The viewer's outgoing traffic: pointer, keys and text behind the control grant, display and
// video preferences, audio down and the microphone, the clipboard, and the file channels.

#include <utility>

#include "KXMedia/WebRTCEngineError.hpp"
#include "KXSession/SessionControllers/ViewerControllerInternals.hpp"

namespace kx {

using namespace viewercontroller;

// ---------------------------------------------------------------- outgoing traffic

bool KXViewerSessionController::controlGranted() const {
    return activeSession_ && activeSession_->grants.access == AccessLevel::control;
}

// The local steps of switching the microphone off: no sample reaches the engine after this.
void KXViewerSessionController::applyMicOffLocally(ActiveViewerSession& session) {
    session.micEnabled = false;
    directMicIngress_->setEnabled(false);
    if (auto device = session.webrtc->customAudioDevice()) device->clearRecordedQueue();
    if (session.webrtc->hasLocalAudioTrack()) session.webrtc->setLocalAudioEnabled(false);
}

void KXViewerSessionController::enterBackgroundOrInterrupt() {
    if (!activeSession_) return;
    sendInput(InputChannelMessage::releaseAll());
    if (!activeSession_->micEnabled) return;
    applyMicOffLocally(*activeSession_);
    sendControl(ControlChannelMessage::micState(ControlToggle{false}));
}

void KXViewerSessionController::sendPointerMove(double x, double y, std::uint64_t seq) {
    if (controlGranted()) sendPointer(PointerChannelMessage::move(PointerMoveMessage{x, y, seq}));
}

void KXViewerSessionController::sendPointerRelative(double dx, double dy, std::uint64_t seq) {
    if (controlGranted())
        sendPointer(PointerChannelMessage::relative(PointerRelativeMessage{dx, dy, seq}));
}

void KXViewerSessionController::sendMouseButton(MouseButton button, bool down, double x, double y,
                                                std::int64_t clicks) {
    if (controlGranted())
        sendInput(InputChannelMessage::btn(MouseButtonMessage{button, down, x, y, clicks}));
}

void KXViewerSessionController::sendScroll(double dx, double dy, ScrollUnit unit, ScrollPhase phase,
                                           double x, double y) {
    if (controlGranted())
        sendInput(InputChannelMessage::scroll(ScrollMessage{dx, dy, unit, phase, x, y}));
}

void KXViewerSessionController::sendKey(std::uint32_t hid, bool down) {
    if (controlGranted()) sendInput(InputChannelMessage::key(KeyMessage{hid, down}));
}

void KXViewerSessionController::sendModifiers(ModifiersMessage modifiers) {
    if (controlGranted()) sendInput(InputChannelMessage::mods(modifiers));
}

void KXViewerSessionController::sendText(std::string text) {
    if (controlGranted() && !text.empty())
        sendInput(InputChannelMessage::text(TextInputMessage{std::move(text)}));
}

void KXViewerSessionController::sendReleaseAll() {
    sendInput(InputChannelMessage::releaseAll());
}

bool KXViewerSessionController::sendUnlockScreen(std::string password) {
    if (!controlGranted() || password.empty()) return false;
    return sendControl(
        ControlChannelMessage::unlockScreen(ControlUnlockScreen{std::move(password)}));
}

void KXViewerSessionController::selectDisplay(std::string displayId) {
    sendControl(ControlChannelMessage::displaySelect(ControlDisplaySelect{std::move(displayId)}));
}

void KXViewerSessionController::setVideoPrefs(VideoQualityMode mode, std::int64_t maxFps,
                                              std::optional<std::int64_t> maxWidth) {
    sendControl(ControlChannelMessage::videoPrefs(ControlVideoPrefs{mode, maxFps, maxWidth}));
}

void KXViewerSessionController::setAudioDownlinkEnabled(bool enabled) {
    if (!activeSession_) return;
    activeSession_->downlinkAudioEnabled = enabled;
    activeSession_->webrtc->setRemoteAudioEnabled(enabled);
    sendControl(ControlChannelMessage::audioDownlink(ControlToggle{enabled}));
}

bool KXViewerSessionController::setMicEnabled(bool enabled) {
    if (!activeSession_) return false;
    ActiveViewerSession& session = *activeSession_;
    if (enabled && !session.grants.mic) return false;
    if (enabled) {
        session.micEnabled = true;
        directMicIngress_->setEnabled(true);
        if (session.webrtc->hasLocalAudioTrack()) session.webrtc->setLocalAudioEnabled(true);
    } else {
        applyMicOffLocally(session);
    }
    sendControl(ControlChannelMessage::micState(ControlToggle{enabled}));
    return true;
}

void KXViewerSessionController::enqueueLocalMicFloat32(const float* samples,
                                                       std::int32_t frameCount,
                                                       std::int32_t channels) {
    if (!activeSession_ || !activeSession_->micEnabled || !samples || frameCount <= 0 ||
        channels <= 0)
        return;
    if (auto device = activeSession_->webrtc->customAudioDevice())
        device->enqueueRecordedFloat32Samples(samples, frameCount, channels);
}

bool KXViewerSessionController::sendClipboard(ClipChannelMessage message) {
    return activeSession_ && activeSession_->grants.clipboard && sendJSON("clip", message);
}

bool KXViewerSessionController::sendFileControl(ControlChannelMessage message) {
    return activeSession_ && activeSession_->grants.files && sendControl(message);
}

Task<> KXViewerSessionController::sendFileChunk(std::string tid, std::vector<std::uint8_t> data) {
    // Checked again after each wait: the session may have ended or the grant been withdrawn.
    auto check = [this](const std::optional<std::string>& expected) {
        if (!activeSession_ || (expected && activeSession_->sessionId != *expected))
            throw WebRTCEngineError(webrtc::InvalidState{"No active session"});
        if (!activeSession_->grants.files)
            throw WebRTCEngineError(webrtc::InvalidState{"File transfer not granted"});
    };
    check(std::nullopt);
    const std::string sessionId = activeSession_->sessionId;
    std::shared_ptr<WebRTCEngine> engine = activeSession_->webrtc;
    const std::string label = "file-" + tid;
    co_await engine->openDataChannel(label, true, std::nullopt, 5000);
    check(sessionId);
    co_await engine->waitForBufferedAmount(label, 1048576, 30000);
    check(sessionId);
    engine->sendData(data, label, true);
}

Task<> KXViewerSessionController::flushFileChannel(std::string tid) {
    if (!activeSession_) co_return;
    std::shared_ptr<WebRTCEngine> engine = activeSession_->webrtc;
    co_await engine->waitForBufferedAmount("file-" + tid, 0, 30000);
}

void KXViewerSessionController::closeFileChannel(std::string tid) {
    if (activeSession_) activeSession_->webrtc->closeDataChannel("file-" + tid);
}

}  // namespace kx
