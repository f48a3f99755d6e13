/*
 * Settles what the host needs before it can run: its device identity, its paired-device store, the
 * folder for received files and its descriptive names. The identity search asks the keyring, then
 * the file, and falls back to an unsaved key with the reason attached; the waiting variant repeats
 * that search while its result is marked as locked. The store is opened on its file or, if that is
 * unreadable, in memory.
 */
#include "Vantorix_Host/HostStartup.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string_view>

#include <fstream>

#include "KXSession/KXSessionDiagnostics.hpp"
#include "KXSession/LocalPairedDeviceStore.hpp"
#include "KXSession/StorageBlob.hpp"
#include "crypto/KXCryptoError.hpp"
#include "platform/GenericPasswordStore.hpp"
#include "platform/PrivateFile.hpp"

namespace kx::HostStartup {
namespace {

// The keyring's status in a keyring failure; none for other errors.
std::optional<SecretStoreStatus> keyringStatus(const std::exception& error) {
    // Only a crypto error that carries a keychain failure has a status. Anything else gives none,
    // and the three checks below then answer false.
    if (const auto* crypto = dynamic_cast<const KXCryptoError*>(&error)) {
        if (const auto* keychain = crypto->as<cryptoerror::KeychainError>())
            return static_cast<SecretStoreStatus>(keychain->status);
    }
    return std::nullopt;
}

// True when the keyring's failure says it is not there at all (no service on the bus), so it
// cannot hold the host's key.
bool keyringAbsent(const std::exception& error) {
    return keyringStatus(error) == SecretStoreStatus::serviceUnavailable;
}

bool keyringLocked(const std::exception& error) {
    return keyringStatus(error) == SecretStoreStatus::collectionLocked;
}

// A call the keyring left unanswered may still complete: a save may yet land.
bool keyringSilent(const std::exception& error) {
    return keyringStatus(error) == SecretStoreStatus::noAnswer;
}

// Whether the note says the keyring held the key; a note that cannot be read counts as there.
bool keyringHeldKey(const std::filesystem::path& note) {
    if (note.empty()) return false;
    try {
        return PrivateFile::read(note, 64).has_value();
    } catch (const std::exception&) {
        // Yes is the cautious answer: resolveIdentity then treats an absent keyring as locked and
        // makes no second key in the file.
        return true;
    }
}

HostIdentity fromKeyring(DeviceKeyStorage& keychain, const std::filesystem::path& note,
                         const std::string& account) {
    // The key comes first, so the note is written only after the keyring call succeeded. An
    // exception from that call passes to resolveIdentity.
    HostIdentity identity{
        DeviceIdentity::loadOrCreate(keychain, account, DeviceKeyPreference::automatic),
        IdentitySource::keychain, std::nullopt};
    if (!note.empty() && !keyringHeldKey(note)) {
        try {
            const std::uint8_t mark[] = {'1', '\n'};
            PrivateFile::write(note, mark);
        } catch (const std::exception&) {
            // Without the note a later run without the keyring behaves as before it existed.
        }
    }
    return identity;
}

}  // namespace

HostIdentity resolveIdentity(DeviceKeyStorage& keychain, DeviceKeyStorage& file,
                             const std::filesystem::path& keyringNote,
                             std::string_view accountView) {
    const std::string account(accountView);
    // Both flags start false, so a failure of unknown kind permits no new key. For example, with
    // the keyring absent, no note and an empty file, mayCreateInFile becomes true and the file
    // makes a key. With the note present, outOfReach is true instead, nothing is created and the
    // result is unsaved with keyringLocked set.
    bool keychainEmpty = false;
    bool mayCreateInFile = false;
    std::string keychainFailure;
    bool locked = false;
    try {
        // This load only tests for a record; fromKeyring loads again. If that throws, the catch
        // below handles it as a keyring failure and keychainEmpty stays false.
        if (keychain.load(account)) return fromKeyring(keychain, keyringNote, account);
        keychainEmpty = true;
    } catch (const std::exception& error) {
        keychainFailure = error.what();
        // A keyring that held the key and is out of reach now may hold it still.
        const bool outOfReach = keyringAbsent(error) && keyringHeldKey(keyringNote);
        mayCreateInFile = keyringAbsent(error) && !outOfReach;
        locked = keyringLocked(error) || outOfReach;
    }

    std::string fileFailure;
    try {
        if (file.load(account)) {
            return {DeviceIdentity::loadOrCreate(file, account, DeviceKeyPreference::softwareOnly),
                    IdentitySource::file, std::nullopt};
        }
        // The keyring gets its first key only after the file has answered "no record" too. If
        // file.load throws, this block is skipped and no key is saved anywhere.
        if (keychainEmpty) {
            try {
                return fromKeyring(keychain, keyringNote, account);
            } catch (const std::exception& error) {
                keychainFailure = error.what();
                // Both answered "no record": nothing saved can be lost, unless the keyring's
                // save is still under way and may yet keep another key.
                mayCreateInFile = !keyringSilent(error);
            }
        }
        if (mayCreateInFile) {
            return {DeviceIdentity::loadOrCreate(file, account, DeviceKeyPreference::softwareOnly),
                    IdentitySource::file, std::nullopt};
        }
    } catch (const std::exception& error) {
        fileFailure = error.what();
    }
    std::string why =
        "identity not saved; keyring: " + (keychainFailure.empty() ? "no record" : keychainFailure);
    if (!fileFailure.empty()) why += "; file: " + fileFailure;
    // Nothing stores this key, so another run that ends here has a different identity.
    return {DeviceIdentity::generateSoftware(), IdentitySource::unsaved, why, locked};
}

HostIdentity resolveIdentityWaitingForUnlock(DeviceKeyStorage& keychain, DeviceKeyStorage& file,
                                             int retries, const std::function<void()>& pause,
                                             const std::function<void()>& waiting,
                                             const std::filesystem::path& keyringNote,
                                             std::string_view account) {
    // retries counts the repeats after this first search: with 3 there are at most 4 searches and
    // 3 pauses. An identity found in the file leaves keyringLocked false, so it ends the wait even
    // if the keyring is still locked.
    HostIdentity result = resolveIdentity(keychain, file, keyringNote, account);
    for (int attempt = 0; attempt < retries && result.keyringLocked; ++attempt) {
        if (attempt == 0 && waiting) waiting();
        pause();
        result = resolveIdentity(keychain, file, keyringNote, account);
    }
    return result;
}

HostStore openStore(std::shared_ptr<Executor> executor, const std::filesystem::path& file,
                    std::function<void(const std::string&)> onProblem) {
    LocalPairedDeviceStore::Hooks hooks;
    hooks.log = [onProblem = std::move(onProblem)](const std::string& line) {
        KXSessionDiagnostics::shared().log(line);
        if (onProblem) onProblem(line);
    };
    // Only the store's own error type leads to the memory-only store; other exceptions reach the
    // caller. hooks is not moved into the first attempt, because the second needs it intact.
    try {
        return {std::make_shared<LocalPairedDeviceStore>(executor, file, storeLogEntries, hooks),
                std::nullopt};
    } catch (const LocalPairedDeviceStoreError& error) {
        return {std::make_shared<LocalPairedDeviceStore>(executor, std::nullopt, storeLogEntries,
                                                         hooks),
                std::string(error.what())};
    }
}

std::vector<ConnectionLogEntry> unsavedLogEntries(const std::vector<ConnectionLogEntry>& entries,
                                                  const std::filesystem::path& file) {
    // Entries are compared by id alone, so one whose other fields changed since the last save
    // still counts as saved. A missing file leaves the set empty and every entry is returned.
    std::set<UUID> saved;
    try {
        if (const auto bytes = PrivateFile::read(file)) {
            const std::string_view text(reinterpret_cast<const char*>(bytes->data()),
                                        bytes->size());
            for (const auto& entry : StorageBlob::decodeFile(text).logs) saved.insert(entry.id);
        }
    } catch (const std::exception&) {
        // Nothing can be counted as saved.
    }
    std::vector<ConnectionLogEntry> unsaved;
    for (const auto& entry : entries)
        if (!saved.contains(entry.id)) unsaved.push_back(entry);
    return unsaved;
}

std::optional<std::filesystem::path> receivedFilesFolder() {
    std::filesystem::path home;
    // A relative HOME is ignored, since the folder would then depend on the working directory.
    if (const char* env = std::getenv("HOME"); env && *env == '/') {
        home = env;
    } else {
        passwd entry{};
        passwd* found = nullptr;
        char buffer[4096];
        // getpwuid_r can return 0 and still find no entry, hence the check of found. The entry's
        // strings lie in buffer, so the path is copied into home before this block ends.
        if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) != 0 || !found ||
            !found->pw_dir || *found->pw_dir != '/')
            return std::nullopt;
        home = found->pw_dir;
    }
    return home / std::string(receivedFilesFolderName);
}

std::string computerName(const std::filesystem::path& machineInfo) {
    std::ifstream in(machineInfo);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with("PRETTY_HOSTNAME=")) continue;
        // 16 is the length of "PRETTY_HOSTNAME=". A value written as "Lab \"A\"" first loses its
        // outer quotes, then its backslashes, and gives Lab "A".
        std::string value = line.substr(16);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        std::string unescaped;
        for (std::size_t i = 0; i < value.size(); ++i) {
            // The character after a backslash is taken literally; a lone backslash at the end is
            // kept. An empty result lets the search go on to later lines and then to gethostname.
            if (value[i] == '\\' && i + 1 < value.size()) ++i;
            unescaped += value[i];
        }
        if (!unescaped.empty()) return unescaped;
    }
    // The zeroed buffer with its last byte held back keeps the name terminated even if it is cut
    // short.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) == 0) return name;
    return {};
}

std::string hostModel(const std::filesystem::path& productName) {
    std::ifstream in(productName);
    std::string line;
    std::getline(in, line);
    // Printable text only, at most 64 bytes: the value is sent to peers.
    std::string model;
    for (char c : line) {
        // The cast keeps bytes from 0x80 up, which are negative where char is signed and would
        // otherwise be dropped as control characters.
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) model += c;
    }
    while (!model.empty() && model.back() == ' ') model.pop_back();
    while (!model.empty() && model.front() == ' ') model.erase(model.begin());
    if (model.size() > 64) model.resize(64);
    return model.empty() ? "Linux" : model;
}

}  // namespace kx::HostStartup
