/*
 * Computes the drawer's texts, percentages and switch states from a ViewerAppState on each call,
 * keeping nothing between calls. Percentages share wholePercent, so zoom, volume and file progress
 * round the same way, toward zero. The host state may not have arrived yet, and the functions that
 * need it check for it before reading.
 */
#include "Vantorix_Viewer/core/presentation/PanelTexts.hpp"

#include <algorithm>
#include <cmath>

#include "Vantorix_Host/L10n.hpp"
#include "Vantorix_Viewer/core/ViewerMediaControls.hpp"
#include "Vantorix_Viewer/core/ViewerSessionEvents.hpp"

namespace kx::PanelTexts {

namespace {
// The whole number of a percentage, fraction dropped; NaN gives 0.
std::int64_t wholePercent(double fraction) {
    const double p = std::trunc(fraction * 100);
    return std::isnan(p) ? 0 : static_cast<std::int64_t>(p);
}
std::string integerText(double v) {
    return std::isnan(v) ? "0" : std::to_string(static_cast<std::int64_t>(std::trunc(v)));
}
}  // namespace

std::vector<DisplayRow> displayRows(const ViewerAppState& s) {
    std::vector<DisplayRow> rows;
    if (!s.hostState()) return rows;
    const auto& host = *s.hostState();
    // Counts every display, the primary included, so numbers follow the host's order: with the
    // primary in second place the labels read 1, primary, 3.
    std::int64_t position = 0;
    for (const auto& display : host.displays) {
        ++position;
        std::string name =
            display.primary ? L10n::localized("主显示器") : L10n::format("显示器 %lld", {position});
        name +=
            " (" + std::to_string(display.width) + "\u00d7" + std::to_string(display.height) + ")";
        // Checked by id; if the host's current displayId matches no entry, no row is checked.
        rows.push_back({display.id, std::move(name), display.id == host.displayId});
    }
    return rows;
}

std::string zoomHeading(double zoomScale) {
    return L10n::format("缩放 · %lld%%", {wholePercent(zoomScale)});
}

std::string volumeHeading(double volume) {
    return L10n::format("本机播放音量 · %lld%%", {wholePercent(volume)});
}

std::int64_t filePercent(std::uint64_t transferred, std::uint64_t total) {
    // Avoids dividing by zero: an empty file counts as fully sent.
    if (total == 0) return 100;
    const double f = static_cast<double>(transferred) / static_cast<double>(total);
    // The cap comes before the conversion, so 1200 of 1000 gives 100, while 999 of 1000 gives 99.9
    // and shows 99.
    return wholePercent(std::min(f, 1.0));
}

std::string fileProgressLine(std::uint64_t transferred, std::uint64_t total) {
    return L10n::format("发送到 Mac · %lld%%", {filePercent(transferred, total)});
}

std::string displayFileName(const std::string& name) {
    return ViewerSessionEvents::peerText(name, name.size(), "\ufffd");
}

double fileBarFill(std::uint64_t transferred, std::uint64_t total, double barWidth) {
    // Settles the empty and the overshooting transfer before the division. In a bar 200 wide, 50
    // of 100 fills 100, while 1 of 100 would fill 2 and is raised to 8.
    if (total == 0 || transferred >= total) return std::max(barWidth, 8.0);
    const double f = static_cast<double>(transferred) / static_cast<double>(total);
    return std::max(barWidth * f, 8.0);
}

std::string pictureSize(const ViewerAppState& s) {
    if (const auto& stats = s.latestStats())
        return std::to_string(stats->width) + " \u00d7 " + std::to_string(stats->height);
    return integerText(s.remoteVideoSize().width) + " \u00d7 " +
           integerText(s.remoteVideoSize().height);
}

std::vector<DetailRow> detailRows(const ViewerAppState& s) {
    // One level drives both the text and the colour, so they cannot disagree; the picture size row
    // carries no dot.
    const NetworkQualityLevel level = viewerNetworkQuality(s);
    return {
        {L10n::localized("网络状态"), shortLabel(level), color(level)},
        {L10n::localized("画面尺寸"), L10n::localized(pictureSize(s)), std::nullopt},
    };
}

std::string inputNote(const ViewerAppState& s) {
    return L10n::localized(s.canSendInput() ? "Mac 主控端直接透传本机鼠标、滚轮与物理键盘按键。"
                                            : "已停用键鼠输入、麦克风上行、剪贴板和文件传输。");
}

bool viewOnlySwitchDisabled(const ViewerAppState& s) {
    return s.activeGrants().access != AccessLevel::control;
}

// Looks at the local view-only override as well as the grant, whereas viewOnlySwitchDisabled
// depends on the grant alone, so turning view only on does not lock its own switch.
bool microphoneSwitchDisabled(const ViewerAppState& s) {
    return !s.activeGrants().mic || s.localViewOnlyOverride();
}

std::string microphoneNote(const ViewerAppState& s) {
    // The host state is tested first because it may be empty; without one the note falls back to
    // choosing the input.
    const bool missing =
        s.hostState() && s.hostState()->audio.micDriver == AudioDriverStatus::missing;
    // The host installs its driver from its own permissions page.
    return L10n::localized(
        missing ? "Mac 端尚未安装「远程麦克风」虚拟声卡驱动（可在 Vantorix "
                  "主机的「系统权限」中点「安装驱动」）。"
                : "在 Mac 的会议软件里选择「远程麦克风」作为输入。退到后台或断线会自动关闭。");
}

}  // namespace kx::PanelTexts
