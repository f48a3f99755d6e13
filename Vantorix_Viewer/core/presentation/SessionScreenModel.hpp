#pragma once
// SessionScreenModel: the session screen's frame rules: when the session counts as live, the
// layout sizes by screen size, the drawer handle's position and drag, and the drawer's swipe to
// close. Main thread; one per presentation of the screen.

#include "Vantorix_Viewer/core/ViewerAppState.hpp"

namespace kx {

struct HandleSizes {
    double tapWidth = 0;
    double tapHeight = 0;
    double faceWidth = 0;
    double faceHeight = 0;
    bool operator==(const HandleSizes&) const = default;
};

// The dialog shown over the session.
struct SessionModal {
    enum class Kind { quickUnlock, disconnect, enableMic };
    Kind kind = Kind::disconnect;
    bool editPassword = false;  // quick unlock opened in its password-editing mode
    bool operator==(const SessionModal&) const = default;
};

class SessionScreenModel {
  public:
    // A quick-unlock dialog needs an active host. A dialog that cannot be shown is cleared by
    // the dialog host, so no invisible dialog keeps local input off.
    static bool canShowModal(const SessionModal& modal, const ViewerAppState& state) {
        return modal.kind != SessionModal::Kind::quickUnlock || state.activeHost().has_value();
    }
    // No error, no automatic reconnection, no busy host, no take-over, and the phase is first
    // frame or input ready, or reconnecting after this session's first frame.
    static bool isSessionLive(const ViewerAppState& state);
    // Local input stays off while a panel or dialog is open or the session is not live.
    static bool inputDisabled(bool panelOpen, bool modalShown, bool sessionLive) {
        return panelOpen || modalShown || !sessionLive;
    }
    static bool isCompactLayout(double width, double height) {
        return width <= 700 || height <= 460;
    }
    static double drawerWidth(double width);
    // How far the handle may move up or down from the middle of the screen.
    static double handleOffsetLimit(double height);
    static HandleSizes handleSizes(bool compact);
    // A swipe on the drawer closes it when it went more than 65 points right and less than 60
    // points up or down.
    static bool swipeCloses(double translationX, double translationY);

    double handleOffsetY() const { return handleOffsetY_; }
    // The stored offset within the limit of the current height, so a shrunken window never
    // shows the handle off its edge.
    double displayedHandleOffset(double height) const;
    // A drag follows the pointer: the offset at its start plus the translation since, within
    // the limit.
    void beginHandleDrag(double height);
    void updateHandleDrag(double translationY, double height);
    void endHandleDrag() { dragStartOffset_.reset(); }

  private:
    double handleOffsetY_ = 0;
    std::optional<double> dragStartOffset_;
};

}  // namespace kx
