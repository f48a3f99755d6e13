/*
 * Checks a store of paired devices that answers from memory and, when given a path, mirrors
 * viewers, hosts, revoked ids and log entries to one JSON file. A fixture opens stores on a
 * manually driven executor with a fixed clock, runs each task to its end and collects the lines
 * the store logs. Opening a second store on the same path shows what really reached the disk, as
 * the first one would answer from its own memory. The cases cover round trips, list order,
 * revocation, edits, damaged or unreadable files, failed saves and the executor an operation runs
 * on.
 */
#include "KXSession/LocalPairedDeviceStore.hpp"

#include <gtest/gtest.h>

#include "KXSession/tests/SessionTestSupport.hpp"
#include "KXSession/tests/StoreSamples.hpp"
#include "testsupport/ThrownError.hpp"

namespace kx {
namespace {

namespace fs = std::filesystem;
using test::readText;
using test::runToEnd;
using test::sampleEntry;
using test::sampleHost;
using test::sampleViewer;
using test::writeText;

// 2026-12-26T12:00:00Z
constexpr std::int64_t fixedNow = 1'798'286'400'000;

// Every store of a test shares one executor and one list of log lines, so a count of logged covers
// reopened stores too. Members are built in the order they are declared, and the file path is made
// from the scratch home, so home has to stay above file.
class LocalPairedDeviceStoreTest : public ::testing::Test {
  protected:
    // An empty file gives a store that lives in memory only. The log hook captures the fixture, so
    // a store must not outlive the test that opened it.
    std::shared_ptr<LocalPairedDeviceStore> open(std::optional<fs::path> file, int maxLog = 100) {
        LocalPairedDeviceStore::Hooks hooks;
        hooks.log = [this](const std::string& line) { logged.push_back(line); };
        // With the time held still, the date stamp in the name of a kept-aside file can be written
        // out as a constant.
        hooks.clock = WallClock([] { return fixedNow; });
        return std::make_shared<LocalPairedDeviceStore>(executor, std::move(file), maxLog,
                                                        std::move(hooks));
    }
    // Builds a new store from the file alone, with the default log limit, so its answers prove
    // what was saved.
    std::shared_ptr<LocalPairedDeviceStore> reopen() { return open(file); }

    template <class T>
    T run(Task<T> task) {
        // Nothing on the manual executor runs by itself, so the task has to be pumped here. An
        // exception from the task comes out of this call, which the failed-save test relies on.
        return runToEnd(*executor, std::move(task));
    }

    test::ScratchHome home;
    fs::path file = home.data() / "Vantorix" / "host" / "host-store.json";
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    std::vector<std::string> logged;
};

TEST_F(LocalPairedDeviceStoreTest, RoundTripsBothSidesThroughAPrivateCompactFile) {
    auto store = open(file);
    auto viewer = sampleViewer("v1");
    viewer.lastConnectedAtMs = 99;
    run(store->upsertViewer(viewer));
    run(store->upsertHost(sampleHost("h1")));
    // Revoking an id that has no record gives the file a revoked entry without touching the viewer
    // list compared below.
    run(store->removeViewer("gone", true));
    const auto entry = sampleEntry(10);
    run(store->appendLog(entry));

    // Octal permission bits: 0600 lets only the owner read and write the file, 0700 lets only the
    // owner list and enter the folder.
    EXPECT_EQ(test::modeOf(file), 0600u);
    EXPECT_EQ(test::modeOf(file.parent_path()), 0700u);
    EXPECT_EQ(readText(file).find('\n'), std::string::npos);

    auto again = reopen();
    EXPECT_EQ(run(again->allViewers()), std::vector{viewer});
    EXPECT_EQ(run(again->allHosts()), std::vector{sampleHost("h1")});
    EXPECT_TRUE(run(again->isRevoked("gone")));
    EXPECT_EQ(run(again->recentLogs()), std::vector{entry});
    // The store accepts its own output: nothing was set aside as undecodable and nothing was
    // logged.
    EXPECT_FALSE(again->keptAsideFile());
    EXPECT_TRUE(logged.empty());
}

TEST_F(LocalPairedDeviceStoreTest, UpsertKeepsPositionOfKnownIdsAndPutsNewOnesFirst) {
    auto store = open(std::nullopt);
    run(store->upsertViewer(sampleViewer("a")));
    run(store->upsertViewer(sampleViewer("b")));
    // New ids go to the front, so a then b gives [b, a]. Writing a again replaces it where it
    // stands, giving [b, renamed a] and still two entries.
    run(store->upsertViewer(sampleViewer("a", "renamed")));
    const auto viewers = run(store->allViewers());
    ASSERT_EQ(viewers.size(), 2u);
    EXPECT_EQ(viewers[0].deviceId, "b");
    EXPECT_EQ(viewers[1].name, "renamed");

    run(store->upsertHost(sampleHost("x")));
    run(store->upsertHost(sampleHost("y")));
    run(store->upsertHost(sampleHost("x", "renamed")));
    const auto hosts = run(store->allHosts());
    EXPECT_EQ(hosts[0].deviceId, "y");
    EXPECT_EQ(hosts[1].name, "renamed");
    EXPECT_EQ(run(store->host("x"))->name, "renamed");
    // An unknown id is no error; the lookup gives an empty optional.
    EXPECT_FALSE(run(store->host("z")));
    EXPECT_FALSE(run(store->viewer("z")));
}

TEST_F(LocalPairedDeviceStoreTest, RevocationRules) {
    auto store = open(file);
    run(store->removeViewer("never-paired", true));  // revokes and writes even without a record
    EXPECT_TRUE(run(store->isRevoked("never-paired")));
    EXPECT_TRUE(fs::exists(file));

    run(store->upsertViewer(sampleViewer("v")));
    run(store->removeViewer("v", true));
    EXPECT_FALSE(run(store->viewer("v")));
    // The flag asks for a revocation. False leaves the revoked list as it is and does not clear
    // the id, and the record being gone already does no harm.
    run(store->removeViewer("v", false));  // an earlier revocation stays
    EXPECT_TRUE(run(store->isRevoked("v")));

    run(store->upsertHost(sampleHost("v")));  // hosts never touch revocations
    EXPECT_TRUE(run(store->isRevoked("v")));
    run(store->upsertViewer(sampleViewer("v")));  // pairing again un-revokes
    EXPECT_FALSE(run(store->isRevoked("v")));
    // A fresh store shows that lifting the revocation was saved, not just made in memory.
    EXPECT_FALSE(run(reopen()->isRevoked("v")));
}

TEST_F(LocalPairedDeviceStoreTest, AnEditUpdatesOnlyAViewerThatIsStillThere) {
    auto store = open(file);
    run(store->upsertViewer(sampleViewer("a")));
    run(store->upsertViewer(sampleViewer("v")));
    EXPECT_TRUE(run(store->updateViewer(sampleViewer("a", "renamed"))));
    EXPECT_EQ(run(reopen()->viewer("a"))->name, "renamed");
    // Adding a and then v gave [v, a]. Had the update moved a to the front, v would now be last.
    EXPECT_EQ(run(store->allViewers()).back().deviceId, "a");  // kept in its place

    run(store->removeViewer("v", true));
    // Unlike an upsert, an update never creates a record. Otherwise an edit saved late would bring
    // a removed viewer back and lift its revocation.
    EXPECT_FALSE(run(store->updateViewer(sampleViewer("v", "edited"))));
    EXPECT_FALSE(run(reopen()->viewer("v")));
    EXPECT_TRUE(run(reopen()->isRevoked("v")));
}

TEST_F(LocalPairedDeviceStoreTest, AnEditFromBeforeANewPairingKeepsTheNewKey) {
    auto store = open(file);
    // Carries the user's choices (name, access, confirmation) along with the key and pairing time
    // of the older sample record.
    const auto edited = [] {
        auto r = sampleViewer("v", "edited");  // opened in the editor before the new pairing
        r.access = AccessLevel::view;
        r.confirmEachTime = true;
        return r;
    }();
    auto repaired = sampleViewer("v", "iPhone");
    repaired.publicKeyX963.bytes = {0x04, 0x01, 0x02};
    // A later time than the sample's, so the checks below can tell which of the two pairings the
    // stored value came from.
    repaired.pairedAtMs += 5000;
    run(store->upsertViewer(repaired));
    // The new pairing is stored first and the stale edit comes second. The update must take the
    // three editable fields from the edit and leave the key and pairing time as stored, or the
    // viewer's new key would be lost.
    EXPECT_TRUE(run(store->updateViewer(edited)));
    const auto stored = run(reopen()->viewer("v"));
    // Stops the test here if the record is missing, as the lines below dereference the optional.
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->publicKeyX963, repaired.publicKeyX963);
    EXPECT_EQ(stored->pairedAtMs, repaired.pairedAtMs);
    EXPECT_EQ(stored->name, "edited");
    EXPECT_EQ(stored->access, AccessLevel::view);
    EXPECT_TRUE(stored->confirmEachTime);
}

TEST_F(LocalPairedDeviceStoreTest, DuplicateIdsFromAHandEditedFile) {
    fs::create_directories(file.parent_path());
    StorageBlob blob;
    blob.viewers = {sampleViewer("d", "first"), sampleViewer("o"), sampleViewer("d", "second")};
    blob.hosts = {sampleHost("d", "first"), sampleHost("d", "second")};
    // Written past the store on purpose: upserts replace a known id, so they could not produce
    // these duplicates.
    writeText(file, blob.encodedFile());

    auto store = open(file);
    EXPECT_EQ(run(store->viewer("d"))->name, "first");
    EXPECT_EQ(run(store->host("d"))->name, "first");
    // Lookup and upsert both take the first match, while removal takes every match. The viewers go
    // from [first, o, second] to [new, o, second], and removing d then leaves [o].
    run(store->upsertViewer(sampleViewer("d", "new")));
    auto viewers = run(store->allViewers());
    EXPECT_EQ(viewers[0].name, "new");
    EXPECT_EQ(viewers[2].name, "second");
    run(store->removeViewer("d", false));
    viewers = run(store->allViewers());
    ASSERT_EQ(viewers.size(), 1u);
    EXPECT_EQ(viewers[0].deviceId, "o");
    // Removing only the first match would let the second record surface as if the host were still
    // paired.
    run(store->removeHost("d"));
    EXPECT_TRUE(run(store->allHosts()).empty());
}

TEST_F(LocalPairedDeviceStoreTest, UpdateHostChangesOnlyTheNamedFieldsOfAStoredHost) {
    auto store = open(file);
    PairedHostRecord host;
    host.deviceId = "h1";
    host.name = "Desk";
    run(store->upsertHost(host));
    // The callback edits the record found under the given id, and the result tells whether there
    // was one. A changed deviceId is put back, so a callback cannot move a record to another id.
    EXPECT_TRUE(run(store->updateHost("h1", [](PairedHostRecord& r) {
        r.name = "Study";
        r.deviceId = "elsewhere";  // the identity stays
    })));
    // Nothing is stored for h2. The single entry found after reopening confirms that no record was
    // made for it.
    EXPECT_FALSE(run(store->updateHost("h2", [](PairedHostRecord& r) { r.name = "x"; })));
    auto reread = reopen();
    const auto hosts = run(reread->allHosts());
    ASSERT_EQ(hosts.size(), 1u);
    EXPECT_EQ(hosts[0].deviceId, "h1");
    EXPECT_EQ(hosts[0].name, "Study");
}

TEST_F(LocalPairedDeviceStoreTest, LogIsNewestFirstAndClampedToItsLimit) {
    // Limits below 10 are raised to 10, zero and negative ones included; from 10 upwards the asked
    // value is kept, so 11 stays 11.
    for (auto [asked, kept] : {std::pair{-3, 10}, {0, 10}, {5, 10}, {10, 10}, {11, 11}}) {
        EXPECT_EQ(open(std::nullopt, asked)->maxLogEntries(), kept) << asked;
    }
    auto store = open(file, 100);
    // One entry more than the limit of 100. The sample's number becomes its timestamp, so 101 is
    // at the front, 2 at the back, and entry 1 has been dropped.
    for (int i = 1; i <= 101; ++i) run(store->appendLog(sampleEntry(i)));
    const auto logs = run(reopen()->recentLogs());
    ASSERT_EQ(logs.size(), 100u);
    EXPECT_EQ(logs.front().timestampMs, 101);
    EXPECT_EQ(logs.back().timestampMs, 2);  // the oldest was dropped
}

TEST_F(LocalPairedDeviceStoreTest, MemoryOnlyStoreNeverTouchesTheDisk) {
    auto store = open(std::nullopt);
    run(store->upsertViewer(sampleViewer("v")));
    run(store->appendLog(sampleEntry(1)));
    EXPECT_EQ(run(store->allViewers()).size(), 1u);
    // The folder is checked rather than the file, so a store that merely prepared its directory
    // would fail as well.
    EXPECT_FALSE(fs::exists(home.data() / "Vantorix"));
}

TEST_F(LocalPairedDeviceStoreTest, AStoreThatNeverChangesNeverWrites) {
    auto store = open(file);
    EXPECT_TRUE(run(store->allViewers()).empty());
    // Opening and reading leave no trace on disk; the folder appears with the first save.
    EXPECT_FALSE(fs::exists(file.parent_path()));
}

TEST_F(LocalPairedDeviceStoreTest, UndecodableFileIsKeptAsideAndReportedBeforeAnySave) {
    fs::create_directories(file.parent_path());
    // This is well-formed JSON, so the store refuses it for what it holds and not for its syntax.
    const std::string original =
        R"({"viewers":[{"deviceId":"v","name":"n","platform":"ios","publicKeyX963":"AAE=",)"
        R"("access":"admin","confirmEachTime":true,"pairedAtMs":7}],"hosts":[],"revokedIds":["r"],"logs":[]})";
    writeText(file, original);
    // An earlier kept-aside file of the same second is not replaced.
    const fs::path earlier = file.string() + ".corrupt-20261226-120000";
    writeText(earlier, "older");

    auto store = open(file);
    // The file is dealt with while the store is being constructed, before any operation has run,
    // so no save can overwrite it first.
    ASSERT_TRUE(store->keptAsideFile());
    const auto& kept = *store->keptAsideFile();
    // The name is the store's file name, then .corrupt- with the clock's time in UTC. That name is
    // taken by the earlier file, so -2 is appended.
    EXPECT_EQ(kept.keptAt, fs::path(file.string() + ".corrupt-20261226-120000-2"));
    EXPECT_EQ(readText(kept.keptAt), original);
    EXPECT_EQ(readText(earlier), "older");
    EXPECT_NE(kept.reason.find("dataCorrupted"), std::string::npos);
    // The file was moved away, not copied, which leaves the name free for the next save.
    EXPECT_FALSE(fs::exists(file));
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find(kept.keptAt.string()), std::string::npos);
    EXPECT_TRUE(run(store->allViewers()).empty());

    // The first save after the failure writes a new file under the usual name and leaves the kept
    // text as it was.
    run(store->upsertViewer(sampleViewer("new")));
    EXPECT_EQ(readText(kept.keptAt), original);
    EXPECT_EQ(run(reopen()->allViewers()).size(), 1u);
}

TEST_F(LocalPairedDeviceStoreTest, UnreadableFileIsAnErrorAndStaysUntouched) {
    // A file that cannot be read at all is handled differently from one that cannot be decoded:
    // the constructor throws and nothing is moved aside.
    fs::create_directories(file);  // something that is not a regular file at the name
    const auto error = testing::thrownError<LocalPairedDeviceStoreError>([&] { open(file); });
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->is<pairedstore::CannotRead>()) << error->what();
    EXPECT_TRUE(fs::is_directory(file));

    const fs::path link = file.parent_path() / "linked.json";
    writeText(file.parent_path() / "target.json", "{}");
    // The target is an ordinary readable file, so the refusal is about the link itself.
    fs::create_symlink(file.parent_path() / "target.json", link);
    EXPECT_EQ(testing::thrownCase<LocalPairedDeviceStoreError>([&] { open(link); }), "cannotRead");
}

TEST_F(LocalPairedDeviceStoreTest, FailedSaveIsReportedAndTheChangeStaysInMemory) {
    auto store = open(file);
    // This save succeeds and creates the folder, so the later failure comes from the blocker
    // alone.
    run(store->upsertViewer(sampleViewer("v")));
    // A folder where the temporary file must go makes every write fail, even for root.
    const fs::path blocker = file.parent_path() / ".host-store.json.tmp";
    fs::create_directories(blocker);

    const auto error = testing::thrownError<LocalPairedDeviceStoreError>(
        [&] { run(store->removeViewer("v", true)); });
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->is<pairedstore::SaveFailed>()) << error->what();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("save failed"), std::string::npos);
    EXPECT_TRUE(run(store->isRevoked("v")));      // still in force in this process
    EXPECT_FALSE(run(reopen()->isRevoked("v")));  // the caller was told the file lags

    fs::remove(blocker);
    // A save writes the whole state and not just the latest change, so the revocation that failed
    // to save goes out together with this log entry.
    run(store->appendLog(sampleEntry(1)));  // the next save catches up
    EXPECT_TRUE(run(reopen()->isRevoked("v")));
}

TEST_F(LocalPairedDeviceStoreTest, OperationsRunOnTheStoreExecutor) {
    auto store = open(std::nullopt);
    Executor* ranOn = nullptr;
    // The coroutine takes its inputs as parameters, which are copied into its frame. Captures of a
    // lambda would stay in the lambda object and could be gone when the coroutine resumes.
    struct Probe {
        static Task<> check(std::shared_ptr<LocalPairedDeviceStore> store, Executor** ranOn) {
            co_await store->upsertViewer(sampleViewer("v"));
            *ranOn = Executor::current();
        }
    };
    ManualExecutor caller;
    spawn(caller, Probe::check(store, &ranOn));
    // Runs the probe up to its co_await, which leaves one job on the store's executor. Running
    // that job does the upsert and queues the probe's continuation on the caller, so ranOn is set
    // only by the second caller.runReady().
    caller.runReady();
    EXPECT_EQ(executor->pendingJobs(), 1u);  // the operation hopped onto the store
    executor->runReady();
    EXPECT_EQ(ranOn, nullptr);  // the caller resumes on its own executor, not yet run
    caller.runReady();
    EXPECT_EQ(ranOn, &caller);
    EXPECT_EQ(run(store->allViewers()).size(), 1u);
}

TEST_F(LocalPairedDeviceStoreTest, DefaultLocationIsInTheApplicationDataFolder) {
    EXPECT_EQ(LocalPairedDeviceStore::defaultURL("host"),
              home.data() / "Vantorix" / "host" / "paired-devices.json");
    ::unsetenv("XDG_DATA_HOME");
    // Without XDG_DATA_HOME the path falls back to .local/share under the home folder, the default
    // of the XDG base directory rules.
    EXPECT_EQ(
        LocalPairedDeviceStore::defaultURL("viewer"),
        home.root() / "home" / ".local" / "share" / "Vantorix" / "viewer" / "paired-devices.json");
}

}  // namespace
}  // namespace kx
