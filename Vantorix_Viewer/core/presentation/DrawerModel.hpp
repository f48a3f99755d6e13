#pragma once
// DrawerModel: what the session drawer shows: each panel's title, the handle face's quality
// dot, the home panel's quality row, four tiles and entry rows. Texts are in the interface
// language. Rebuilt from the state on every change; keeps nothing.

#include <optional>
#include <string>

#include "Vantorix_Host/presentation/NetworkQualityLevel.hpp"
#include "Vantorix_Viewer/core/MacUnlockCredentialStore.hpp"
#include "Vantorix_Viewer/core/ViewerAppState.hpp"

namespace kx {

enum class DrawerPanel { home, display, input, audio, clipboard, files, details, keyboard };

// The quality dot at the face's upper trailing corner: its diameter, its offset from the face's
// centre and its colour.
struct HandleDot {
    double diameter = 0;
    double offsetX = 0;
    double offsetY = 0;
    HostColor color;
    bool operator==(const HandleDot&) const = default;
};

struct QuickTile {
    std::string symbol;
    std::string title;
    bool active = false;
    bool disabled = false;  // also dimmed
    bool operator==(const QuickTile&) const = default;
};

struct DrawerModel {
    static DrawerModel from(const ViewerAppState& state,
                            MacUnlockBiometryKind kind = MacUnlockCredentialStore::biometryKind());

    static std::string panelTitle(DrawerPanel panel, const ViewerAppState& state);
    static std::string qualityName(VideoQualityMode mode);
    static std::string inputSummary(const ViewerAppState& state);
    // The face is `faceWidth` × `faceHeight`, 32 × 44 when compact, else 44 × 50.
    static HandleDot handleDot(bool compact, NetworkQualityLevel level);

    NetworkQualityLevel quality = NetworkQualityLevel::good;
    std::string qualityLabel;
    HostColor qualityColor;
    QuickTile sound;
    QuickTile microphone;
    QuickTile keyboard;
    QuickTile fill;
    std::string displayValue;  // the picture quality's short name
    std::string inputValue;
    bool clipboardDisabled = false;
    bool filesDisabled = false;
    std::string quickUnlockIcon;
    std::string quickUnlockValue;
    bool quickUnlockDisabled = false;
};

}  // namespace kx
