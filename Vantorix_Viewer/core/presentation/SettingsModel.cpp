/*
 * Backs the settings modal and writes the diagnostics export. The model holds the current page,
 * the search text and the download page; the state and the language manager are held by reference
 * and must outlive it. The export is a chain: a worker calls exportTo, which has the diagnostics
 * create their file, reads it whole and hands the text to writeFile, which puts it in place by a
 * rename. Failures travel as exceptions up to the worker's lambda, which turns them into one line
 * of text.
 */
#include "Vantorix_Viewer/core/presentation/SettingsModel.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "KXSession/UTCTimeText.hpp"
#include "Vantorix_Host/L10n.hpp"
#include "runtime/RunBlocking.hpp"

namespace kx {
namespace {

constexpr std::array<std::pair<SettingsSubView, std::string_view>, 5> subViewNames{{
    {SettingsSubView::main, "main"},
    {SettingsSubView::language, "language"},
    {SettingsSubView::hostDownload, "hostDownload"},
    {SettingsSubView::diagnostics, "diagnostics"},
    {SettingsSubView::about, "about"},
}};

// Takes the error number as an argument, so callers can save errno before close or unlink changes
// it.
[[noreturn]] void writeFailed(const std::filesystem::path& path, int error) {
    throw KXSessionDiagnosticsError(
        sessiondiagnostics::ExportWriteFailed{path.string(), std::strerror(error)});
}

// The whole file at `fd`, then fsync; false with errno set on a failure.
bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write may take only part of the text; the rest goes out in the next round.
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return ::fsync(fd) == 0;
}

// Each line break character becomes its own space, so a "\r\n" leaves two.
std::string oneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}

}  // namespace

std::string_view rawValue(SettingsSubView view) {
    for (const auto& [v, name] : subViewNames)
        if (v == view) return name;
    return "main";
}

std::optional<SettingsSubView> settingsSubViewFromRawValue(std::string_view raw) {
    for (const auto& [v, name] : subViewNames)
        if (name == raw) return v;
    return std::nullopt;
}

SettingsModel::SettingsModel(ViewerAppState& state, AppLanguageManager& languages,
                             SettingsSubView initial, std::string hostDownloadURL,
                             SettingsPorts ports)
    : state_(state),
      languages_(languages),
      ports_(std::move(ports)),
      subView_(initial),
      download_(std::move(hostDownloadURL)) {}

void SettingsModel::goBack() {
    subView_ = SettingsSubView::main;
}

void SettingsModel::openLanguage() {
    languageSearch_.clear();
    subView_ = SettingsSubView::language;
}

void SettingsModel::openAbout() {
    subView_ = SettingsSubView::about;
}

void SettingsModel::setMuteOnConnect(bool on) {
    state_.setMuteOnConnect(on);
    // With a port, switching the sound is left to it; without one, the flag in the state is set
    // here.
    if (ports_.setDownlinkAudio)
        ports_.setDownlinkAudio(!on);
    else
        state_.setDownlinkAudioEnabled(!on);
}

std::vector<LanguageRow> SettingsModel::languageRows() const {
    return LanguageFilter::rows(languageSearch_, languages_.selectedLanguage());
}

std::string SettingsModel::deviceIdLine() const {
    const std::string id = ports_.deviceId ? ports_.deviceId() : std::string();
    // An id shorter than 12 characters is shown whole, and without a port the line carries an
    // empty id.
    return L10n::format(SettingsTexts::deviceIdLine, {id.substr(0, 12)});
}

std::string SettingsModel::downloadIntro() const {
    return L10n::localized(SettingsTexts::downloadIntro);
}

std::string SettingsModel::openSourceLine() const {
    return L10n::localized(SettingsTexts::openSourceLine);
}

std::string SettingsModel::proposedExportFileName() const {
    return "vantorix-" + std::string(DiagnosticExport::role) + "-diag-" +
           UTCTimeText::compact(ports_.wallClockMs()) + ".log";
}

namespace DiagnosticExport {

void writeFile(const std::filesystem::path& destination, std::string_view text) {
    // The temporary file has to share the destination's folder, because rename cannot cross file
    // systems. A bare file name has no parent path, so "." stands in.
    const std::filesystem::path folder =
        destination.has_parent_path() ? destination.parent_path() : std::filesystem::path(".");
    // For "out/a.log" this is "out/.a.log.XXXXXX". mkstemp overwrites the X characters in place,
    // so afterwards `pattern` holds the real name that unlink and rename need.
    std::string pattern = (folder / ("." + destination.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) writeFailed(destination, errno);
    if (!writeAll(fd, text)) {
        const int error = errno;
        ::close(fd);
        ::unlink(pattern.c_str());
        writeFailed(destination, error);
    }
    ::close(fd);
    // Replaces an existing destination in one step; until then the old file stays as it was.
    if (::rename(pattern.c_str(), destination.c_str()) != 0) {
        const int error = errno;
        ::unlink(pattern.c_str());
        writeFailed(destination, error);
    }
}

void exportTo(KXSessionDiagnostics& diagnostics, const std::filesystem::path& destination) {
    const std::filesystem::path file = diagnostics.createExportFile(role);
    // O_NOFOLLOW makes the open fail when the file itself is a symbolic link.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) writeFailed(file, errno);
    std::string text;
    std::array<char, 65536> buffer{};
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            writeFailed(file, error);
        }
        if (n == 0) break;
        text.append(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    writeFile(destination, text);
}

Task<std::optional<std::string>> exportInBackground(KXSessionDiagnostics& diagnostics,
                                                    std::filesystem::path destination) {
    // The lambda captures this pointer, so the diagnostics must live until the task ends; the
    // destination is copied.
    KXSessionDiagnostics* log = &diagnostics;
    std::optional<std::string> failure = co_await runBlocking(
        [log, destination]() -> std::optional<std::string> {
            try {
                exportTo(*log, destination);
                return std::nullopt;
            } catch (const std::exception& error) {
                return oneLine(error.what());
            }
        },
        "diag-export");
    if (!failure) co_return std::nullopt;
    co_return L10n::format(SettingsTexts::exportFailed, {*failure});
}

}  // namespace DiagnosticExport
}  // namespace kx
