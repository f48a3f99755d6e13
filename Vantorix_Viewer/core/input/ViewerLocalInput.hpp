#pragma once
// ViewerLocalInput: the core's side of the session screen's local input. Pointer, buttons,
// scrolling, keys, modifier states and the release of all input go into the one ordered input
// chain, so a key never overtakes a click captured before it; points map through the one
// clamped picture transform. Also the two session-screen operations that must release input
// and stop the microphone: the view-only switch and the window going into the background.
// Main thread.

#include "Vantorix_Viewer/core/ViewerInputChain.hpp"
#include "Vantorix_Viewer/core/ViewerMediaControls.hpp"
#include "Vantorix_Viewer/core/input/LocalInputTranslator.hpp"

namespace kx {

class ViewerLocalInput final : public LocalInputPort {
  public:
    ViewerLocalInput(ViewerAppState& state, ViewerInputChain& chain, ViewerMediaControls& media,
                     Executor& main)
        : state_(state), chain_(chain), media_(media), main_(main) {}

    bool canSendInput() const override { return chain_.canSendInput(); }
    ViewportTransform pictureTransform(double layerWidth, double layerHeight) const override;
    void sendPointerMove(std::uint64_t seq, double x, double y) override {
        chain_.sendPointerMove(seq, x, y);
    }
    void sendMouseButton(MouseButton button, bool down, double x, double y,
                         std::int64_t clicks) override {
        chain_.sendMouseButton(button, down, x, y, clicks);
    }
    void sendScroll(double dx, double dy, ScrollUnit unit, ScrollPhase phase, double x,
                    double y) override {
        chain_.sendScroll(dx, dy, unit, phase, x, y);
    }
    void sendKey(std::uint32_t usage, bool down) override { chain_.sendKey(usage, down); }
    void sendModifiers(ModifiersMessage m) override {
        chain_.sendModifiers(m.shift, m.control, m.option, m.command, m.capsLock, m.fn);
    }
    void releaseAll() override { chain_.sendReleaseAll(); }
    // The microphone off, then all input released (a hidden window counts as the background).
    void enterBackground() override;

    // The view-only switch: turning it on also stops the microphone and releases all input,
    // which the session may no longer send.
    void setLocalViewOnlyOverride(bool on);

  private:
    ViewerAppState& state_;
    ViewerInputChain& chain_;
    ViewerMediaControls& media_;
    Executor& main_;
};

}  // namespace kx
