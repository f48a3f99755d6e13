#pragma once
// SettingsModel: the settings modal's pages and navigation, the values and effects of its rows,
// the language page's list and the diagnostics export. Main thread, except the export's file
// work, which runs on a worker (runBlocking).
//
// Only three controls move between pages: the back button (to the main list, keeping the
// search text), the language row (search emptied, then the language page) and the row of the
// privacy page. The download and diagnostics pages are reached only by opening the modal on
// them.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KXSession/KXSessionDiagnostics.hpp"
#include "Vantorix_Host/AppLanguageManager.hpp"
#include "Vantorix_Viewer/core/ViewerAppState.hpp"
#include "Vantorix_Viewer/core/presentation/HostDownloadPage.hpp"
#include "Vantorix_Viewer/core/presentation/LanguageFilter.hpp"
#include "runtime/Task.hpp"

namespace kx {

enum class SettingsSubView { main, language, hostDownload, diagnostics, about };

std::string_view rawValue(SettingsSubView view);
std::optional<SettingsSubView> settingsSubViewFromRawValue(std::string_view raw);

// Texts the model hands to the modal in the interface language.
namespace SettingsTexts {
inline constexpr std::string_view exportFailed = "导出诊断日志失败：%@";
inline constexpr std::string_view saveLinkFailed = "保存链接失败：%@";
// The host runs on a Linux desktop with X11.
inline constexpr std::string_view downloadIntro =
    "在要被控制的电脑上打开下方链接，免费下载并安装 Vantorix Host（支持使用 X11 的 Linux "
    "桌面）。";
inline constexpr std::string_view deviceIdLine = "本机 ID：%@";
// The open-source components the programs really contain, each with its licence.
inline constexpr std::string_view openSourceLine =
    "开源组件：Qt 6（LGPL-3.0）、WebRTC 与 Abseil（BSD-3-Clause、Apache-2.0）、Opus、libvpx 与 "
    "OpenH264（BSD）、x264（GPL-2.0）、FFmpeg（LGPL-2.1）、OpenSSL（Apache-2.0）、Boost（BSL-1."
    "0）、"
    "nlohmann/json（MIT）、ICU（Unicode 许可）、libsecret、libpulse 与 libqrencode（LGPL-2.1）。";
}  // namespace SettingsTexts

struct SettingsPorts {
    // Plays or stops the host's sound now and, in a session, tells the host.
    std::function<void(bool enabled)> setDownlinkAudio;
    // This device's id (32 lower-case hexadecimal characters).
    std::function<std::string()> deviceId;
    std::function<std::int64_t()> wallClockMs = &ViewerAppState::wallClockMs;
};

class SettingsModel {
  public:
    SettingsModel(ViewerAppState& state, AppLanguageManager& languages, SettingsSubView initial,
                  std::string hostDownloadURL, SettingsPorts ports);

    SettingsSubView subView() const { return subView_; }
    bool showsBackHeader() const { return subView_ != SettingsSubView::main; }
    void goBack();
    void openLanguage();
    void openAbout();

    const std::string& languageSearch() const { return languageSearch_; }
    void setLanguageSearch(std::string text) { languageSearch_ = std::move(text); }
    // The clear button shows while the raw text is not empty (white space included).
    bool showsClearButton() const { return !languageSearch_.empty(); }

    // The stored "mute when connecting": switching stores it and applies it at once.
    bool muteOnConnect() const { return state_.muteOnConnect(); }
    void setMuteOnConnect(bool on);
    bool appLockEnabled() const { return state_.appLockEnabled(); }
    void setAppLockEnabled(bool on) { state_.setAppLockEnabled(on); }

    std::string languageValue() const { return languages_.selectionLabel(); }
    std::vector<LanguageRow> languageRows() const;
    // Chooses (also again) the language: stored, applied, the revision advanced; the page and
    // its search stay.
    void chooseLanguage(AppLanguage language) { languages_.setSelectedLanguage(language); }

    // "本机 ID：…" with the first 12 characters of the device id.
    std::string deviceIdLine() const;
    std::string downloadIntro() const;
    std::string openSourceLine() const;

    // The name a save dialog proposes for the export, as the export itself names its file.
    std::string proposedExportFileName() const;

    HostDownloadPage& download() { return download_; }
    const HostDownloadPage& download() const { return download_; }

  private:
    ViewerAppState& state_;
    AppLanguageManager& languages_;
    SettingsPorts ports_;
    SettingsSubView subView_;
    std::string languageSearch_;
    HostDownloadPage download_;
};

namespace DiagnosticExport {

inline constexpr std::string_view role = "viewer";

// Writes the export of `diagnostics` and copies it to `destination`, atomically: a temporary
// file beside it, renamed over it once whole. Throws KXSessionDiagnosticsError.
void exportTo(KXSessionDiagnostics& diagnostics, const std::filesystem::path& destination);

// Writes `text` to `destination` the same way (the share control's link file).
void writeFile(const std::filesystem::path& destination, std::string_view text);

// exportTo on a worker; the one-line note of a failure, or nothing on success.
Task<std::optional<std::string>> exportInBackground(KXSessionDiagnostics& diagnostics,
                                                    std::filesystem::path destination);

}  // namespace DiagnosticExport
}  // namespace kx
