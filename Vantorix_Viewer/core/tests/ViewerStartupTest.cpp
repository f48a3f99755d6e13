/*
 * Runs the viewer's start-up logic and a whole ViewerCore on fakes, with manual timers and an
 * executor that moves when the test calls runReady. Work started by a call stays queued until the
 * test runs the executor or advances the timers, so the assertions follow those steps. The
 * identity tests share one keyring and one file between resolves to show what a later start finds.
 * The core tests build their parts from a fixture, create the core under a lock name that contains
 * the process id, and read results from its state and the fakes' log. Two tests fork, because the
 * instance lock has to hold between processes, and the network test waits in real time.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "Vantorix_Host/tests/TestFolder.hpp"
#include "Vantorix_Viewer/core/ViewerCore.hpp"
#include "Vantorix_Viewer/core/tests/ViewerFakes.hpp"
#include "crypto/InMemoryDeviceKeyStorage.hpp"
#include "crypto/KXCryptoError.hpp"
#include "net/tests/FakeNetworkInterfaceSource.hpp"
#include "platform/FakeNetworkChangeSource.hpp"
#include "platform/GenericPasswordStore.hpp"
#include "testsupport/NameSquatter.hpp"

namespace kx {
namespace {

using HostStartup::IdentitySource;

// A keyring that can be locked and unlocked; locked, it answers as a locked collection.
class LockableKeyring final : public DeviceKeyStorage {
  public:
    // Load, save and remove check the lock before they touch the records, so a locked keyring
    // fails with an error instead of answering that no record exists. That difference matters: an
    // empty answer would look like a first start and lead to a new identity.
    std::optional<StoredDeviceKeyRecord> load(std::string_view account) override {
        check();
        return records_.load(account);
    }
    void save(const StoredDeviceKeyRecord& record, std::string_view account) override {
        check();
        records_.save(record, account);
    }
    void remove(std::string_view account) override {
        check();
        records_.remove(account);
    }
    // Tests flip this between or during resolves. The records stay in place while it is true, so
    // unlocking brings back the identity saved before.
    bool locked = false;

  private:
    void check() const {
        if (locked)
            throw KXCryptoError(cryptoerror::KeychainError{
                static_cast<std::int32_t>(SecretStoreStatus::collectionLocked)});
    }
    InMemoryDeviceKeyStorage records_;
};

// Makes one attempt over both stores. The stores come as pointers that are copied into the
// coroutine frame, so the objects they point to must live until the task ends.
Task<HostStartup::HostIdentity> attemptOn(LockableKeyring* keyring, DeviceKeyStorage* file) {
    co_return HostStartup::resolveIdentity(*keyring, *file, {}, ViewerStartup::keychainAccount);
}

// Keeps one set of stores and timers over several resolves, so calling resolve twice on the same
// object acts as two starts of the same viewer.
struct IdentityRun : test::ViewerStateBase {
    HostStartup::HostIdentity resolve(int retries = 3) {
        std::optional<HostStartup::HostIdentity> out;
        // The lambda captures nothing and takes its data as parameters. Captures of a coroutine
        // lambda live in the closure, which is a temporary here and gone after this statement,
        // while parameters are kept in the coroutine frame until it finishes.
        run([](IdentityRun* self, int retries,
               std::optional<HostStartup::HostIdentity>* result) -> Task<> {
            *result = co_await ViewerStartup::resolveIdentity(
                [self] { return attemptOn(&self->keyring, &self->file); }, &self->timers,
                CancelToken(), retries, 2000, [self] { ++self->waits; });
        }(this, retries, &out));
        // Far more than the default 3 retries at 2000 ms need (6000 ms), so the task has finished
        // and the result below is set before it is dereferenced.
        timers.advanceBy(60'000);
        return *out;
    }
    LockableKeyring keyring;
    InMemoryDeviceKeyStorage file;
    // Counts calls of the wait callback over all resolves made on this object.
    int waits = 0;
};

TEST(ViewerIdentity, NoRecordCreatesOnceAndTheNextStartReusesIt) {
    IdentityRun run;
    // The first resolve finds both stores empty, creates an identity and saves it in the keyring.
    // The second must load that record, which shows as an equal device id, and the file store must
    // stay empty as long as the keyring works.
    const auto first = run.resolve();
    EXPECT_EQ(first.source, IdentitySource::keychain);
    EXPECT_EQ(first.error, std::nullopt);
    EXPECT_EQ(run.resolve().identity.deviceId(), first.identity.deviceId());
    EXPECT_FALSE(run.file.load(ViewerStartup::keychainAccount));
}

TEST(ViewerIdentity, ALockedKeyringIsWaitedForAndNeverGetsANewIdentity) {
    IdentityRun saved;
    // The id is saved while the keyring is open, so the later steps have something that a new
    // identity would wrongly replace.
    const std::string id = saved.resolve().identity.deviceId();
    saved.keyring.locked = true;
    // The keyring stays locked through all retries, so resolve gives up with an identity that is
    // marked unsaved and carries the error.
    const auto stillLocked = saved.resolve();
    EXPECT_EQ(stillLocked.source, IdentitySource::unsaved);
    EXPECT_TRUE(stillLocked.error.has_value());
    // One call over both resolves: the open keyring caused none, and the locked one reported its
    // wait once, not once for each of its three retries.
    EXPECT_EQ(saved.waits, 1);
    EXPECT_FALSE(saved.file.load(ViewerStartup::keychainAccount));  // nothing new saved anywhere

    // Unlocked during the wait: the saved identity.
    saved.keyring.locked = true;
    // Calls the resolver directly, because the fixture's resolve advances the time to the end in
    // one step and leaves no moment to unlock in between. Ten retries at 2000 ms leave room beyond
    // the 5000 ms used here.
    std::optional<HostStartup::HostIdentity> out;
    saved.run([](IdentityRun* self, std::optional<HostStartup::HostIdentity>* result) -> Task<> {
        *result = co_await ViewerStartup::resolveIdentity(
            [self] { return attemptOn(&self->keyring, &self->file); }, &self->timers, CancelToken(),
            10, 2000, {});
    }(&saved, &out));
    // At 3000 ms the retry at 2000 ms has already met the locked keyring. After the unlock,
    // another 2000 ms brings the time to 5000 ms, past the retry at 4000 ms, which loads the saved
    // record.
    saved.timers.advanceBy(3000);
    saved.keyring.locked = false;
    saved.timers.advanceBy(2000);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->identity.deviceId(), id);
    EXPECT_EQ(out->source, IdentitySource::keychain);
}

TEST(ViewerIdentity, NoFolderGivesAnUnsavedIdentityWithItsError) {
    IdentityRun run;
    std::optional<HostStartup::HostIdentity> out;
    // The empty first argument means there is no attempt to make. No time is advanced before the
    // result is read, so the resolver has to answer at once instead of going through its 3
    // retries.
    run.run([](ManualTimers* timers, std::optional<HostStartup::HostIdentity>* result) -> Task<> {
        *result = co_await ViewerStartup::resolveIdentity({}, timers, CancelToken(), 3, 2000, {});
    }(&run.timers, &out));
    EXPECT_EQ(out->source, IdentitySource::unsaved);
    EXPECT_EQ(out->error, ViewerStartup::noFolderError());
}

// A viewer core on fakes, started once.
struct CoreRun : test::ViewerStateBase {
    // The callbacks capture this object, so it must outlive any core made from the parts. The
    // tests declare the CoreRun before the core, which makes it the last to be destroyed.
    ViewerCoreParts parts(std::optional<std::filesystem::path> storeFile) {
        ViewerCoreParts p = coreParts();
        p.identityAttempt = [this] { return attemptOn(&keyring, &file); };
        p.storeFile = std::move(storeFile);
        // Keeps a shared reference to each connection the core asks for, so a test can count them
        // after start. The connection reads its clock from the manual timers and so follows the
        // test's time.
        p.connections = [this](const SignalingServerURL& url, const DeviceIdentity&,
                               std::shared_ptr<LocalPairedDeviceStore>, const std::string&) {
            auto c = std::make_shared<test::FakeViewerConnection>(
                log, url.host, [this] { return timers.nowMs(); });
            made.push_back(c);
            return c;
        };
        p.localHostInstalled = [] { return true; };
        return p;
    }
    LockableKeyring keyring;
    InMemoryDeviceKeyStorage file;
    std::vector<std::shared_ptr<test::FakeViewerConnection>> made;
};

// The process id keeps test runs that overlap from taking each other's lock, and the label
// separates the tests of one run. A forked child must use the name built by its parent, since
// calling this again in the child would give another id.
std::string lockName(const std::string& what) {
    return "com.vantorix.viewer.test." + what + "." + std::to_string(::getpid());
}

TEST(ViewerCoreStart, AnUnreadableStoreRunsFromMemoryAndLeavesTheFileAlone) {
    TestFolder folder;
    const auto storeFile = folder.path() / "viewer-store.json";
    // A directory at the path fails to read for root as well, which a file with its permissions
    // removed would not.
    std::filesystem::create_directory(storeFile);  // not a regular file: cannot be read
    CoreRun run;
    auto created = ViewerCore::create(run.parts(storeFile), lockName("store"));
    ASSERT_TRUE(created.core);
    // Start queues its work on the executor. The store error, the connection and the signaling
    // state are checked after runReady has carried it out.
    created.core->start();
    run.executor.runReady();
    auto& state = created.core->state();
    ASSERT_TRUE(state.storeError().has_value());
    EXPECT_NE(state.storeError()->find("cannotRead"), std::string::npos);
    EXPECT_TRUE(state.isLocalMacHostInstalled());
    ASSERT_EQ(run.made.size(), 1u);  // signaling starts once the identity is known
    EXPECT_TRUE(state.signalingConnected());
    // The replacement store has no file behind it, so later saves cannot reach the path that could
    // not be read. The two checks below confirm that the directory is still there and still empty.
    EXPECT_FALSE(created.core->hosts().store()->fileURL().has_value());
    EXPECT_TRUE(std::filesystem::is_directory(storeFile));
    EXPECT_TRUE(std::filesystem::is_empty(storeFile));
    // Stop is a task and is run to its end here, while the fakes it works with still exist.
    run.run(created.core->stop());
}

// The core keeps the picture's pan within what the zoomed picture allows, for the canvas and
// the input layer alike.
TEST(ViewerCoreStart, TheCoreKeepsThePanClamped) {
    CoreRun run;
    auto created = ViewerCore::create(run.parts(std::nullopt), lockName("pan"));
    ASSERT_TRUE(created.core);
    auto& s = created.core->state();
    s.setZoomScale(2);
    s.setPanX(1e6);
    // The stored pan must equal what the picture transform computes from the same state. The next
    // check is needed too, because the two would also agree if neither of them limited the value.
    EXPECT_DOUBLE_EQ(s.panX(), ViewerPictureTransform::of(s).panX);
    EXPECT_LT(s.panX(), 1e6);
    // Going back to zoom 1 must pull the pan to exactly 0 without another call to setPanX, so the
    // limit is applied again when the zoom changes.
    s.setZoomScale(1);
    EXPECT_EQ(s.panX(), 0);
    EXPECT_FALSE(created.core->localInput().canSendInput());
}

TEST(ViewerCoreStart, TheNetworkMonitorHandsOneChangeToTheControllerUntilStopped) {
    CoreRun run;
    auto source = std::make_shared<FakeNetworkChangeSource>();
    auto interfaces = std::make_shared<test::FakeNetworkInterfaceSource>();
    interfaces->address("eth0", "10.0.0.5").link("eth0", test::wiredLink());
    interfaces->routes["1.1.1.1"] = "10.0.0.5";
    ViewerCoreParts parts = run.parts(std::nullopt);
    parts.networkChanges = source;
    parts.networkInterfaces = interfaces;
    // The monitor settles in real time, so a short delay keeps the test quick. The later waits of
    // 50 ms are ten times as long.
    parts.networkMonitorOptions.settle = std::chrono::milliseconds(5);
    auto created = ViewerCore::create(std::move(parts), lockName("network"));
    ASSERT_TRUE(created.core);
    created.core->start();
    run.executor.runReady();
    ASSERT_TRUE(created.core->state().sessionController());  // the signaling connection's
    EXPECT_EQ(created.core->state().lastNetworkSignature(), "false|eth0|10.0.0.5");

    // Counts over the whole log, which is not cleared in this test. A total of 1 at the end
    // therefore also shows that start itself did not report a change.
    auto calls = [&] {
        return std::count_if(run.log->begin(), run.log->end(), [](const std::string& line) {
            return line.find("handleNetworkChanged") != std::string::npos;
        });
    };
    // Runs the main thread's jobs for a while, or until `done`.
    auto runFor = [&](std::chrono::milliseconds bound, const std::function<bool()>& done) {
        // Uses the real clock, because the monitor does not follow the manual timers. The executor
        // is run about once a millisecond, since the change reaches the controller through it, and
        // once more at the end for jobs that arrived during the last sleep.
        const auto until = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < until && !done()) {
            run.executor.runReady();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        run.executor.runReady();
    };
    // The table changes before the notification: the monitor reads it only after one.
    (*interfaces->entries)[0].address = "10.0.0.6";
    interfaces->routes["1.1.1.1"] = "10.0.0.6";
    source->post();
    // The 10 s are an upper bound for a slow machine and the wait ends at the first call. The 50
    // ms after it give a second, unwanted call time to show up.
    runFor(std::chrono::seconds(10), [&] { return calls() >= 1; });
    runFor(std::chrono::milliseconds(50), [] { return false; });
    EXPECT_EQ(calls(), 1);
    EXPECT_EQ(created.core->state().lastNetworkSignature(), "false|eth0|10.0.0.6");

    // After stop the same notification must have no effect, so the count stays at 1 through
    // another 50 ms.
    run.run(created.core->stop());
    source->post();
    runFor(std::chrono::milliseconds(50), [] { return false; });
    EXPECT_EQ(calls(), 1);
}

TEST(ViewerCoreStart, ASecondCoreInAnotherProcessFindsTheLockTaken) {
    CoreRun run;
    const std::string name = lockName("lock");
    auto first = ViewerCore::create(run.parts(std::nullopt), name);
    ASSERT_TRUE(first.core);
    // The child tries to create a core under the same name and reports through its exit code: 0 if
    // it was told the viewer is open elsewhere and got no core, 1 otherwise. It leaves with _exit,
    // so neither destructors nor exit handlers copied from the parent run in it.
    const pid_t child = ::fork();
    if (child == 0) {
        CoreRun other;
        auto second = ViewerCore::create(other.parts(std::nullopt), name);
        ::_exit(second.openElsewhere && !second.core ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The child has been waited for, so nothing it inherited through fork can still hold the name.
    // Dropping the first core must be enough for the next create to succeed.
    first.core.reset();
    EXPECT_TRUE(ViewerCore::create(run.parts(std::nullopt), name).core);  // freed with its holder
}

// Another user squatting on the lock's name: the viewer takes the lock in its private folder,
// and a later start finds it there.
TEST(ViewerCoreStart, ASquatterOnTheNameLeavesTheLockInThePrivateFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing uid needs root";
    const std::string name = lockName("squatted");
    testing::NameSquatter squatter(name);
    ASSERT_TRUE(squatter.holds());
    TestFolder folder;
    CoreRun run;
    EXPECT_FALSE(ViewerCore::create(run.parts(std::nullopt), name).core);  // no folder: gives way
    // Same taken name, but now with a folder to fall back on, so a core is created and its lock
    // reports the private socket.
    auto first = ViewerCore::create(run.parts(std::nullopt), name, folder.path());
    ASSERT_TRUE(first.core);
    EXPECT_TRUE(first.core->instanceLock().usesPrivateSocket());
    const pid_t child = ::fork();
    if (child == 0) {
        CoreRun other;
        // The child gets the same name and the same folder. It must find the lock in the folder
        // and not treat the squatted name as a free choice, or two viewers would run for one user.
        auto second = ViewerCore::create(other.parts(std::nullopt), name, folder.path());
        ::_exit(second.openElsewhere && !second.core ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(ViewerCoreStart, TwoSettingsStoresOnOneFileKeepBothWritersKeys) {
    TestFolder folder;
    const auto file = folder.path() / "settings.json";
    // Both stores are opened before anything is written, so neither has seen the other's keys when
    // it starts.
    FileSettingsStore host(file);
    FileSettingsStore viewer(file);
    host.setValue("host.serverURL", "wss://host.test/v1/ws");
    viewer.setValue("viewer.appLock", true);
    // This third write is the critical one: if the host store wrote back just what it knew itself,
    // the viewer.appLock key set in between would be lost.
    host.setValue("host.preventIdleSleep", false);
    // A fresh store reads what is in the file, not what the two writers hold in memory.
    FileSettingsStore reread(file);
    EXPECT_EQ(reread.string("host.serverURL"), "wss://host.test/v1/ws");
    EXPECT_EQ(reread.boolean("viewer.appLock"), true);
    EXPECT_EQ(reread.boolean("host.preventIdleSleep"), false);
}

}  // namespace
}  // namespace kx

namespace kx {
namespace {

// Counts how often the core passes a review request on. The test keeps its own shared reference,
// since the parts are moved into the core.
class CountingRequester final : public ReviewRequester {
  public:
    void requestReview() override { ++requests; }
    int requests = 0;
};

TEST(ViewerCoreReview, TheThirdSmoothSessionRaisesThePromptAndTheAnswerGoesToThePort) {
    test::ViewerStateBase base;
    auto parts = base.coreParts();
    auto requester = std::make_shared<CountingRequester>();
    parts.reviewRequester = requester;
    auto core = ViewerCore::create(std::move(parts),
                                   "com.vantorix.viewer.test.review." + std::to_string(::getpid()))
                    .core;
    // The same outcome is used three times, so the number of sessions is the one thing that
    // differs between the check without a prompt and the check with one.
    const ReviewSessionOutcome smooth{300, true, false, false, false, "1.0"};
    core->noteFinishedSession(smooth);
    core->noteFinishedSession(smooth);
    EXPECT_FALSE(core->state().pendingReviewPrompt());
    core->noteFinishedSession(smooth);
    EXPECT_TRUE(core->state().pendingReviewPrompt());
    // Answering takes the prompt away and calls the port exactly once. The three noted sessions
    // alone must not have called it.
    core->requestReview();
    EXPECT_FALSE(core->state().pendingReviewPrompt());
    EXPECT_EQ(requester->requests, 1);
}

// The core runs the mid-session offline watch that presence starts: a shown session whose host
// presence reports offline, and which shows no frames, is reconnected 2.5 s later.
TEST(ViewerCoreOfflineWatch, PresenceOfflineForTheShownHostReconnectsASilentSession) {
    test::ViewerStateBase base;
    auto core = ViewerCore::create(base.coreParts(),
                                   "com.vantorix.viewer.test.watch." + std::to_string(::getpid()))
                    .core;
    ASSERT_TRUE(core);
    // This core is not started, so the test hands it the store itself and saves the host record
    // that the presence message refers to.
    core->hosts().setStore(base.store);
    base.run(base.store->upsertHost(test::hostRecord("h", "Host", 1)));
    auto& state = core->state();
    state.setSessionController(std::make_shared<test::FakeViewerController>(base.log, "c"));
    state.setActiveHost(test::hostRecord("h", "Host", 1));
    state.setIsShowingSession(true);
    // Frames were shown earlier in this session and none arrive during the test, which makes it a
    // session that has gone silent.
    state.setHasRenderedAnyFrameInSession(true);
    // The message waits in the hosts' queue until the executor runs. Its host id "h" matches the
    // active host, which is what ties the presence report to the shown session.
    core->hosts().queueSignalingMessage(WSEnvelope{
        KXProtocolInfo::protocolVersion, "e", std::nullopt, 0,
        PresenceStateBody{"h", PresenceStateStatus::offline, std::nullopt, std::nullopt}});
    base.executor.runReady();
    ASSERT_TRUE(state.midSessionOfflineWatchTask);
    // Tests both sides of the limit: nothing may happen at 2499 ms, and the one further
    // millisecond that makes 2500 ms starts the reconnection.
    base.timers.advanceBy(2499);
    base.executor.runReady();
    EXPECT_FALSE(state.isAutoReconnecting());
    base.timers.advanceBy(1);
    base.executor.runReady();
    EXPECT_TRUE(state.isAutoReconnecting());
    EXPECT_EQ(state.sessionPhase().value, ViewerSessionPhase::Case::reconnecting);
    state.setIsShowingSession(false);  // the reconnection ends at its next check
    // Gives the reconnection enough manual time to reach that check and finish before the core and
    // the fakes are destroyed.
    base.timers.advanceBy(6000);
    base.executor.runReady();
}

}  // namespace
}  // namespace kx

namespace kx {
namespace {

// A test run's knobs: the relay choice reaches every connect, every event passes the tap as the
// controller emits it, and with automatic reconnection off a lost path stays ended.
TEST(ViewerCoreTesting, KnobsReachTheConnectTheTapAndTheReconnection) {
    // Both passes build everything anew. They can use the same lock name, because the core of the
    // first pass is destroyed at the end of the loop body and gives the name back.
    for (const bool reconnection : {true, false}) {
        SCOPED_TRACE(reconnection ? "reconnection on" : "reconnection off");
        test::ViewerStateBase base;
        auto parts = base.coreParts();
        // Declared before the core, because the tap writes to it by reference for as long as the
        // core can receive events.
        std::vector<std::string> tapped;
        parts.testing.relayPolicy = RelayUserPolicy::directOnly;
        parts.testing.preferRelayFirst = true;
        parts.testing.automaticReconnection = reconnection;
        parts.testing.eventTap = [&](const ViewerSessionEvent& event) {
            tapped.push_back(std::holds_alternative<viewerevent::Ended>(event) ? "ended" : "other");
        };
        auto core = ViewerCore::create(std::move(parts), "com.vantorix.viewer.test.knobs." +
                                                             std::to_string(::getpid()))
                        .core;
        ASSERT_TRUE(core);
        core->hosts().setStore(base.store);
        base.run(base.store->upsertHost(test::hostRecord("h", "Host", 1)));
        auto& state = core->state();
        auto controller = std::make_shared<test::FakeViewerController>(base.log, "c");
        state.setSessionController(controller);
        state.setSignalingConnected(true);
        base.executor.runReady();

        core->sessions().connect(test::hostRecord("h", "Host", 1), false);
        base.executor.runReady();
        // One connect must have reached the controller, carrying the policy and the relay
        // preference set above as a pair.
        ASSERT_EQ(controller->relayChoices.size(), 1u);
        EXPECT_EQ(controller->relayChoices[0], std::make_pair(RelayUserPolicy::directOnly, true));

        // A rendered frame makes the end that follows the loss of a running session and not a
        // connect that failed.
        controller->emit(viewerevent::FirstFrame{300});
        base.executor.runReady();
        ASSERT_TRUE(state.hasRenderedAnyFrameInSession());
        controller->emit(viewerevent::Ended{SessionEndReason::noPath});
        EXPECT_EQ(tapped, (std::vector<std::string>{"other", "ended"}));  // before the queue
        base.executor.runReady();
        // The same noPath end gives opposite results in the two passes, so the knob alone decides
        // whether a reconnection starts.
        EXPECT_EQ(state.isAutoReconnecting(), reconnection);
        state.setIsShowingSession(false);  // a running reconnection ends at its next check
        base.timers.advanceBy(60000);
        base.executor.runReady();
    }
}

}  // namespace
}  // namespace kx
