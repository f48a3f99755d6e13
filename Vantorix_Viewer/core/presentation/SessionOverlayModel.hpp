#pragma once
// SessionOverlayModel: what covers the session while it is not live: a busy host, a take-over,
// a failure, or the progress of the connection, with its backdrop and buttons. Texts are in the
// interface language. Rebuilt from the state on every change.

#include <optional>
#include <string>

#include "Vantorix_Host/presentation/HostPalette.hpp"
#include "Vantorix_Viewer/core/ViewerAppState.hpp"

namespace kx {

enum class SessionOverlayCard { busy, takenOver, failed, connecting };

struct SessionOverlayModel {
    // Light dimming that keeps the last picture visible: during an automatic reconnection or
    // after a frame was shown, without busy host, take-over or error.
    static bool lightBackdrop(const ViewerAppState& state);
    static SessionOverlayModel from(const ViewerAppState& state);

    HostColor backdrop;
    SessionOverlayCard card = SessionOverlayCard::connecting;
    // The busy, taken-over and failure cards.
    std::string title;
    std::string text;
    // The main button, only with an active host; it connects again, taking the host over when
    // `mainForcesTakeover`.
    std::optional<std::string> mainButton;
    bool mainForcesTakeover = false;
    std::string secondButton;  // leaves the session, as the close control does
    // The connecting card.
    std::string headline;
    std::string detail;
    std::string cancelButton;
    bool operator==(const SessionOverlayModel&) const = default;
};

}  // namespace kx
