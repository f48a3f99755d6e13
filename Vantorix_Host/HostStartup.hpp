#pragma once
// What the host needs before its state object: its device identity and its paired-device
// store, each with a rule that never loses what is saved.
//
// Identity: a key is created only where a storage answered "no record" with certainty. The
// keyring is asked first; when it holds nothing the identity file is asked too (an identity
// kept there by an earlier run stays the host's identity). A keyring that cannot answer
// (locked, failing, silent past its deadline) may hold the host's key: the file identity is
// then used only when the file already holds one, and nothing new is saved anywhere. When no saved
// identity can be had, an unsaved one is used with an error for the owner, and pairing is off until
// the next launch.
//
// Store: a store file that exists but cannot be read is left untouched; the host then runs on
// a memory-only store and shows why.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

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

// `account` names the key in both storages (the viewer core keeps its own).
HostIdentity resolveIdentity(DeviceKeyStorage& keychain, DeviceKeyStorage& file,
                             std::string_view account = keychainAccount);

// As resolveIdentity, but while the keyring is locked and no saved identity could be had, asks
// again after each `pause` (a keyring is often unlocked a moment after the login session
// starts), at most `retries` times; `waiting` runs once before the first pause.
HostIdentity resolveIdentityWaitingForUnlock(DeviceKeyStorage& keychain, DeviceKeyStorage& file,
                                             int retries, const std::function<void()>& pause,
                                             const std::function<void()>& waiting = {},
                                             std::string_view account = keychainAccount);

struct HostStore {
    std::shared_ptr<LocalPairedDeviceStore> store;
    std::optional<std::string> error;  // the file was unreadable: memory only
};

HostStore openStore(std::shared_ptr<Executor> executor, const std::filesystem::path& file);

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
