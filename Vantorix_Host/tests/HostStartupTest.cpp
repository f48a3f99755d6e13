#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "KXSession/LocalPairedDeviceStore.hpp"
#include "KXSession/tests/SessionTestSupport.hpp"
#include "KXSession/tests/StoreSamples.hpp"
#include "Vantorix_Host/HostStartup.hpp"
#include "Vantorix_Host/tests/TestFolder.hpp"
#include "crypto/InMemoryDeviceKeyStorage.hpp"
#include "crypto/KXCryptoError.hpp"
#include "crypto/KeychainDeviceKeyStorage.hpp"
#include "platform/DeadlinePasswordStore.hpp"
#include "platform/GenericPasswordStore.hpp"
#include "platform/tests/SilentPasswordStore.hpp"
#include "runtime/ManualExecutor.hpp"

namespace kx {
namespace {

using HostStartup::IdentitySource;

// A storage that cannot answer, like a locked keyring or an unreadable file.
class FailingStorage final : public DeviceKeyStorage {
  public:
    explicit FailingStorage(SecretStoreStatus status) : status_(status) {}
    std::optional<StoredDeviceKeyRecord> load(std::string_view) override { fail(); }
    void save(const StoredDeviceKeyRecord&, std::string_view) override { fail(); }
    void remove(std::string_view) override { fail(); }

  private:
    [[noreturn]] void fail() {
        throw KXCryptoError(cryptoerror::KeychainError{static_cast<std::int32_t>(status_)});
    }
    SecretStoreStatus status_;
};

std::string savedId(DeviceKeyStorage& storage) {
    return DeviceIdentity::loadOrCreate(storage, HostStartup::keychainAccount,
                                        DeviceKeyPreference::softwareOnly)
        .deviceId();
}

TEST(HostIdentity, CreatesAKeyOnlyWhereNoRecordIsCertain) {
    InMemoryDeviceKeyStorage keychain, file;
    // Nothing anywhere: the key is made in the keyring, the file stays empty.
    auto first = HostStartup::resolveIdentity(keychain, file);
    EXPECT_EQ(first.source, IdentitySource::keychain);
    EXPECT_FALSE(file.load(HostStartup::keychainAccount));
    EXPECT_EQ(HostStartup::resolveIdentity(keychain, file).identity.deviceId(),
              first.identity.deviceId());

    // An identity kept in the file by an earlier run stays, also once the keyring is empty.
    InMemoryDeviceKeyStorage emptyKeychain, heldFile;
    const std::string fileId = savedId(heldFile);
    auto fromFile = HostStartup::resolveIdentity(emptyKeychain, heldFile);
    EXPECT_EQ(fromFile.source, IdentitySource::file);
    EXPECT_EQ(fromFile.identity.deviceId(), fileId);
    EXPECT_FALSE(emptyKeychain.load(HostStartup::keychainAccount));
}

TEST(HostIdentity, ALockedKeyringNeverYieldsANewSavedIdentity) {
    FailingStorage locked(SecretStoreStatus::collectionLocked);
    InMemoryDeviceKeyStorage file;
    auto result = HostStartup::resolveIdentity(locked, file);
    EXPECT_EQ(result.source, IdentitySource::unsaved);
    ASSERT_TRUE(result.error);
    EXPECT_FALSE(file.load(HostStartup::keychainAccount));  // nothing written over a maybe-held key

    // With a file identity already there, that one is used.
    const std::string fileId = savedId(file);
    auto fromFile = HostStartup::resolveIdentity(locked, file);
    EXPECT_EQ(fromFile.source, IdentitySource::file);
    EXPECT_EQ(fromFile.identity.deviceId(), fileId);
    EXPECT_FALSE(fromFile.error);

    // Keyring and file both failing: unsaved, with the error.
    FailingStorage badFile(SecretStoreStatus::operationFailed);
    EXPECT_EQ(HostStartup::resolveIdentity(locked, badFile).source, IdentitySource::unsaved);
}

// A keyring that is locked for its first `lockedLoads` loads, then answers from memory.
class UnlockingKeyring final : public DeviceKeyStorage {
  public:
    explicit UnlockingKeyring(int lockedLoads) : lockedLoads_(lockedLoads) {}
    std::optional<StoredDeviceKeyRecord> load(std::string_view account) override {
        if (lockedLoads_ > 0) {
            --lockedLoads_;
            throw KXCryptoError(cryptoerror::KeychainError{
                static_cast<std::int32_t>(SecretStoreStatus::collectionLocked)});
        }
        return held.load(account);
    }
    void save(const StoredDeviceKeyRecord& r, std::string_view a) override { held.save(r, a); }
    void remove(std::string_view account) override { held.remove(account); }
    InMemoryDeviceKeyStorage held;

  private:
    int lockedLoads_;
};

TEST(HostIdentity, ALockedKeyringIsWaitedForBeforeTheHostGoesOnUnsaved) {
    const struct {
        int lockedLoads;
        IdentitySource source;
        int pauses;
    } cases[] = {
        {0, IdentitySource::keychain, 0},
        {2, IdentitySource::keychain, 2},  // unlocked while waiting: its own key
        {9, IdentitySource::unsaved, 3},   // still locked after the last retry
    };
    for (const auto& c : cases) {
        UnlockingKeyring keyring(c.lockedLoads);
        const std::string keyId = savedId(keyring.held);
        InMemoryDeviceKeyStorage file;
        int pauses = 0, waitingNotes = 0;
        auto result = HostStartup::resolveIdentityWaitingForUnlock(
            keyring, file, 3, [&] { ++pauses; }, [&] { ++waitingNotes; });
        EXPECT_EQ(result.source, c.source) << c.lockedLoads;
        EXPECT_EQ(pauses, c.pauses);
        EXPECT_EQ(waitingNotes, c.pauses > 0 ? 1 : 0);
        if (c.source == IdentitySource::keychain) EXPECT_EQ(result.identity.deviceId(), keyId);
        EXPECT_FALSE(file.load(HostStartup::keychainAccount));  // nothing new saved meanwhile
    }
    // A file identity is used at once, without waiting.
    UnlockingKeyring keyring(9);
    InMemoryDeviceKeyStorage file;
    const std::string fileId = savedId(file);
    int pauses = 0;
    auto result = HostStartup::resolveIdentityWaitingForUnlock(keyring, file, 3, [&] { ++pauses; });
    EXPECT_EQ(result.identity.deviceId(), fileId);
    EXPECT_EQ(pauses, 0);
}

TEST(HostIdentity, NoKeyringAtAllKeepsTheIdentityInTheFile) {
    FailingStorage absent(SecretStoreStatus::serviceUnavailable);
    InMemoryDeviceKeyStorage file;
    auto result = HostStartup::resolveIdentity(absent, file);
    EXPECT_EQ(result.source, IdentitySource::file);
    EXPECT_EQ(savedId(file), result.identity.deviceId());

    // The real fallback file: made on first use, private, and the same identity next launch.
    TestFolder folder;
    HostStartup::FileFallbackDeviceKeyStorage onDisk(folder.path() / HostStartup::identityFileName);
    const auto first = HostStartup::resolveIdentity(absent, onDisk);
    EXPECT_EQ(first.source, IdentitySource::file);
    EXPECT_EQ(std::filesystem::status(onDisk.file()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(HostStartup::resolveIdentity(absent, onDisk).identity.deviceId(),
              first.identity.deviceId());
}

// One run with the keyring, then runs without a session bus: the key the keyring held may
// still be there, so no second identity is made in the file.
TEST(HostIdentity, AKeyringThatHeldTheKeyAndIsOutOfReachCountsAsLocked) {
    TestFolder folder;
    const auto note = folder.path() / HostStartup::keyringNoteFileName;
    InMemoryDeviceKeyStorage keychain, file;
    const auto first = HostStartup::resolveIdentity(keychain, file, note);
    ASSERT_EQ(first.source, IdentitySource::keychain);
    EXPECT_TRUE(std::filesystem::exists(note));

    FailingStorage absent(SecretStoreStatus::serviceUnavailable);
    int pauses = 0;
    const auto without = HostStartup::resolveIdentityWaitingForUnlock(
        absent, file, 3, [&] { ++pauses; }, {}, note);
    EXPECT_EQ(without.source, IdentitySource::unsaved);
    EXPECT_TRUE(without.keyringLocked);
    EXPECT_TRUE(without.error);
    EXPECT_EQ(pauses, 3);
    EXPECT_FALSE(file.load(HostStartup::keychainAccount));

    // The keyring back: its key again.
    EXPECT_EQ(HostStartup::resolveIdentity(keychain, file, note).identity.deviceId(),
              first.identity.deviceId());
    // Without the note (the keyring never held the key) the file makes one as before.
    std::filesystem::remove(note);
    EXPECT_EQ(HostStartup::resolveIdentity(absent, file, note).source, IdentitySource::file);
}

// The keyring the host really uses, through the start-up's deadline, with calls that never
// answer: the start-up goes on as for a failing keyring, typed, and keeps nothing new.
TEST(HostIdentity, ASilentKeyringIsGivenUpAtItsDeadline) {
    const struct {
        const char* name;
        bool silentFind, silentStore, fileHeld;
        IdentitySource source;
    } cases[] = {
        {"silent search, empty file", true, false, false, IdentitySource::unsaved},
        {"silent search, held file", true, false, true, IdentitySource::file},
        // The save may still land: a key made in the file now would be shadowed next launch.
        {"silent save", false, true, false, IdentitySource::unsaved},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BlockingWorkers workers;
        auto silent = std::make_shared<test::SilentPasswordStore>(c.silentFind, c.silentStore);
        const test::OpenOnExit openAtEnd{*silent};
        KeychainDeviceKeyStorage keyring(
            std::string(HostStartup::keychainService),
            std::make_shared<DeadlinePasswordStore>(silent, 30, workers));
        InMemoryDeviceKeyStorage file;
        const std::string fileId = c.fileHeld ? savedId(file) : "";
        const auto result = HostStartup::resolveIdentityWaitingForUnlock(
            keyring, file, 3, [] { FAIL() << "waited as for a locked keyring"; });
        EXPECT_EQ(result.source, c.source);
        if (c.fileHeld) {
            EXPECT_EQ(result.identity.deviceId(), fileId);
        } else {
            ASSERT_TRUE(result.error);
            EXPECT_NE(result.error->find("keychainError"), std::string::npos) << *result.error;
            EXPECT_FALSE(file.load(HostStartup::keychainAccount));
        }
    }
}

std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(HostStore, AnUnreadableStoreFileIsLeftUntouchedAndTheHostRunsFromMemory) {
    TestFolder folder;
    const auto file = folder.path() / HostStartup::storeFileName;
    const auto real = folder.path() / "elsewhere.json";
    std::ofstream(real) << "kept";
    // Unreadable for this user; root reads any file, so it gets a link the store refuses.
    if (::geteuid() == 0) {
        std::filesystem::create_symlink(real, file);
    } else {
        std::filesystem::rename(real, file);
        std::filesystem::permissions(file, std::filesystem::perms::none);
    }
    auto executor = std::make_shared<ManualExecutor>();
    auto opened = HostStartup::openStore(executor, file);
    ASSERT_TRUE(opened.error);
    EXPECT_FALSE(opened.store->fileURL());
    test::runToEnd(*executor, opened.store->upsertViewer(test::sampleViewer("v1")));
    test::runToEnd(*executor, opened.store->appendLog(test::sampleEntry(1)));
    std::filesystem::permissions(file, std::filesystem::perms::owner_read);
    EXPECT_EQ(contents(file), "kept");
}

// A data folder the store cannot write into (here a file in its place, which stops root as
// well): each failed save is told, and what the file lacks is known.
TEST(HostStore, AFailedSaveIsToldAndWhatTheFileLacksIsKnown) {
    TestFolder folder;
    const auto data = folder.path() / "data";
    std::filesystem::create_directory(data);
    const auto file = data / HostStartup::storeFileName;
    auto executor = std::make_shared<ManualExecutor>();
    std::vector<std::string> problems;
    auto opened = HostStartup::openStore(
        executor, file, [&](const std::string& line) { problems.push_back(line); });
    ASSERT_FALSE(opened.error);
    const auto saved = test::sampleEntry(1);
    test::runToEnd(*executor, opened.store->appendLog(saved));
    const auto later = test::sampleEntry(2);
    EXPECT_EQ(HostStartup::unsavedLogEntries({later, saved}, file),
              std::vector<ConnectionLogEntry>{later});
    EXPECT_TRUE(problems.empty());

    std::filesystem::remove_all(data);
    std::ofstream(data) << "not a folder";
    EXPECT_THROW(test::runToEnd(*executor, opened.store->appendLog(later)),
                 LocalPairedDeviceStoreError);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("save failed"), std::string::npos) << problems[0];
    const auto log = test::runToEnd(*executor, opened.store->recentLogs());
    EXPECT_EQ(log.size(), 2u);  // kept in memory
    EXPECT_EQ(HostStartup::unsavedLogEntries(log, file), log);
}

TEST(HostStartup, ComputerNamePrefersThePrettyHostName) {
    TestFolder folder;
    const auto info = folder.path() / "machine-info";
    std::ofstream(info) << "CHASSIS=laptop\nPRETTY_HOSTNAME=\"Li Wei\\'s Laptop\"\n";
    EXPECT_EQ(HostStartup::computerName(info), "Li Wei's Laptop");
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    EXPECT_EQ(HostStartup::computerName(folder.path() / "missing"), name);
}

TEST(HostStartup, ReceivedFilesGoToTheHomeFolder) {
    const char* saved = std::getenv("HOME");
    const std::string previous = saved ? saved : "";
    ::setenv("HOME", "/home/li", 1);
    EXPECT_EQ(HostStartup::receivedFilesFolder(),
              std::filesystem::path("/home/li/VantorixTestTransfer"));
    if (saved)
        ::setenv("HOME", previous.c_str(), 1);
    else
        ::unsetenv("HOME");
}

TEST(HostStartup, HostModelIsTheProductNameElseLinux) {
    TestFolder folder;
    const auto product = folder.path() / "product_name";
    std::ofstream(product) << "  ThinkPad X1 Carbon\x01  \n";
    EXPECT_EQ(HostStartup::hostModel(product), "ThinkPad X1 Carbon");
    std::ofstream(product) << " \n";
    EXPECT_EQ(HostStartup::hostModel(product), "Linux");
    EXPECT_EQ(HostStartup::hostModel(folder.path() / "missing"), "Linux");
}

}  // namespace
}  // namespace kx
