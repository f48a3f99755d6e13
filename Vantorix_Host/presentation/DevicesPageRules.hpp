#pragma once
// What the paired-devices page shows: one row per paired viewer, the stop button of the viewer
// in session, and why a new device cannot be added.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KXSession/PairedViewerRecord.hpp"
#include "Vantorix_Host/HostTypes.hpp"

namespace kx {

// The symbol of a viewer's platform.
std::string_view platformSymbol(DevicePlatform platform);

// One row: the name as stored (never looked up), the summary "access · confirmation" in the
// interface language, and the stop button only for the viewer of the running session.
struct DeviceRow {
    std::string deviceId;
    std::string name;
    std::string_view symbol;
    std::string summary;
    bool showsStop = false;
    bool operator==(const DeviceRow&) const = default;
};
std::vector<DeviceRow> deviceRows(const std::vector<PairedViewerRecord>& viewers,
                                  bool accessibilityGranted,
                                  const std::optional<std::string>& sessionViewerId);

// A new device can be added only while accepting, with screen recording allowed and no
// session running; otherwise the reason (in the interface language).
bool canAddDevice(bool isPaused, ScreenCapturePermissionState screen, bool sessionActive);
std::optional<std::string> addDeviceBlockedText(bool isPaused, ScreenCapturePermissionState screen,
                                                bool sessionActive);

// The device editor's choices as the editor opens for a record.
struct DeviceEditDrafts {
    AccessLevel access = AccessLevel::view;
    bool trusted = false;  // connects without confirmation
    bool confirmRemove = false;
    bool operator==(const DeviceEditDrafts&) const = default;
};
DeviceEditDrafts beginEditing(const PairedViewerRecord& record);

// The editor's note on the running session, shown only while the edited viewer is in it.
bool showsInSessionNote(const PairedViewerRecord& edited,
                        const std::optional<std::string>& sessionViewerId);

}  // namespace kx
