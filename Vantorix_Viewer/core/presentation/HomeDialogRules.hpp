#pragma once
// The rules of the home screen's dialogs: which step the add-device dialog shows, its code
// field's filter and buttons, the rename form's validity and outcome, and the lines of a
// pre-departure test report. Texts are lookup keys (Simplified Chinese, "%@" for a value).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KXSession/PairedHostRecord.hpp"
#include "Vantorix_Viewer/core/ViewerAppState.hpp"

namespace kx {

enum class AddDeviceStep { form, verification, success };
AddDeviceStep addDeviceStep(bool hasRecentlyPairedHost, bool hasPendingPairing);

struct PairingButtonLook {
    std::string_view title;
    bool enabled = false;
    bool operator==(const PairingButtonLook&) const = default;
};
// codeText is the field's text after its filter.
PairingButtonLook codePairingButton(std::string_view codeText, bool isPairingBusy);
PairingButtonLook linkPairingButton(std::string_view linkText, bool isPairingBusy);
// The success card's access level, inserted into "授予权限：%@".
std::string_view grantedAccessText(AccessLevel access);

namespace RenameRules {
inline constexpr std::string_view notSaved = "未能保存新名称，请重试。";
// "保存" is enabled once the draft holds more than white space.
bool savable(std::string_view draft);
// After the rename has finished: none when the reloaded list holds the host under the trimmed
// draft and the store reported no failure of this rename (storeError), else the one-line error
// the dialog keeps showing (the store's own text when it gave one).
std::optional<std::string> refusal(const std::vector<PairedHostRecord>& hostsAfter,
                                   const std::string& deviceId, std::string_view draft,
                                   const std::optional<std::string>& storeError);
}  // namespace RenameRules

enum class PreDepartureContent { running, report, empty };
PreDepartureContent preDepartureContent(bool isRunning, bool hasReport);

struct ReportLine {
    std::string_view label;
    std::string value;  // a lookup key, or the failure reason as the test gave it
    bool operator==(const ReportLine&) const = default;
};
std::vector<ReportLine> reportLines(const PreDepartureTestReport& report);
// Whether the amber same-network warning shows under the verdict.
bool showsLocalNetworkWarning(const PreDepartureTestReport& report);

}  // namespace kx
