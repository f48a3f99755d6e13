#pragma once
// What the host needs before its state object: its device identity and its paired-device
// store, each with a rule that never loses what is saved.
//
// Identity: a key is created only where a storage answered "no record" with certainty. The
// keyring is asked first; when it holds nothing the identity file is asked too (an identity
// kept there by an earlier run stays the host's identity). A keyring that cannot answer
// (locked, failing, silent past its deadline) may hold the host's key: the file identity is
// then used only when the file already holds one, and nothing new is saved anywhere. When no
// saved identity can be had, an unsaved one is used with an error for the owner, and pairing is
// off until the next launch.
//
// A keyring that is not there at all (no service on the bus) cannot hold a key, so the file
// may make one; but a keyring that held the key before may only be out of reach this run (a
// start without a session bus). The identity folder therefore keeps a note once the keyring
// held the key; with the note, a keyring out of reach counts as locked.
//
// Store: a store file that exists but cannot be read is left untouched; the host then runs on
// a memory-only store and shows why. A save that fails later is told to the caller, which shows
// it; what the file then lacks can be asked for.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KXSession/ConnectionLogEntry.hpp"
#include "crypto/DeviceIdentity.hpp"
#include "crypto/DeviceKeyStorage.hpp"
#include "crypto/FileDeviceKeyStorage.hpp"
#include "runtime/Executor.hpp"

namespace kx {

class LocalPairedDeviceStore;

namespace HostStartup {

inline constexpr std::string_view keychainService = "com.torvanelquist.host.identity";
inline constexpr std::string_view keychainAccount = "mac-host-v1";
inline constexpr std::string_view identityFileName = "host-identity.json";
// Beside the identity file: present once the keyring held the host's key.
inline constexpr std::string_view keyringNoteFileName = "host-identity-in-keyring";
inline constexpr std::string_view storeFileName = "host-store.json";
inline constexpr int storeLogEntries = 100;
inline constexpr std::string_view receivedFilesFolderName = "VantorixTestTransfer";
// The longest the start-up waits for one keyring call (a stalled session bus, an unseen
// prompt) before it goes on as for a failing keyring.
inline constexpr std::int64_t keyringCallTimeoutMs = 5000;

// The identity fallback file: one key record, the account ignored, written 0600.
using FileFallbackDeviceKeyStorage = FileDeviceKeyStorage;

enum class IdentitySource { keychain, file, unsaved };

struct HostIdentity {
    DeviceIdentity identity;
    IdentitySource source;
    // Set when the identity is unsaved (pairing is then refused) and why.
    std::optional<std::string> error;
    // The keyring answered that it is locked: it may hold the host's key.
    bool keyringLocked = false;
};

// keyringNote: the note that the keyring held the key (written here when it does); empty: none
// is kept. `account` names the key in both storages (the viewer core keeps its own).
HostIdentity resolveIdentity(DeviceKeyStorage& keychain, DeviceKeyStorage& file,
                             const std::filesystem::path& keyringNote = {},
                             std::string_view account = keychainAccount);

// As resolveIdentity, but while the keyring is locked and no saved identity could be had, asks
// again after each `pause` (a keyring is often unlocked a moment after the login session
// starts), at most `retries` times; `waiting` runs once before the first pause.
HostIdentity resolveIdentityWaitingForUnlock(DeviceKeyStorage& keychain, DeviceKeyStorage& file,
                                             int retries, const std::function<void()>& pause,
                                             const std::function<void()>& waiting = {},
                                             const std::filesystem::path& keyringNote = {},
                                             std::string_view account = keychainAccount);

struct HostStore {
    std::shared_ptr<LocalPairedDeviceStore> store;
    std::optional<std::string> error;  // the file was unreadable: memory only
};

// onProblem: each problem of the store (a failed save, a kept-aside file), on the store's
// executor, besides the diagnostics log.
HostStore openStore(std::shared_ptr<Executor> executor, const std::filesystem::path& file,
                    std::function<void(const std::string&)> onProblem = {});

// The entries of `entries` that the store file does not hold (all of them when it cannot be
// read), in their order.
std::vector<ConnectionLogEntry> unsavedLogEntries(const std::vector<ConnectionLogEntry>& entries,
                                                  const std::filesystem::path& file);

// The folder that receives the viewers' files: the home folder ($HOME, else the account's) +
// "VantorixTestTransfer"; nothing without a home.
std::optional<std::filesystem::path> receivedFilesFolder();

// The machine's pretty host name (/etc/machine-info PRETTY_HOSTNAME), else gethostname, else
// empty.
std::string computerName(const std::filesystem::path& machineInfo = "/etc/machine-info");

// The host's form as peers store it: the machine's DMI product name, else "Linux".
std::string hostModel(const std::filesystem::path& productName = "/sys/class/dmi/id/product_name");

}  // namespace HostStartup
}  // namespace kx
