/*
 * Maps points with the state's current zoom and pan, and pairs each switch-off of the microphone
 * with a release of all input.
 */
#include "Vantorix_Viewer/core/input/ViewerLocalInput.hpp"

#include "Vantorix_Viewer/core/input/ViewerPictureTransform.hpp"

namespace kx {

ViewportTransform ViewerLocalInput::pictureTransform(double layerWidth, double layerHeight) const {
    return ViewerPictureTransform::of(state_, layerWidth, layerHeight);
}

void ViewerLocalInput::enterBackground() {
    spawnCatching(main_, media_.setMicEnabled(false), "viewer background microphone off");
    chain_.sendReleaseAll();
}

void ViewerLocalInput::setLocalViewOnlyOverride(bool on) {
    // Written in both directions, before the release goes out; turning the override off does not
    // turn the microphone on again.
    state_.setLocalViewOnlyOverride(on);
    if (!on) return;
    spawnCatching(main_, media_.setMicEnabled(false), "viewer view-only microphone off");
    chain_.sendReleaseAll();
}

}  // namespace kx
