/*
 * Decides what the home dialogs show from plain values passed in, and keeps no state between
 * calls. Where several conditions hold at once, the order of the tests settles which one wins. The
 * two text checks of the rename form trim the draft in the same way, so the name compared after
 * saving is the one the form judged.
 */
#include "Vantorix_Viewer/core/presentation/HomeDialogRules.hpp"

#include <algorithm>

#include "KXSession/PairingCodeDigits.hpp"
#include "Vantorix_Viewer/core/ViewerText.hpp"

namespace kx {

AddDeviceStep addDeviceStep(bool hasRecentlyPairedHost, bool hasPendingPairing) {
    // Success wins even while a pairing is still pending.
    if (hasRecentlyPairedHost) return AddDeviceStep::success;
    if (hasPendingPairing) return AddDeviceStep::verification;
    return AddDeviceStep::form;
}

PairingButtonLook codePairingButton(std::string_view codeText, bool isPairingBusy) {
    // Enabled only when the code can be normalized and no pairing is running.
    return {isPairingBusy ? "正在验证…" : "开始配对",
            !isPairingBusy && PairingCodeDigits::normalize(codeText).has_value()};
}

// Checks only that the link isn't blank; its form plays no part in the button.
PairingButtonLook linkPairingButton(std::string_view linkText, bool isPairingBusy) {
    return {isPairingBusy ? "正在配对…" : "通过链接配对",
            !isPairingBusy && !ViewerText::trimmed(std::string(linkText)).empty()};
}

std::string_view grantedAccessText(AccessLevel access) {
    return access == AccessLevel::control ? "查看与控制" : "仅查看";
}

namespace RenameRules {

bool savable(std::string_view draft) {
    return !ViewerText::trimmed(std::string(draft)).empty();
}

std::optional<std::string> refusal(const std::vector<PairedHostRecord>& hostsAfter,
                                   const std::string& deviceId, std::string_view draft,
                                   const std::optional<std::string>& storeError) {
    // A failed save leaves the new name in memory only: not done either.
    if (storeError && !storeError->empty()) return *storeError;
    // The stored name is compared with the trimmed draft: " Mac " counts as saved when the list
    // holds "Mac". A host gone from the list counts as not saved, and so does one still under
    // another name.
    const std::string name = ViewerText::trimmed(std::string(draft));
    const auto host = std::find_if(hostsAfter.begin(), hostsAfter.end(),
                                   [&](const auto& record) { return record.deviceId == deviceId; });
    if (host != hostsAfter.end() && host->name == name) return std::nullopt;
    return std::string(notSaved);
}

}  // namespace RenameRules

PreDepartureContent preDepartureContent(bool isRunning, bool hasReport) {
    // A running test hides the report of an earlier one.
    if (isRunning) return PreDepartureContent::running;
    return hasReport ? PreDepartureContent::report : PreDepartureContent::empty;
}

std::vector<ReportLine> reportLines(const PreDepartureTestReport& report) {
    std::vector<ReportLine> lines;
    lines.push_back({"画面", report.firstFrameMs ? "正常" : "未收到画面"});
    // A check skipped for view-only is reported as skipped even when there is no input-ready time,
    // so it doesn't read as a failure.
    std::string control = "正常";
    if (report.inputCheckSkippedViewOnly)
        control = "跳过（仅查看）";
    else if (!report.inputReadyMs)
        control = "未就绪";
    lines.push_back({"控制", control});
    // The reason is added only when there is one, so the list has two or three lines.
    if (report.failureReason) lines.push_back({"原因", *report.failureReason});
    return lines;
}

bool showsLocalNetworkWarning(const PreDepartureTestReport& report) {
    // A failed test never shows the warning, even with its flag set.
    return report.succeeded && report.isLocalNetworkWarning;
}

}  // namespace kx
