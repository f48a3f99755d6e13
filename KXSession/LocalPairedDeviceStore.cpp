/*
 * Keeps paired viewers, paired hosts, revoked ids and a connection log in one in-memory blob and
 * mirrors it to a JSON file. The constructor loads the file, and if it does not decode, moves it
 * out of the way before anything can overwrite it. Afterwards queries return copies of the blob's
 * contents, while mutations change the blob first and then call save(), which writes all of it.
 * The operations contain no co_await, so each one runs from lookup to save without another
 * operation on the executor coming in between.
 */
#include "KXSession/LocalPairedDeviceStore.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "KXSession/ApplicationFolders.hpp"
#include "KXSession/KXSessionDiagnostics.hpp"
#include "KXSession/UTCTimeText.hpp"
#include "platform/PrivateFile.hpp"

namespace kx {
namespace {

// Moves `from` to `to` unless something already has that name; false when it has.
bool renameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to,
                            int& error) {
    // The kernel checks and renames in one step, so a file that appears at the last moment is not
    // overwritten, as it could be after a separate existence check.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // Saved at once, because later library calls may change errno. EINVAL and ENOSYS mean that the
    // flag or the call is not supported and lead to the fallback; others, such as EEXIST, go back
    // to the caller.
    error = errno;
    if (error != EINVAL && error != ENOSYS) return false;
    // A file system without the flag: a hard link cannot replace anything either.
    if (::link(from.c_str(), to.c_str()) != 0) {
        error = errno;
        return false;
    }
    // At this point the file has both names. If the old one cannot be removed, the new one is
    // taken away again, so a failure leaves the file under its original name only.
    if (::unlink(from.c_str()) != 0) {
        error = errno;
        ::unlink(to.c_str());
        return false;
    }
    return true;
}

// Replacing in place keeps a known device at its position in the list, while a new device goes to
// the front. The id is compared before the record is moved from.
template <class Record>
void upsertInto(std::vector<Record>& records, Record record) {
    const auto it = std::find_if(records.begin(), records.end(),
                                 [&](const Record& r) { return r.deviceId == record.deviceId; });
    if (it != records.end())
        *it = std::move(record);
    else
        records.insert(records.begin(), std::move(record));
}

// Returns a copy, so what a caller does with the record does not reach the stored one.
template <class Record>
std::optional<Record> findIn(const std::vector<Record>& records, const std::string& deviceId) {
    const auto it = std::find_if(records.begin(), records.end(),
                                 [&](const Record& r) { return r.deviceId == deviceId; });
    if (it == records.end()) return std::nullopt;
    return *it;
}

template <class Record>
void removeFrom(std::vector<Record>& records, const std::string& deviceId) {
    std::erase_if(records, [&](const Record& r) { return r.deviceId == deviceId; });
}

}  // namespace

LocalPairedDeviceStore::LocalPairedDeviceStore(std::shared_ptr<Executor> executor,
                                               std::optional<std::filesystem::path> fileURL,
                                               int maxLogEntries, Hooks hooks)
    : Actor(std::move(executor)),
      fileURL_(std::move(fileURL)),
      maxLogEntries_(std::max(maxLogEntries, minimumLogEntries)),
      hooks_(std::move(hooks)) {
    // Runs in the body, when all members are initialised, because load() may use hooks_ and set
    // keptAside_ and blob_. An exception from it means that no store is created.
    if (fileURL_) load();
}

std::optional<std::filesystem::path> LocalPairedDeviceStore::defaultURL(
    std::string_view appSubdir) {
    auto support = ApplicationFolders::applicationSupport();
    if (!support) return std::nullopt;
    return *support / std::string(ApplicationFolders::productFolderName) / std::string(appSubdir) /
           "paired-devices.json";
}

void LocalPairedDeviceStore::load() {
    std::optional<std::vector<std::uint8_t>> bytes;
    try {
        bytes = PrivateFile::read(*fileURL_);
    } catch (const PrivateFileError& e) {
        throw Error(pairedstore::CannotRead{fileURL_->string(), e.what()});
    }
    // No value means there is no file yet, which is the normal first start. The blob stays empty,
    // and the first save creates the file.
    if (!bytes) return;
    try {
        // If decoding throws, the assignment does not happen and blob_ keeps its empty initial
        // state, so no partly decoded records are taken over.
        blob_ = StorageBlob::decodeFile(
            std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    } catch (const DecodingError& e) {
        keepAside(e.what());
    }
}

// Moving the file is what makes an empty start possible without losing data: the next save writes
// to the original path and would otherwise replace the undecodable file.
void LocalPairedDeviceStore::keepAside(const std::string& reason) {
    const std::int64_t now = hooks_.clock ? (*hooks_.clock)() : systemWallClock()();
    const std::string base = fileURL_->string() + ".corrupt-" + UTCTimeText::compact(now);
    std::filesystem::path target = base;
    int error = 0;
    // A taken name leads to the next suffix: first the plain timestamped name, then "-2", "-3" and
    // so on up to "-100". After these 100 names, or at once on an error other than EEXIST, the
    // constructor fails and the file stays where it was.
    for (int attempt = 2; !renameWithoutReplacing(*fileURL_, target, error); ++attempt) {
        if (error != EEXIST || attempt > 100)
            throw Error(pairedstore::CannotKeepAside{fileURL_->string(), error});
        target = base + "-" + std::to_string(attempt);
    }
    keptAside_ = KeptAsideFile{*fileURL_, target, reason};
    report("paired-device store: unreadable file kept aside as " + target.string() +
           " and the store starts empty (" + reason + ")");
}

std::string LocalPairedDeviceStore::keptAsideSentence(const KeptAsideFile& kept,
                                                      std::string_view devices) {
    return "the paired-device file " + kept.original.string() +
           " could not be read, so no paired " + std::string(devices) +
           " are known; the unreadable file is kept at " + kept.keptAt.string() +
           " (pair again, or put a sound copy back while the program is not running)";
}

void LocalPairedDeviceStore::save() {
    if (!fileURL_) return;
    try {
        // The whole blob is encoded before the file is touched, so an encoding error leaves the
        // file on disk as it was.
        const std::string text = blob_.encodedFile();
        PrivateFile::write(
            *fileURL_, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    } catch (const std::exception& e) {  // EncodingError or PrivateFileError
        // Logged here as well as thrown, so the failure is on record even if the caller drops the
        // exception. The in-memory change is not rolled back.
        Error error(pairedstore::SaveFailed{fileURL_->string(), e.what()});
        report(std::string("paired-device store: save failed: ") + error.what());
        throw error;
    }
}

// The hook takes the place of the shared log, so a line goes to one of them, not both.
void LocalPairedDeviceStore::report(const std::string& line) const {
    if (hooks_.log)
        hooks_.log(line);
    else
        KXSessionDiagnostics::shared().log(line);
}

Task<std::vector<PairedViewerRecord>> LocalPairedDeviceStore::allViewers() {
    co_return blob_.viewers;
}

Task<std::optional<PairedViewerRecord>> LocalPairedDeviceStore::viewer(std::string deviceId) {
    co_return findIn(blob_.viewers, deviceId);
}

Task<bool> LocalPairedDeviceStore::isRevoked(std::string deviceId) {
    co_return blob_.revokedIds.contains(deviceId);
}

Task<> LocalPairedDeviceStore::upsertViewer(PairedViewerRecord record) {
    // Has to precede the move of the record on the next line, which may leave its deviceId empty.
    // Pairing again thus lifts an earlier revocation, and both changes reach the disk in the same
    // save.
    blob_.revokedIds.erase(record.deviceId);
    upsertInto(blob_.viewers, std::move(record));
    save();
    co_return;
}

Task<bool> LocalPairedDeviceStore::updateViewer(PairedViewerRecord record) {
    const auto it = std::find_if(blob_.viewers.begin(), blob_.viewers.end(),
                                 [&](const auto& r) { return r.deviceId == record.deviceId; });
    // The viewer may have been removed while it was being edited. Returning here, instead of
    // inserting, keeps it removed.
    if (it == blob_.viewers.end()) co_return false;
    // The edited settings only: a pairing made while the editor was open keeps its key.
    it->name = std::move(record.name);
    it->access = record.access;
    it->confirmEachTime = record.confirmEachTime;
    save();
    co_return true;
}

Task<> LocalPairedDeviceStore::removeViewer(std::string deviceId, bool markRevoked) {
    // The removal comes first because the next step may move deviceId into the revoked set. With
    // markRevoked false, an id that is already revoked stays revoked.
    removeFrom(blob_.viewers, deviceId);
    if (markRevoked) blob_.revokedIds.insert(std::move(deviceId));
    save();
    co_return;
}

Task<std::vector<PairedHostRecord>> LocalPairedDeviceStore::allHosts() {
    co_return blob_.hosts;
}

Task<std::optional<PairedHostRecord>> LocalPairedDeviceStore::host(std::string deviceId) {
    co_return findIn(blob_.hosts, deviceId);
}

Task<> LocalPairedDeviceStore::upsertHost(PairedHostRecord record) {
    upsertInto(blob_.hosts, std::move(record));
    save();
    co_return;
}

Task<> LocalPairedDeviceStore::removeHost(std::string deviceId) {
    removeFrom(blob_.hosts, deviceId);
    save();
    co_return;
}

Task<bool> LocalPairedDeviceStore::updateHost(std::string deviceId,
                                              std::function<void(PairedHostRecord&)> change) {
    const auto it = std::find_if(blob_.hosts.begin(), blob_.hosts.end(),
                                 [&](const PairedHostRecord& r) { return r.deviceId == deviceId; });
    if (it == blob_.hosts.end()) co_return false;
    // The callback works directly on the stored record, so fields it leaves alone keep their
    // current values and not those of an older copy held by the caller.
    change(*it);
    // Matters when the callback assigns a whole record: a different id would make this host
    // impossible to find under its own id, or create a duplicate of another one.
    it->deviceId = deviceId;  // the change names fields, never the record's identity
    save();
    co_return true;
}

Task<> LocalPairedDeviceStore::appendLog(ConnectionLogEntry entry) {
    blob_.logs.insert(blob_.logs.begin(), std::move(entry));
    // The newest entry is at the front, so cutting the tail drops the oldest. With a limit of 100,
    // the 101st entry pushes out the first one logged. The constructor keeps the limit at 10 or
    // more, so the cast cannot meet a negative number.
    if (blob_.logs.size() > static_cast<std::size_t>(maxLogEntries_))
        blob_.logs.resize(static_cast<std::size_t>(maxLogEntries_));
    save();
    co_return;
}

Task<std::vector<ConnectionLogEntry>> LocalPairedDeviceStore::recentLogs() {
    co_return blob_.logs;
}

}  // namespace kx
