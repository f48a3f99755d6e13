/*
 * Checks how ViewerHostList keeps the paired-device store and the viewer state in step on reload,
 * presence, rename, removal and subscription. Presence messages are only queued by
 * queueSignalingMessage(), so a test queues them, turns the executor and then compares the stored
 * record with the state. Most tests use one executor for everything; the order tests use
 * SplitStore, where the store has a second executor and its steps can fall between those of the
 * main one.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Vantorix_Host/tests/TestFolder.hpp"
#include "Vantorix_Viewer/core/tests/ViewerFakes.hpp"

namespace kx {
namespace {

using test::hostRecord;

// With the default, the message carries no permissions at all, which differs from carrying
// permissions that are denied.
WSEnvelope presence(std::string hostId, PresenceStateStatus status,
                    std::optional<PresencePermissions> permissions = std::nullopt) {
    return WSEnvelope{KXProtocolInfo::protocolVersion, "e", std::nullopt, 0,
                      PresenceStateBody{std::move(hostId), status, permissions, std::nullopt}};
}

// Ends as soon as it has noted the id, so a "running" watch in the table test means a task handle
// that was not cancelled, not one still at work.
Task<> recordWatch(std::vector<std::string>* out, std::string id, CancelToken) {
    out->push_back(std::move(id));
    co_return;
}

class ViewerHostListTest : public ::testing::Test, public test::ViewerStateBase {
  protected:
    void SetUp() override {
        run(store->upsertHost(hostRecord("b", "Beta", 2000)));
        run(store->upsertHost(hostRecord("a", "Alpha", 1000)));
        // Has to come before the reload, which copies the set of saved passwords into the state.
        credentials->markSaved("a");
        run(hosts->reloadHosts());
    }
    bool runToValue(Task<bool> task) {
        bool value = true;
        run([](Task<bool> t, bool* out) -> Task<> { *out = co_await std::move(t); }(std::move(task),
                                                                                    &value));
        return value;
    }
    std::optional<PairedHostRecord> stored(const std::string& id) {
        std::optional<PairedHostRecord> found;
        run([](std::shared_ptr<LocalPairedDeviceStore> s, std::string id,
               std::optional<PairedHostRecord>* out) -> Task<> {
            *out = co_await s->host(id);
        }(store, id, &found));
        return found;
    }
    void showSessionWith(const std::string& id) {
        // The active host is a copy of the stored record as it is now; for an id that is not
        // stored it is none.
        state.setIsShowingSession(true);
        state.setActiveHost(stored(id));
    }
};

TEST_F(ViewerHostListTest, ReloadReadsHostsSavedPasswordsAndSelectsTheFirstShown) {
    ASSERT_EQ(state.pairedHosts().size(), 2u);
    EXPECT_EQ(state.savedUnlockHostIds(), (std::set<std::string>{"a"}));
    // "b" was paired at 2000 and "a" at 1000, so "b" is selected although "a" comes first in
    // pairedHosts().
    EXPECT_EQ(state.selectedHostId(), "b");  // the most recently paired
}

TEST_F(ViewerHostListTest, PresenceChangesOnlyStatusAndGivenPermissions) {
    const PresencePermissions granted{true, true, AudioDriverStatus::installed};
    hosts->queueSignalingMessage(presence("a", PresenceStateStatus::paused, granted));
    executor.runReady();
    // The second message gives no permissions, so those of the first must survive while the status
    // goes from paused to online.
    hosts->queueSignalingMessage(presence("a", PresenceStateStatus::online));
    executor.runReady();
    const auto a = stored("a");
    EXPECT_EQ(a->lastKnownStatus, PresenceStateStatus::online);
    EXPECT_EQ(a->lastKnownPermissions, granted);
    EXPECT_EQ(a->name, "Alpha");
    EXPECT_EQ(state.pairedHosts()[0].lastKnownStatus, PresenceStateStatus::online);
    // An unpaired host is not added.
    hosts->queueSignalingMessage(presence("x", PresenceStateStatus::online));
    executor.runReady();
    EXPECT_EQ(stored("x"), std::nullopt);
}

TEST_F(ViewerHostListTest, PresenceIsAppliedInArrivalOrder) {
    // All three are queued before the executor turns, so the last one has to win.
    for (auto status :
         {PresenceStateStatus::offline, PresenceStateStatus::paused, PresenceStateStatus::online})
        hosts->queueSignalingMessage(presence("a", status));
    executor.runReady();
    EXPECT_EQ(stored("a")->lastKnownStatus, PresenceStateStatus::online);
}

// The store on an executor of its own, as in the program: its steps interleave with the main
// thread's, and a record read before another change must never be written back after it.
struct SplitStore {
    SplitStore() {
        hosts->setStore(store);
        spawn(main, store->upsertHost(hostRecord("a", "Alpha", 1)));
        drain();
    }
    void drain() {
        // `+` evaluates both sides, so each round turns both executors; `||` would skip the second
        // whenever the first had work. The loop ends after a round in which neither ran anything.
        while (main.runReady() + storeExecutor->runReady() > 0) {
        }
    }
    std::optional<PairedHostRecord> stored(const std::string& id) {
        std::optional<PairedHostRecord> found;
        // The store, id and result pointer are passed as parameters because they are copied into
        // the coroutine's frame. Captures would live in the lambda object, which is gone by the
        // time drain() resumes the task.
        spawn(main,
              [](std::shared_ptr<LocalPairedDeviceStore> s, std::string id,
                 std::optional<PairedHostRecord>* out) -> Task<> {
                  *out = co_await s->host(id);
              }(store, id, &found));
        drain();
        return found;
    }
    // Starts the presence state, lets its store step queue, then starts `other` behind it.
    void presenceThen(PresenceStateStatus status, Task<> other) {
        hosts->queueSignalingMessage(presence("a", status));
        // Only the main executor is turned until both tasks have started. Turning the store's as
        // well would finish the presence update first, and the two would no longer overlap.
        main.runReady();
        spawn(main, std::move(other));
        main.runReady();
        drain();
    }

    ManualExecutor main;
    std::shared_ptr<ManualExecutor> storeExecutor = std::make_shared<ManualExecutor>();
    InMemorySettingsStore settings;
    ViewerAppState state{settings, "wss://default.test/v1/ws"};
    std::shared_ptr<LocalPairedDeviceStore> store =
        std::make_shared<LocalPairedDeviceStore>(storeExecutor, std::nullopt, 100);
    std::shared_ptr<ViewerHostList> hosts = std::make_shared<ViewerHostList>(
        state, main, std::make_shared<InMemoryViewerCredentialStore>());
};

TEST(ViewerHostListOrder, PresenceAroundARemovalLeavesTheHostRemoved) {
    SplitStore split;
    // The presence update's remaining steps run around the removal, and none of them may put "a"
    // back in the store or the list.
    split.presenceThen(PresenceStateStatus::online,
                       split.hosts->removeHost(hostRecord("a", "Alpha", 1)));
    EXPECT_TRUE(split.state.pairedHosts().empty());
    EXPECT_EQ(split.stored("a"), std::nullopt);
}

TEST(ViewerHostListOrder, PresenceAndRenameDoNotUndoEachOther) {
    SplitStore split;
    // Read before the presence message, so this copy lacks the offline status. A rename that wrote
    // the whole copy back would lose it; only the name may change.
    const auto old = *split.stored("a");
    split.presenceThen(PresenceStateStatus::offline, split.hosts->renameHost(old, "  Study  "));
    auto a = split.stored("a");
    EXPECT_EQ(a->name, "Study");
    EXPECT_EQ(a->lastKnownStatus, PresenceStateStatus::offline);
    // Only whitespace: nothing is left after trimming, so the name stays "Study".
    spawn(split.main, split.hosts->renameHost(old, " \n "));
    split.drain();
    EXPECT_EQ(split.stored("a")->name, "Study");
    EXPECT_EQ(split.stored("a")->lastKnownStatus, PresenceStateStatus::offline);
}

TEST_F(ViewerHostListTest, PresenceOfTheShownHostStartsAndStopsTheOfflineWatch) {
    std::vector<std::string> watched;
    // The lambda is not a coroutine itself; it moves the id and token into recordWatch()'s own
    // frame.
    hosts->setOfflineWatch([out = &watched](std::string id, CancelToken token) {
        return recordWatch(out, std::move(id), std::move(token));
    });
    struct Case {
        const char* what;
        std::function<void()> arrange;
        PresenceStateStatus status;
        bool watchRunning;
        std::size_t started;
    };
    // The first three rows depend on their order: offline starts a watch, paused leaves that same
    // one running with no new start, and online ends it. The later rows begin with no watch
    // running and must not start one.
    const Case cases[] = {
        {"offline while shown", [] {}, PresenceStateStatus::offline, true, 1},
        {"paused keeps it", [] {}, PresenceStateStatus::paused, true, 0},
        {"online ends it", [] {}, PresenceStateStatus::online, false, 0},
        {"reconnecting", [&] { state.setIsAutoReconnecting(true); }, PresenceStateStatus::offline,
         false, 0},
        {"manual connect", [&] { state.setIsManualConnectStarting(true); },
         PresenceStateStatus::offline, false, 0},
        {"busy", [&] { state.setIsHostBusyConflict(true); }, PresenceStateStatus::offline, false,
         0},
        {"taken over", [&] { state.setTakenOverByPeerName("Phone"); }, PresenceStateStatus::offline,
         false, 0},
        {"another host", [&] { showSessionWith("b"); }, PresenceStateStatus::offline, false, 0},
        {"no session shown", [&] { state.setIsShowingSession(false); },
         PresenceStateStatus::offline, false, 0},
    };
    for (const auto& c : cases) {
        // Sets the conditions back for each row but leaves the watch task alone, as it has to
        // carry over between the first rows.
        showSessionWith("a");
        state.setIsAutoReconnecting(false);
        state.setIsManualConnectStarting(false);
        state.setIsHostBusyConflict(false);
        state.setTakenOverByPeerName(std::nullopt);
        c.arrange();
        // Makes `started` count the watches of this row only.
        watched.clear();
        hosts->queueSignalingMessage(presence("a", c.status));
        executor.runReady();
        // The status is stored in every row, whether or not a watch starts.
        EXPECT_EQ(stored("a")->lastKnownStatus, c.status) << c.what;
        // The state may still hold a task that was cancelled, so having one is not enough to call
        // it running.
        EXPECT_EQ(state.midSessionOfflineWatchTask.has_value() &&
                      !state.midSessionOfflineWatchTask->isCancelled(),
                  c.watchRunning)
            << c.what;
        EXPECT_EQ(watched.size(), c.started) << c.what;
    }
}

TEST_F(ViewerHostListTest, RemoveTellsTheServerDropsPasswordAndMovesTheSelection) {
    auto connection =
        std::make_shared<test::FakeViewerConnection>(log, "one", [this] { return timers.nowMs(); });
    state.setTransport(connection);
    run(hosts->removeHost(*stored("b")));
    ASSERT_EQ(connection->sent.size(), 1u);
    EXPECT_EQ(connection->sent[0].get<WSMessageBody::Case::linkRemove>()->peerId, "b");
    // "b" was selected after SetUp, so removing it moves the selection to the host that is left;
    // removing that one as well leaves none.
    EXPECT_EQ(state.selectedHostId(), "a");
    run(hosts->removeHost(*stored("a")));  // keeps going without an answer from the server
    EXPECT_FALSE(credentials->hasPassword("a"));
    EXPECT_TRUE(state.savedUnlockHostIds().empty());
    EXPECT_TRUE(state.pairedHosts().empty());
    EXPECT_EQ(state.selectedHostId(), std::nullopt);
    EXPECT_EQ(state.storeError(), std::nullopt);
}

TEST_F(ViewerHostListTest, SubscribeAsksForEveryStoredHost) {
    auto connection =
        std::make_shared<test::FakeViewerConnection>(log, "one", [this] { return timers.nowMs(); });
    run(hosts->subscribePresence());  // no transport: nothing
    state.setTransport(connection);
    run(hosts->subscribePresence());
    // A single message in total: the call without a transport sent nothing and was not made up for
    // later, and the second call names both hosts at once.
    ASSERT_EQ(connection->sent.size(), 1u);
    EXPECT_EQ(connection->sent[0].get<WSMessageBody::Case::presenceSubscribe>()->hostIds,
              (std::vector<std::string>{"a", "b"}));
}

TEST(ViewerHostListStore, UpdateOfARemovedHostChangesNothing) {
    test::ViewerStateBase base;
    base.run(base.store->upsertHost(hostRecord("a", "Alpha", 1)));
    base.run(base.store->removeHost("a"));
    // Starts as true, so the false expected below can only come from updateHost().
    bool applied = true;
    base.run([](std::shared_ptr<LocalPairedDeviceStore> s, bool* out) -> Task<> {
        *out = co_await s->updateHost("a", [](PairedHostRecord& r) { r.name = "back"; });
    }(base.store, &applied));
    EXPECT_FALSE(applied);
    base.run(base.hosts->reloadHosts());
    EXPECT_TRUE(base.state.pairedHosts().empty());
}

TEST(ViewerHostListStore, AFailedRemovalShowsTheStoreError) {
    test::ViewerStateBase base;
    TestFolder temporary;
    const auto folder = temporary.path() / "viewer";
    std::filesystem::create_directories(folder);
    auto store =
        std::make_shared<LocalPairedDeviceStore>(base.actors, folder / "viewer-store.json", 100);
    // Replaces the memory store that the base's constructor set; `base.store` still refers to that
    // one, so the test goes on with the local `store`.
    base.hosts->setStore(store);
    base.run(store->upsertHost(hostRecord("a", "Alpha", 1)));
    // The folder turns into a file: no save can succeed, for root too.
    std::filesystem::remove_all(folder);
    // The temporary stream is closed at the end of this statement, so the file is in place before
    // the removal tries to save.
    std::ofstream(folder) << "not a folder";
    base.run(base.hosts->removeHost(hostRecord("a", "Alpha", 1)));
    ASSERT_TRUE(base.state.storeError().has_value());
    EXPECT_NE(base.state.storeError()->find("saveFailed"), std::string::npos);
}

}  // namespace
}  // namespace kx
