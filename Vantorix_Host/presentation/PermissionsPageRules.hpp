#pragma once
// What the permissions page shows: its three rows (screen recording, input control, the
// virtual-microphone driver), the status line and whether the settings hint shows.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "Vantorix_Host/HostTypes.hpp"

namespace kx {

// What a row's button starts.
enum class PermissionRowAction { requestScreenRecording, requestInput, installDriver };

// One row; texts are keys. A granted row shows its badge, the others their button.
struct PermissionRow {
    std::string_view symbol;
    std::string_view title;
    std::string_view detail;
    bool granted = false;
    std::string_view badge;
    std::string_view buttonTitle;
    PermissionRowAction action = PermissionRowAction::requestScreenRecording;
    bool operator==(const PermissionRow&) const = default;
};
std::array<PermissionRow, 3> permissionRows(ScreenCapturePermissionState screen,
                                            bool accessibilityGranted, AudioDriverStatus driver);

// The status line: its symbol and its text (a key).
struct PermissionStatus {
    std::string_view symbol;
    std::string_view text;
    bool operator==(const PermissionStatus&) const = default;
};
PermissionStatus permissionStatus(bool isPaused, ScreenCapturePermissionState screen,
                                  bool accessibilityGranted);

// The hint under the status line, while screen recording is not allowed: why it is still
// missing on this desktop when a request found out, else how to allow it (in the interface
// language).
std::optional<std::string> permissionSettingsHint(ScreenCapturePermissionState screen,
                                                  const std::optional<std::string>& permissionHint);

}  // namespace kx
