// The storages' shared contract, then what each one adds.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "crypto/FileDeviceKeyStorage.hpp"
#include "crypto/InMemoryDeviceKeyStorage.hpp"
#include "crypto/KXCryptoError.hpp"
#include "crypto/KeychainDeviceKeyStorage.hpp"
#include "crypto/tests/TestBytes.hpp"
#include "platform/InMemoryPasswordStore.hpp"
#include "platform/PrivateFile.hpp"

namespace kx {
namespace {

namespace fs = std::filesystem;

// The two records differ only in their key bytes, so a load shows which save took effect.
const StoredDeviceKeyRecord first{DeviceKeyBackend::software, std::vector<std::uint8_t>(32, 1)};
const StoredDeviceKeyRecord second{DeviceKeyBackend::software, std::vector<std::uint8_t>(32, 2)};

// Owns a new temporary folder for one test and deletes it with its contents on destruction, also
// when an assertion ends the test early.
class ScratchFolder {
  public:
    ScratchFolder() {
        std::string pattern = (fs::temp_directory_path() / "kx-keys-XXXXXX").string();
        // mkdtemp replaces the X characters in the buffer itself and creates the folder, so it
        // needs a writable string, and the path is taken from it afterwards.
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
        path_ = pattern;
    }
    ~ScratchFolder() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// One storage to run the contract against. Where keepsAccountsApart is false, the checks with a
// second account are skipped.
struct StorageKind {
    const char* name;
    bool keepsAccountsApart;
    std::function<std::shared_ptr<DeviceKeyStorage>(const fs::path& scratch)> make;
};

class DeviceKeyStorageContract : public ::testing::TestWithParam<StorageKind> {
  protected:
    // Must stay ahead of storage_: members are initialised in this order, so the path exists when
    // make runs, and the storage is destroyed before its folder is deleted.
    ScratchFolder scratch_;
    std::shared_ptr<DeviceKeyStorage> storage_ = GetParam().make(scratch_.path());
};

TEST_P(DeviceKeyStorageContract, SavesReplacesLoadsAndRemoves) {
    EXPECT_EQ(storage_->load("acct"), std::nullopt);
    // Removing a record that does not exist is allowed and must not throw.
    storage_->remove("acct");

    storage_->save(first, "acct");
    EXPECT_EQ(storage_->load("acct"), first);
    storage_->save(second, "acct");
    EXPECT_EQ(storage_->load("acct"), second);

    if (GetParam().keepsAccountsApart) {
        EXPECT_EQ(storage_->load("other"), std::nullopt);
        storage_->save(first, "other");
        // Saving under a second account must not touch the first.
        EXPECT_EQ(storage_->load("acct"), second);
    }
    storage_->remove("acct");
    EXPECT_EQ(storage_->load("acct"), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Storages, DeviceKeyStorageContract,
    ::testing::Values(
        StorageKind{"InMemory", true,
                    [](const fs::path&) { return std::make_shared<InMemoryDeviceKeyStorage>(); }},
        StorageKind{"File", false,
                    [](const fs::path& scratch) {
                        // The inner folder does not exist yet, so the first save has to create it.
                        return std::make_shared<FileDeviceKeyStorage>(scratch / "Vantorix" /
                                                                      "host-identity.json");
                    }},
        StorageKind{"KeychainOnFakeStore", true,
                    [](const fs::path&) {
                        return std::make_shared<KeychainDeviceKeyStorage>(
                            "com.torvanelquist.test", std::make_shared<InMemoryPasswordStore>());
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FileDeviceKeyStorage, WritesAPrivateFileInAPrivateFolder) {
    ScratchFolder scratch;
    const fs::path file = scratch.path() / "Vantorix" / "host-identity.json";
    FileDeviceKeyStorage(file).save(first, "ignored");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // Reads the file without the storage class, which shows that it holds the record's JSON and
    // nothing else.
    EXPECT_EQ(StoredDeviceKeyRecord::decodeJSON(*PrivateFile::read(file)), first);
}

TEST(FileDeviceKeyStorage, UnreadableOrForeignFilesAreErrorsNotMissingRecords) {
    ScratchFolder scratch;
    const fs::path file = scratch.path() / "host-identity.json";
    FileDeviceKeyStorage storage(file);

    // A directory at the path makes reading fail even for root, whom permission bits would not
    // stop. An empty result here would let DeviceIdentity::loadOrCreate take the record for
    // missing and make a new identity.
    fs::create_directory(file);
    EXPECT_THROW(storage.load("a"), PrivateFileError);
    fs::remove(file);

    std::ofstream(file) << "not json";
    EXPECT_THROW(storage.load("a"), StoredDeviceKeyRecordError);
}

TEST(KeychainDeviceKeyStorage, KeepsTheRecordJSONUnderServiceAndAccount) {
    auto store = std::make_shared<InMemoryPasswordStore>();
    KeychainDeviceKeyStorage storage("com.torvanelquist.host", store);
    storage.save(first, "mac-host-v1");
    EXPECT_EQ(
        StoredDeviceKeyRecord::decodeJSON(*store->find("com.torvanelquist.host", "mac-host-v1")),
        first);
    // The same store and account under another service name must find nothing.
    EXPECT_EQ(KeychainDeviceKeyStorage("com.torvanelquist.other", store).load("mac-host-v1"),
              std::nullopt);

    // Valid JSON that lacks the record's fields is refused as well, not read as a missing record.
    store->store("com.torvanelquist.host", "broken", "label", testbytes::ascii("{}"));
    EXPECT_THROW(storage.load("broken"), StoredDeviceKeyRecordError);
}

TEST(KeychainDeviceKeyStorage, StoreFailuresBecomeKeychainErrorsWithTheStoreStatus) {
    struct Case {
        SecretStoreError failure;
        std::int32_t status;
    };
    // Each kind of store failure has its own status number, which the KeychainError must carry.
    const Case cases[] = {
        {secretstore::CollectionLocked{}, 2},
        {secretstore::ServiceUnavailable{"no bus"}, 1},
        {secretstore::OperationFailed{"refused"}, 3},
    };
    for (const auto& c : cases) {
        auto store = std::make_shared<InMemoryPasswordStore>();
        KeychainDeviceKeyStorage storage("com.torvanelquist.host", store);
        // Saved while the store still works, so that there is a record for the failing calls to
        // endanger.
        storage.save(first, "acct");
        // The failure stays in force for all three operations until it is cleared below.
        store->failWith(c.failure);
        const KXCryptoError expected(cryptoerror::KeychainError{c.status});
        for (const auto& operation : std::vector<std::function<void()>>{
                 [&] { storage.load("acct"); }, [&] { storage.save(second, "acct"); },
                 [&] { storage.remove("acct"); }}) {
            try {
                operation();
                ADD_FAILURE() << c.failure.what() << ": no error";
            } catch (const KXCryptoError& e) {
                EXPECT_EQ(e, expected) << e.what();
            }
        }
        store->failWith(std::nullopt);
        // The remove failed too, so this also shows that it deleted nothing.
        EXPECT_EQ(storage.load("acct"), first) << "a failed save must keep the old record";
    }
}

}  // namespace
}  // namespace kx
