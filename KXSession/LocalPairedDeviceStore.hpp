#pragma once
// LocalPairedDeviceStore: one application's paired devices, revoked viewer ids and short
// connection log, kept in memory and in one JSON file (see StorageBlob) that only it writes.
//
// It is an actor: every operation runs on its executor, one at a time, and each mutating
// operation rewrites the whole file before it completes, so the file always holds some state
// the store has held. Writes are atomic (private temporary file, fsync, rename, fsync of the
// folder): a crash mid-save leaves the old file or the new one, never a torn one.
//
// Loading happens once, in the constructor, on the caller's thread:
// - no file: the store starts empty;
// - a file that cannot be read (permissions, I/O error, not a regular file): the constructor
//   throws cannotRead and touches nothing;
// - a file that does not decode (one bad record fails it all): it is moved aside to
//   "<name>.corrupt-<UTC time>", reported through keptAsideFile() and the log sink, and the
//   store starts empty; a failure to move it throws cannotKeepAside.
// A save that fails throws saveFailed from the mutating operation (and is logged); the change
// stays in memory, and the file catches up at the next successful save.
//
//   auto store = std::make_shared<LocalPairedDeviceStore>(executor, path, 100);
//   co_await store->removeViewer(id, /*markRevoked=*/true);   // throws if not saved

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KXSession/ConnectionLogEntry.hpp"
#include "KXSession/PairedHostRecord.hpp"
#include "KXSession/PairedViewerRecord.hpp"
#include "KXSession/StorageBlob.hpp"
#include "runtime/Actor.hpp"
#include "runtime/Clock.hpp"
#include "runtime/Task.hpp"
#include "runtime/TypedError.hpp"

namespace kx {

namespace pairedstore {
struct CannotRead {
    static constexpr std::string_view name = "cannotRead";
    std::string path;
    std::string reason;
    auto fields() const { return errorFields("path", path, "reason", reason); }
    bool operator==(const CannotRead&) const = default;
};
struct CannotKeepAside {
    static constexpr std::string_view name = "cannotKeepAside";
    std::string path;
    int code = 0;  // errno
    auto fields() const { return errorFields("path", path, "code", code); }
    bool operator==(const CannotKeepAside&) const = default;
};
struct SaveFailed {
    static constexpr std::string_view name = "saveFailed";
    std::string path;
    std::string reason;
    auto fields() const { return errorFields("path", path, "reason", reason); }
    bool operator==(const SaveFailed&) const = default;
};
}  // namespace pairedstore

struct LocalPairedDeviceStoreError
    : TypedError<LocalPairedDeviceStoreError, pairedstore::CannotRead, pairedstore::CannotKeepAside,
                 pairedstore::SaveFailed> {
    static constexpr std::string_view area = "LocalPairedDeviceStore.Error";
    using TypedError::TypedError;
};

class LocalPairedDeviceStore final : public Actor {
  public:
    using ConnectionLogEntry = kx::ConnectionLogEntry;
    using ConnectionLogEventKind = kx::ConnectionLogEventKind;
    using Error = LocalPairedDeviceStoreError;

    // An undecodable file found at start-up and where it was kept.
    struct KeptAsideFile {
        std::filesystem::path original;
        std::filesystem::path keptAt;
        std::string reason;  // the decoder's error
    };

    struct Hooks {
        // Receives one line per problem (a kept-aside file, a failed save). Default: the
        // process-wide diagnostics log.
        std::function<void(const std::string&)> log;
        // Names kept-aside files. Default: the system's wall clock.
        std::optional<WallClock> clock;
    };

    static constexpr int minimumLogEntries = 10;

    // fileURL absent: memory only, the disk is never touched. maxLogEntries below 10 gives 10.
    LocalPairedDeviceStore(std::shared_ptr<Executor> executor,
                           std::optional<std::filesystem::path> fileURL, int maxLogEntries,
                           Hooks hooks = {});

    // "<application data>/Vantorix/<appSubdir>/paired-devices.json", or nothing when the user
    // has no home. Nothing is created.
    static std::optional<std::filesystem::path> defaultURL(std::string_view appSubdir);

    // Fixed at construction; readable from any thread.
    const std::optional<std::filesystem::path>& fileURL() const { return fileURL_; }
    int maxLogEntries() const { return maxLogEntries_; }
    const std::optional<KeptAsideFile>& keptAsideFile() const { return keptAside_; }
    // What a program tells its user about a kept-aside file, as a sentence; `devices` names
    // what the store holds ("viewers", "hosts"). The decoder's error is in the log.
    static std::string keptAsideSentence(const KeptAsideFile& kept, std::string_view devices);

    Task<std::vector<PairedViewerRecord>> allViewers();
    // The first viewer with that id.
    Task<std::optional<PairedViewerRecord>> viewer(std::string deviceId);
    Task<bool> isRevoked(std::string deviceId);
    // Un-revokes the id; replaces the first record with the id in place or inserts at the front.
    Task<> upsertViewer(PairedViewerRecord record);
    // An edit of a paired viewer: the name, access and confirm-each-time setting go onto the
    // first record with the id, whose key, platform and times stay as stored (a pairing made
    // while the editor was open keeps its key); false (nothing saved) when no record has it, so
    // an edit never brings back a removed viewer. The revoked set is not touched.
    Task<bool> updateViewer(PairedViewerRecord record);
    // Removes every viewer with the id; with markRevoked adds the id to the revoked set (also
    // when no record had it). Saves even when nothing changed.
    Task<> removeViewer(std::string deviceId, bool markRevoked);

    Task<std::vector<PairedHostRecord>> allHosts();
    Task<std::optional<PairedHostRecord>> host(std::string deviceId);
    // Like upsertViewer, but the revoked set is not touched.
    Task<> upsertHost(PairedHostRecord record);
    Task<> removeHost(std::string deviceId);
    // Changes the named fields of the stored record in place and saves; false, with nothing
    // changed or saved, when no host has the id (a removed host is never written back).
    Task<bool> updateHost(std::string deviceId, std::function<void(PairedHostRecord&)> change);

    // Inserts the entry first and keeps the newest maxLogEntries.
    Task<> appendLog(ConnectionLogEntry entry);
    Task<std::vector<ConnectionLogEntry>> recentLogs();

  private:
    void load();
    void keepAside(const std::string& reason);
    void save();
    void report(const std::string& line) const;

    std::optional<std::filesystem::path> fileURL_;
    int maxLogEntries_;
    Hooks hooks_;
    std::optional<KeptAsideFile> keptAside_;
    StorageBlob blob_;
};

}  // namespace kx
