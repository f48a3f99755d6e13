#pragma once
// KXSessionDiagnostics: the process-wide diagnostics log. A line has its IP addresses cut down
// to their first part and its control characters escaped, goes to the system log, and is
// appended with a UTC timestamp to "session-diag.log" in the application-data folder. When the
// current file would grow past maxFileBytes it becomes the archive "session-diag.log.1"
// (replacing the previous one), so at most about twice maxFileBytes stay on disk. The export
// writes header + archive + current text into a private folder, file mode 0600.
//
// Any thread may call any member; one lock serialises every file operation, so each line is
// written whole and in the order of its timestamp. Failures of the log files themselves are not
// reported (logging never fails its caller); only the export throws.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/WireEnum.hpp"
#include "runtime/Clock.hpp"
#include "runtime/TypedError.hpp"

namespace kx {

class UnifiedLog;

enum class KXAppLifecycleState { foreground, inactive, background };
template <>
struct WireEnum<KXAppLifecycleState> {
    static constexpr std::string_view name = "KXAppLifecycleState";
    static constexpr auto cases = std::to_array<WireCase<KXAppLifecycleState>>({
        {KXAppLifecycleState::foreground, "fg"},
        {KXAppLifecycleState::inactive, "inactive"},
        {KXAppLifecycleState::background, "bg"},
    });
};

namespace sessiondiagnostics {
struct ExportFolderUnavailable {
    static constexpr std::string_view name = "exportFolderUnavailable";
    std::string reason;
    auto fields() const { return errorFields("reason", reason); }
    bool operator==(const ExportFolderUnavailable&) const = default;
};
struct ExportWriteFailed {
    static constexpr std::string_view name = "exportWriteFailed";
    std::string path;
    std::string reason;
    auto fields() const { return errorFields("path", path, "reason", reason); }
    bool operator==(const ExportWriteFailed&) const = default;
};
}  // namespace sessiondiagnostics

struct KXSessionDiagnosticsError
    : TypedError<KXSessionDiagnosticsError, sessiondiagnostics::ExportFolderUnavailable,
                 sessiondiagnostics::ExportWriteFailed> {
    static constexpr std::string_view area = "KXSessionDiagnostics.Error";
    using TypedError::TypedError;
};

class KXSessionDiagnostics {
  public:
    static constexpr std::int64_t defaultMaxFileBytes = 262144;
    static constexpr std::int64_t minimumMaxFileBytes = 4096;
    static constexpr std::string_view currentFileName = "session-diag.log";
    static constexpr std::string_view archiveFileName = "session-diag.log.1";
    static constexpr std::string_view exportFolderName = "VantorixDiagExport";

    struct Dependencies {
        std::optional<WallClock> clock;    // default: the system's wall clock
        UnifiedLog* unifiedLog = nullptr;  // default: syslog
    };

    // The process's instance: the default folder and defaultMaxFileBytes.
    static KXSessionDiagnostics& shared();

    // directory absent: "<application data>/Vantorix" (a private temporary folder when the
    // user has no home). maxFileBytes below 4096 gives 4096.
    KXSessionDiagnostics(std::optional<std::filesystem::path> directory, std::int64_t maxFileBytes,
                         Dependencies dependencies);
    KXSessionDiagnostics(std::optional<std::filesystem::path> directory, std::int64_t maxFileBytes)
        : KXSessionDiagnostics(std::move(directory), maxFileBytes, Dependencies{}) {}
    KXSessionDiagnostics(const KXSessionDiagnostics&) = delete;
    KXSessionDiagnostics& operator=(const KXSessionDiagnostics&) = delete;

    void log(std::string_view message);

    std::filesystem::path currentLogFileURL() const;
    std::filesystem::path archiveLogFileURL() const;
    std::int64_t maxFileBytes() const { return maxFileBytes_; }

    KXAppLifecycleState currentAppLifecycle() const;
    // Logs "app lifecycle=<raw value>" when the state changes.
    void setAppLifecycle(KXAppLifecycleState state);

    // Archive text followed by current text; a file that cannot be read counts as empty.
    std::string readCombinedLogText() const;

    // Writes "vantorix-<role>-diag-<yyyyMMdd-HHmmss UTC>.log" (role "device" when rolePrefix is
    // empty) into a private folder and returns its path. Throws KXSessionDiagnosticsError.
    std::filesystem::path createExportFile(std::string_view rolePrefix,
                                           std::optional<std::string> appVersion = std::nullopt);

    // Deletes the current file and the archive.
    void clear();

    // Every IPv4 and IPv6 literal in the text cut down to its first part ("192.x", "2001:x").
    static std::string sanitizeLine(std::string_view text);
    // One address cut down: "192.x", "192.x:5000", "2001:x", ":x"; "-" for blank text; other
    // text (host names) trimmed and unchanged.
    static std::string redactIP(std::string_view text);
    // CR, LF, tab as \r \n \t; other control characters, C1 controls, U+2028/U+2029 and bytes
    // that are not UTF-8 as \xHH or \u{HHHH}; so one message is always one physical line.
    static std::string escapeControlCharacters(std::string_view text);

  private:
    std::int64_t now() const;
    void appendLocked(const std::string& bytes);
    std::string readCombinedLocked() const;

    mutable std::mutex lock_;
    std::filesystem::path directory_;  // empty: no usable folder, files are skipped
    std::int64_t maxFileBytes_;
    std::optional<WallClock> clock_;
    UnifiedLog* unifiedLog_;
    KXAppLifecycleState appLifecycle_ = KXAppLifecycleState::foreground;
};

}  // namespace kx
