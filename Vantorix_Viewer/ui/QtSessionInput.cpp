#include "Vantorix_Viewer/ui/QtSessionInput.hpp"

#include "Vantorix_Viewer/core/presentation/SessionScreenModel.hpp"

namespace kx {

QtSessionInput::QtSessionInput(ViewerAppState& state, LocalInputPort& port, QObject* parent)
    : QObject(parent), state_(state), port_(port) {
    observation_ = state_.observations().observe([this](ViewerAppProperty property) {
        using P = ViewerAppProperty;
        switch (property) {
            case P::virtualCursorNormalized:
            case P::remoteVideoSize:
            case P::zoomScale:
            case P::panX:
            case P::panY:
            case P::fillScreen:
                emit virtualCursorChanged();
                return;
            case P::inputMode:
            case P::cursorStyle:
            case P::sessionPhase:
            case P::sessionErrorText:
            case P::isAutoReconnecting:
            case P::isHostBusyConflict:
            case P::takenOverByPeerName:
            case P::firstFrameMs:
            case P::activeGrants:
            case P::localViewOnlyOverride:
            case P::activeHost:
            case P::isAppLocked:
                emit changed();
                return;
            default:
                return;
        }
    });
}

QtSessionInput::~QtSessionInput() {
    state_.observations().remove(observation_);
}

QString QtSessionInput::cursorStyle() const {
    const std::string_view style = wireString(state_.cursorStyle());
    return QString::fromUtf8(style.data(), static_cast<qsizetype>(style.size()));
}

bool QtSessionInput::sessionLive() const {
    return SessionScreenModel::isSessionLive(state_);
}

QPointF QtSessionInput::virtualCursor() const {
    const ViewerPoint p = state_.virtualCursorNormalized();
    return {p.x, p.y};
}

void QtSessionInput::reportViewportSize(QSizeF size) {
    state_.setActiveViewportSize(VideoSize{size.width(), size.height()});
}

}  // namespace kx
