/*
 * Takes the host controller through whole sessions on a manual executor and manual timers, and
 * checks the viewer's payloads, the server's messages, the host events, the log lines and the
 * controller's state. A typical test makes a host, pairs a scripted viewer, connects it and takes
 * the accept, which gives the viewer the keys it needs for sealed messages. Then it feeds in
 * envelopes, path events or channel messages. Sends that are held back or made to fail stop the
 * controller in the middle of a step, so that another input can arrive there. Work is queued on
 * the executor, so results show after it has run, and delays end when a test moves the clock. Some
 * tests add real sockets and threads to check descriptors, order and teardown.
 */
#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

#include "KXSession/SessionControllers/KXHostSessionController.hpp"
#include "KXSession/tests/HostControllerFixture.hpp"
#include "testsupport/TestProcess.hpp"

namespace kx::test {
namespace {

// Gives the JSON text of a message as bytes, the form in which the channel tests hand messages to
// the controller or to the fake engine.
template <class M>
std::vector<std::uint8_t> wire(const M& message) {
    const std::string text = KXJSONCoding::makeEncoder().encode(message);
    return {text.begin(), text.end()};
}

// ------------------------------------------------------------------ state and config

TEST_F(HostControllerTest, ConfigClampsAndSanitisesDurations) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Row {
        // The first five values go into the config and the last five are what the host must hold
        // afterwards.
        double interval, retire, approval, watchdog;
        std::int64_t maxAge;
        double wantInterval, wantRetire, wantApproval, wantWatchdog;
        std::int64_t wantMaxAge;
    } rows[] = {
        {0.2, 0, 30, 18, 100, 1.0, 0.01, 30, 18, 500},
        {20, 2, 5, 1, 25000, 20, 2, 5, 1, 25000},
        {20, 2, 30, 18, 501, 20, 2, 30, 18, 501},
        {nan, nan, nan, -1, 500, 20, 2, 30, 18, 500},
        {1e9, -3, 1e12, inf, std::numeric_limits<std::int64_t>::max(), 86400, 2, 86400, 18,
         86'400'000},
    };
    for (const Row& row : rows) {
        // Values out of range are pulled to the nearest bound, while NaN, infinite and negative
        // durations fall back to the default. An interval of 0.2 becomes 1 and 1e9 becomes 86400,
        // but an infinite watchdog becomes 18 and not 86400. A retire delay of 0 becomes 0.01,
        // while -3 gives the default 2. The age is held between 500 ms and one day, 86400000 ms.
        KXHostSessionController::Config config;
        config.preprobeRefreshIntervalSeconds = row.interval;
        config.socketRetireDelaySeconds = row.retire;
        config.approvalTimeoutSeconds = row.approval;
        config.lostWatchdogSeconds = row.watchdog;
        config.preprobeMaxAgeMs = row.maxAge;
        makeHost(config);
        const auto& held = host_->config();
        EXPECT_EQ(held.preprobeRefreshIntervalSeconds, row.wantInterval);
        EXPECT_EQ(held.socketRetireDelaySeconds, row.wantRetire);
        EXPECT_EQ(held.approvalTimeoutSeconds, row.wantApproval);
        EXPECT_EQ(held.lostWatchdogSeconds, row.wantWatchdog);
        EXPECT_EQ(held.preprobeMaxAgeMs, row.wantMaxAge);
    }
}

TEST_F(HostControllerTest, StartsWithTheDefaultSituation) {
    makeHost();
    ASSERT_EQ(host_->displays().size(), 1u);
    EXPECT_EQ(host_->displays()[0], (DisplayInfo{"main", "Main Display", 1920, 1080, 2.0, true}));
    EXPECT_EQ(host_->activeDisplayId(), "main");
    EXPECT_TRUE(host_->permissions().screen && host_->permissions().input);
    EXPECT_EQ(host_->micDriverStatus(), AudioDriverStatus::missing);
    EXPECT_FALSE(host_->screenLocked());
    EXPECT_FALSE(host_->paused() || host_->activeSessionId() ||
                 host_->hasCachedPreprobeForTesting());
    // Two frames of two channels. Without a session the call returns false and leaves the buffer
    // as it was, so the caller has to supply its own silence.
    float buffer[4] = {7, 7, 7, 7};
    EXPECT_FALSE(host_->pullPlayoutInterleavedFloat32(buffer, 2, 2, 1.0f));
    EXPECT_EQ(buffer[0], 7);
}

TEST(HostSessionEventTest, PrintableFormRedactsThePassword) {
    // The printed form is compared as a whole, so it can hold neither the password nor a trace of
    // it such as its length.
    const std::string text = describe(hostevent::ScreenUnlockRequested{"hunter2"});
    EXPECT_EQ(text, "screenUnlockRequested(password: <redacted>)");
    EXPECT_EQ(describe(hostevent::Ended{SessionEndReason::viewerClosed}),
              "ended(reason: viewer_closed)");
}

// ------------------------------------------------------------------ connect requests

TEST_F(HostControllerTest, EveryRefusedRequestGetsExactlyOneVerifiedReject) {
    // arrange prepares the host, and request builds the message after that. The test then delivers
    // it and expects the one reason.
    struct Row {
        const char* what;
        std::function<void(HostControllerTest&)> arrange;
        std::function<ConnectRequestMessage(HostControllerTest&)> request;
        SessionEndReason reason;
    };
    // Shared by the rows in which the request itself is in order and the refusal comes from the
    // host's situation. Reusing the session id is possible because each row starts with a fresh
    // host.
    auto plain = [](HostControllerTest& t) { return t.alice_.request(sid(1), t.now()); };
    // The row without screen permission does not pair Alice and still expects permissionScreen, so
    // that check comes before the pairing check. A wrong host id, a bad signature, an old
    // timestamp and a malformed session id all give denied, so the answer does not tell them
    // apart.
    const std::vector<Row> rows = {
        {"paused",
         [](auto& t) {
             t.pair(t.alice_);
             runToEnd(*t.executor_, t.host_->setPaused(true));
         },
         plain, SessionEndReason::paused},
        {"no screen permission",
         [](auto& t) { runToEnd(*t.executor_, t.host_->updatePermissions(false, true)); }, plain,
         SessionEndReason::permissionScreen},
        {"revoked",
         [](auto& t) {
             t.pair(t.alice_);
             // The second argument marks the removal as a revocation. Without it the viewer would
             // merely be unpaired and get notPaired.
             runToEnd(*t.executor_, t.store_->removeViewer(t.alice_.id(), true));
         },
         plain, SessionEndReason::revoked},
        {"not paired", [](auto&) {}, plain, SessionEndReason::notPaired},
        {"other host id", [](auto& t) { t.pair(t.alice_); },
         [](auto& t) {
             auto r = t.alice_.request(sid(1), t.now());
             r.hostId = t.bob_.id();
             return r;
         },
         SessionEndReason::denied},
        {"bad signature", [](auto& t) { t.pair(t.alice_); },
         [](auto& t) {
             auto r = t.alice_.request(sid(1), t.now());
             // A well-formed signature over the same session and time, but made with Bob's key, so
             // the refusal comes from verification and not from parsing.
             r.sigR = t.bob_.request(sid(1), t.now()).sigR;
             return r;
         },
         SessionEndReason::denied},
        {"stale", [](auto& t) { t.pair(t.alice_); },
         [](auto& t) { return t.alice_.request(sid(1), t.now() - 120001); },
         SessionEndReason::denied},
        {"empty session id", [](auto& t) { t.pair(t.alice_); },
         [](auto& t) { return t.alice_.request("", t.now()); }, SessionEndReason::denied},
        {"long session id", [](auto& t) { t.pair(t.alice_); },
         [](auto& t) { return t.alice_.request(std::string(65, 'a'), t.now()); },
         SessionEndReason::denied},
        {"odd session id", [](auto& t) { t.pair(t.alice_); },
         [](auto& t) { return t.alice_.request("abc/../x y", t.now()); }, SessionEndReason::denied},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        freshHost();
        row.arrange(*this);
        deliver(alice_.id(), PeerPayload(row.request(*this)));
        // Compared with a list of one, so a second reject for the same request fails the test as
        // much as a missing one.
        EXPECT_EQ(alice_.verifiedRejects(*transport_), std::vector{row.reason});
        EXPECT_EQ(alice_.acceptCount(*transport_), 0u);
        EXPECT_FALSE(host_->activeSessionId());
    }
}

TEST_F(HostControllerTest, ReplaysBusyAndForeignSendersAreRefused) {
    makeHost();
    pair(alice_);
    pair(bob_);
    // A request carried by another sender than its viewer gets nothing at all.
    deliver(bob_.id(), PeerPayload(alice_.request(sid(9), now())));
    EXPECT_TRUE(transport_->payloadsTo(alice_.id()).empty());
    EXPECT_TRUE(transport_->payloadsTo(bob_.id()).empty());

    // Kept in a variable so that the identical message, signature included, can be delivered again
    // after the session.
    auto first = alice_.request(sid(1), now());
    deliver(alice_.id(), PeerPayload(first));
    ASSERT_EQ(host_->activeSessionId(), sid(1));
    connect(bob_, sid(2));
    const auto busy = bob_.rejects(*transport_);
    ASSERT_EQ(busy.size(), 1u);
    EXPECT_EQ(busy[0].reason, SessionEndReason::busy);
    EXPECT_EQ(busy[0].activePeerName, "Alice");

    // The session is ended first, so the refusal that follows cannot come from a slot in use. It
    // has to come from the session id having been seen before.
    runToEnd(*executor_, host_->stopSession(SessionEndReason::viewerClosed, false, std::nullopt));
    deliver(alice_.id(), PeerPayload(first));  // the same session id again
    EXPECT_EQ(alice_.verifiedRejects(*transport_), std::vector{SessionEndReason::denied});
}

TEST_F(HostControllerTest, AcceptFollowsInstallationAndCarriesMatchingKeys) {
    makeHost();
    pair(alice_, AccessLevel::control);
    std::size_t sentAtStart = 0;
    // This replaces the fixture's handler, so it has to record the events itself. It also notes
    // how many payloads Alice had been sent at the moment SessionStarted was told.
    host_->setEventHandler([&](const HostSessionEvent& e) {
        events_.push_back(e);
        if (std::holds_alternative<hostevent::SessionStarted>(e)) {
            // Installed and told before the viewer hears anything.
            EXPECT_TRUE(host_->activeSessionId());
            sentAtStart = transport_->payloadsTo(alice_.id()).size();
        }
    });
    connect(alice_, sid(1));
    // Zero payloads at that moment means that the accept goes out after the session is installed.
    // A viewer that answers at once therefore finds a session to answer to.
    EXPECT_EQ(sentAtStart, 0u);
    const SessionKeys keys = alice_.takeAccept(*transport_);
    ASSERT_NE(host_->activeSessionForTesting(), nullptr);
    // The viewer derives its keys from the accept by itself, so equality shows that both ends came
    // to the same result.
    EXPECT_EQ(keys, host_->activeSessionForTesting()->keys);
    EXPECT_EQ(alice_.grants(), (SessionGrants{AccessLevel::control, true, true, true}));
    const auto sealed = alice_.openSealed(*transport_);
    ASSERT_EQ(sealed.size(), 1u);
    // The host's description is the first sealed message of the session and carries number 1.
    EXPECT_EQ(sealed[0].first, 1u);
    ASSERT_NE(sealed[0].second.get<SealedMessage::Kind::netInfo>(), nullptr);
    EXPECT_EQ(sealed[0].second.get<SealedMessage::Kind::netInfo>()->lan.front().ip, "127.0.0.1");
    EXPECT_FALSE(host_->lastConnectUsedPreprobeForTesting());
    EXPECT_TRUE(
        systemLog_.contains("host net_info_ready iface=none lanCount=1 v6Count=0 nat=easy"));
    const auto logs = runToEnd(*executor_, store_->recentLogs());
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs.front().summary, "sessionStarted:control");
}

TEST_F(HostControllerTest, ViewWithoutInputPermissionAndCachedPreprobe) {
    makeHost();
    pair(alice_, AccessLevel::control);
    // Alice is paired for control, but without the input permission the host cannot offer it. The
    // grants fall to view, and clipboard, files and microphone go with it.
    runToEnd(*executor_, host_->updatePermissions(true, false));
    // Fills the cache before the request. The connect takes the probe out of it, which is why the
    // cache is empty afterwards, and the age is 0 because the clock has not moved.
    runToEnd(*executor_, host_->refreshIdlePreprobeIfNeeded());
    ASSERT_TRUE(host_->hasCachedPreprobeForTesting());
    connect(alice_, sid(1));
    alice_.takeAccept(*transport_);
    EXPECT_EQ(alice_.grants(), (SessionGrants{AccessLevel::view, false, false, false}));
    EXPECT_TRUE(host_->lastConnectUsedPreprobeForTesting());
    EXPECT_FALSE(host_->hasCachedPreprobeForTesting());
    EXPECT_TRUE(systemLog_.contains("host preprobe_hit ageMs=0"));
}

TEST_F(HostControllerTest, AnOldPreprobeIsClosedAndAFreshProbeRuns) {
    makeHost();
    pair(alice_);
    runToEnd(*executor_, host_->refreshIdlePreprobeIfNeeded());
    // Age alone makes the probe unusable here: the log line shows that the network signature still
    // matched. The request is not refused for it but runs a probe of its own.
    timers_.advanceBy(25'001);
    connect(alice_, sid(1));
    EXPECT_TRUE(systemLog_.contains("host preprobe_expired ageMs=25001 sigMatch=true app="));
    EXPECT_FALSE(host_->lastConnectUsedPreprobeForTesting());
    EXPECT_EQ(host_->activeSessionId(), sid(1));
    EXPECT_FALSE(host_->takeCachedPreprobe());  // nothing left, nothing logged
}

TEST_F(HostControllerTest, EngineFailureClosesTheProbeAndSendsOneInternalReject) {
    makeHost();
    pair(alice_);
    runToEnd(*executor_, host_->refreshIdlePreprobeIfNeeded());
    // Counted while the cached probe holds its open socket. The failed setup has taken the probe
    // over and has to close it, so one descriptor fewer is expected at the end.
    const std::size_t fds = countEntries("/proc/self/fd");
    // The error is scripted for the next engine, so setup gets past the probe and fails at the
    // engine. The reservation has to be given back there, or later viewers would be told busy.
    engines_->failNextEngine(WebRTCEngineError(webrtc::FailedToCreatePeerConnection{}));
    connect(alice_, sid(1));
    EXPECT_EQ(alice_.verifiedRejects(*transport_), std::vector{SessionEndReason::internal});
    EXPECT_FALSE(host_->activeSessionId() || host_->hasSetupReservationForTesting());
    EXPECT_EQ(countEntries("/proc/self/fd"), fds - 1);  // the cached socket went
}

// ------------------------------------------------------------------ approval

TEST_F(HostControllerTest, ApprovalTimesOutAndALateAnswerChangesNothing) {
    makeHost();
    pair(alice_, AccessLevel::control, true);
    connect(alice_, sid(1));
    ASSERT_EQ(eventsOf<hostevent::ApprovalRequested>().size(), 1u);
    EXPECT_EQ(eventsOf<hostevent::ApprovalRequested>()[0].effectiveAccess, AccessLevel::control);
    // The approval timeout is 30 seconds: at 29999 ms nothing has been sent, and one millisecond
    // later the viewer gets its timeout.
    timers_.advanceBy(29'999);
    EXPECT_TRUE(alice_.rejects(*transport_).empty());
    timers_.advanceBy(1);
    EXPECT_EQ(alice_.verifiedRejects(*transport_), std::vector{SessionEndReason::timeout});
    // The request is gone by now, so the yes finds nothing to approve and starts no session.
    host_->respondToApproval(sid(1), true);
    executor_->runReady();
    EXPECT_FALSE(host_->activeSessionId());
    EXPECT_EQ(alice_.acceptCount(*transport_), 0u);
}

TEST_F(HostControllerTest, ApprovalAnswersAndWhatHappensDuringTheWait) {
    struct Row {
        const char* what;
        // Runs while the owner is being asked. The rows that end in a yes after some change show
        // that the situation is checked again after the answer, since the checks made before the
        // question may be out of date.
        std::function<void(HostControllerTest&)> during;
        std::optional<SessionEndReason> reject;  // none: accepted
    } rows[] = {
        {"yes", [](auto& t) { t.host_->respondToApproval(sid(1), true); }, std::nullopt},
        {"no", [](auto& t) { t.host_->respondToApproval(sid(1), false); },
         SessionEndReason::denied},
        {"cancel", [](auto& t) { t.cancel(t.alice_, sid(1)); }, SessionEndReason::denied},
        {"revoked", [](auto& t) { runToEnd(*t.executor_, t.host_->revokeViewer(t.alice_.id())); },
         SessionEndReason::revoked},
        {"paused then yes",
         [](auto& t) {
             runToEnd(*t.executor_, t.host_->setPaused(true));
             t.host_->respondToApproval(sid(1), true);
         },
         SessionEndReason::paused},
        {"screen lost then yes",
         [](auto& t) {
             runToEnd(*t.executor_, t.host_->updatePermissions(false, true));
             t.host_->respondToApproval(sid(1), true);
         },
         SessionEndReason::permissionScreen},
        {"unpaired then yes",
         [](auto& t) {
             // Removed without being revoked, so the second check finds an unknown viewer and
             // gives notPaired.
             runToEnd(*t.executor_, t.store_->removeViewer(t.alice_.id(), false));
             t.host_->respondToApproval(sid(1), true);
         },
         SessionEndReason::notPaired},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        freshHost();
        pair(alice_, AccessLevel::control, true);
        connect(alice_, sid(1));
        row.during(*this);
        // The answer or the cancel is queued work. It takes effect when the executor runs.
        executor_->runReady();
        if (row.reject) {
            EXPECT_EQ(alice_.verifiedRejects(*transport_), std::vector{*row.reject});
            EXPECT_FALSE(host_->activeSessionId());
        } else {
            EXPECT_TRUE(alice_.verifiedRejects(*transport_).empty());
            EXPECT_EQ(host_->activeSessionId(), sid(1));
        }
        // The accepted row leaves a session running, which has to end before the next row builds
        // its host. In the other rows there is nothing to stop.
        runToEnd(*executor_, host_->stopSession(SessionEndReason::hostQuit, false, std::nullopt));
    }
}

TEST_F(HostControllerTest, InputLostDuringApprovalLowersTheGrants) {
    makeHost();
    pair(alice_, AccessLevel::control, true);
    connect(alice_, sid(1));
    // Changed while the owner is deciding. The grants in the accept follow the permissions after
    // the answer and not the access shown in the question.
    runToEnd(*executor_, host_->updatePermissions(true, false));
    host_->respondToApproval(sid(1), true);
    executor_->runReady();
    alice_.takeAccept(*transport_);
    EXPECT_EQ(alice_.grants(), (SessionGrants{AccessLevel::view, false, false, false}));
}

TEST_F(HostControllerTest, TakeoverEndsTheRunningSessionOnlyAfterYes) {
    makeHost();
    pair(alice_);
    pair(bob_, AccessLevel::control, true);
    connect(alice_, sid(1));
    ASSERT_EQ(host_->activeSessionId(), sid(1));
    // The third argument asks for a takeover. Bob's own approval still comes first, and Alice's
    // session is not touched until it is given.
    connect(bob_, sid(2), true);
    EXPECT_EQ(host_->activeSessionId(), sid(1));  // still running while the owner decides
    host_->respondToApproval(sid(2), false);
    executor_->runReady();
    EXPECT_EQ(host_->activeSessionId(), sid(1));
    EXPECT_EQ(bob_.verifiedRejects(*transport_), std::vector{SessionEndReason::denied});

    // A new session id is needed, because the denied one has been seen and would be refused as a
    // replay.
    connect(bob_, sid(3), true);
    host_->respondToApproval(sid(3), true);
    executor_->runReady();
    EXPECT_EQ(host_->activeSessionId(), sid(3));
    EXPECT_EQ(eventsOf<hostevent::Ended>(),
              std::vector{hostevent::Ended{SessionEndReason::takenOver}});
    const auto logs = runToEnd(*executor_, store_->recentLogs());
    bool found = false;
    // The entry that names Bob shows who took over, so the log can tell a takeover from other
    // ends.
    for (const auto& entry : logs)
        found = found || entry.takeoverPeerName == std::optional<std::string>("Bob");
    EXPECT_TRUE(found);
}

TEST_F(HostControllerTest, PendingApprovalOfAnotherViewerIsBusyOrReplaced) {
    makeHost();
    pair(alice_, AccessLevel::control, true);
    pair(bob_, AccessLevel::control, true);
    connect(alice_, sid(1));
    connect(bob_, sid(2));
    EXPECT_EQ(bob_.verifiedRejects(*transport_), std::vector{SessionEndReason::busy});
    // While a request is still waiting for approval, the busy answer names nobody. Once a setup is
    // reserved or a session runs, it gives the viewer's name.
    EXPECT_FALSE(bob_.rejects(*transport_)[0].activePeerName);
    connect(alice_, sid(3));  // the same viewer again replaces its own wait
    EXPECT_EQ(alice_.verifiedRejects(*transport_), std::vector{SessionEndReason::denied});
    connect(bob_, sid(4), true);
    // The first denied belongs to Alice's request 1, replaced by her own request 3, and the second
    // to request 3, replaced by Bob's takeover. A replaced wait is thus answered and not left
    // open.
    EXPECT_EQ(alice_.verifiedRejects(*transport_),
              (std::vector{SessionEndReason::denied, SessionEndReason::denied}));
    host_->respondToApproval(sid(4), true);
    executor_->runReady();
    EXPECT_EQ(host_->activeSessionId(), sid(4));
}

// ------------------------------------------------------------------ setup reservation

TEST_F(HostControllerTest, ASetupInProgressIsReservedAndCancellable) {
    struct Row {
        const char* what;
        std::function<void(HostControllerTest&)> during;
        SessionEndReason aliceGets;
        bool bobBusy;
    } rows[] = {
        {"second viewer is busy", [](auto& t) { t.connect(t.bob_, sid(2)); },
         SessionEndReason::internal, true},
        {"cancel", [](auto& t) { t.cancel(t.alice_, sid(1)); }, SessionEndReason::denied, false},
        {"paused", [](auto& t) { runToEnd(*t.executor_, t.host_->setPaused(true)); },
         SessionEndReason::paused, false},
        {"screen lost",
         [](auto& t) { runToEnd(*t.executor_, t.host_->updatePermissions(false, true)); },
         SessionEndReason::permissionScreen, false},
        {"revoked", [](auto& t) { runToEnd(*t.executor_, t.host_->revokeViewer(t.alice_.id())); },
         SessionEndReason::revoked, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        freshHost();
        pair(alice_);
        pair(bob_);
        // Setup waits for an answer from the server, so holding it leaves the request reserved
        // with no session installed yet.
        transport_->holdAuth = true;
        connect(alice_, sid(1));
        ASSERT_TRUE(host_->hasSetupReservationForTesting());
        row.during(*this);
        // Lifted before the release, so that whatever setup sends next goes through and is not
        // held in its turn.
        transport_->holdAuth = false;
        transport_->releaseHeld();
        executor_->runReady();
        // In this row Alice's setup goes on undisturbed, so aliceGets is not looked at. The other
        // rows expect the setup to notice the change when it resumes and to stop with the matching
        // reason.
        if (row.bobBusy) {
            EXPECT_EQ(bob_.verifiedRejects(*transport_), std::vector{SessionEndReason::busy});
            EXPECT_EQ(bob_.rejects(*transport_)[0].activePeerName, "Alice");
            EXPECT_EQ(host_->activeSessionId(), sid(1));
            EXPECT_TRUE(alice_.verifiedRejects(*transport_).empty());
        } else {
            EXPECT_EQ(alice_.verifiedRejects(*transport_), std::vector{row.aliceGets});
            EXPECT_EQ(alice_.acceptCount(*transport_), 0u);
            EXPECT_FALSE(host_->activeSessionId());
        }
        runToEnd(*executor_, host_->stopSession(SessionEndReason::hostQuit, false, std::nullopt));
    }
}

TEST_F(HostControllerTest, TwoRequestsCloseTogetherNeverLeaveTwoSessions) {
    makeHost();
    pair(alice_);
    pair(bob_);
    transport_->holdAuth = true;
    connect(alice_, sid(1));
    connect(bob_, sid(2), true);  // takes over the reserved setup
    transport_->holdAuth = false;
    transport_->releaseHeld();
    executor_->runReady();
    EXPECT_EQ(host_->activeSessionId(), sid(2));
    EXPECT_EQ(alice_.verifiedRejects(*transport_), std::vector{SessionEndReason::takenOver});
    // One engine for two requests: the setup that lost its reservation stopped before it made one,
    // so there is nothing left of it to close.
    EXPECT_EQ(engines_->madeCount(), 1u);
}

// ------------------------------------------------------------------ setup and end order

TEST_F(HostControllerTest, EndedNeverComesBeforeSessionStarted) {
    makeHost();
    pair(alice_);
    // The accept stalls; the viewer cancels meanwhile.
    transport_->holdIf = [this](const WSMessageBody& m) {
        const auto* send = m.get<Case::peerSend>();
        return send && send->to == alice_.id() &&
               KXJSONCoding::fromJSONValue<PeerPayload>(send->payload).get<ConnectAcceptMessage>();
    };
    connect(alice_, sid(1));
    ASSERT_EQ(transport_->heldCount(), 1u);
    transport_->holdIf = nullptr;
    // The session is already installed and told, so this cancel ends a running session and does
    // not just drop a request. SessionStarted must still come first.
    cancel(alice_, sid(1));
    transport_->releaseHeld();
    executor_->runReady();
    const auto names = eventNames();
    ASSERT_FALSE(names.empty());
    // rfind with position 0 asks whether the text starts this way, since the printed event goes on
    // with its details.
    EXPECT_EQ(names.front().rfind("sessionStarted", 0), 0u);
    EXPECT_EQ(names.back(), "ended(reason: viewer_closed)");
    const auto logs = runToEnd(*executor_, store_->recentLogs());
    ASSERT_EQ(logs.size(), 2u);  // newest first
    EXPECT_EQ(logs[1].summary, "sessionStarted:control");
    EXPECT_EQ(logs[0].summary, "sessionEnded:viewer_closed");
    // No net.info for a session that is gone.
    std::size_t sealedCount = 0;
    // Adding the comparison counts the sealed payloads. When the held setup resumes it must notice
    // that its session has ended and leave out the description it would otherwise send.
    for (const auto& p : transport_->payloadsTo(alice_.id()))
        sealedCount += p.get<SealedEnvelope>() != nullptr;
    EXPECT_EQ(sealedCount, 1u);  // the session.end only
}

TEST_F(HostControllerTest, NewSessionStartsOnlyAfterThePreviousEndIsTold) {
    makeHost();
    pair(alice_);
    connect(alice_, sid(1));
    alice_.takeAccept(*transport_);
    // The old session's end report stalls while a new request arrives.
    transport_->holdIf = [](const WSMessageBody& m) {
        return m.get<Case::sessionEnded>() != nullptr;
    };
    // The stop stays suspended in its report to the server. Running keeps hold of it, so the test
    // can let other work run and later ask whether it is done.
    Running<void> stop(*executor_,
                       host_->stopSession(SessionEndReason::viewerClosed, false, std::nullopt));
    ASSERT_EQ(transport_->heldCount(), 1u);
    transport_->holdIf = nullptr;
    // Only the order of the old end and the new start matters from here on, so the first session's
    // own events are dropped.
    events_.clear();
    connect(alice_, sid(2));
    EXPECT_TRUE(eventsOf<hostevent::SessionStarted>().empty());
    // Neither session is active in between: the old one has left the slot, and the new one waits
    // until that end has been told. Otherwise the application could take the old end for the end
    // of the new session.
    EXPECT_FALSE(host_->activeSessionId().has_value());
    transport_->releaseHeld();
    executor_->runReady();
    EXPECT_TRUE(stop.done());
    const auto names = eventNames();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "ended(reason: viewer_closed)");
    EXPECT_EQ(names[1].rfind("sessionStarted", 0), 0u);
    const auto started = eventsOf<hostevent::SessionStarted>();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].sessionId, sid(2));
    EXPECT_EQ(host_->activeSessionId(), sid(2));
}

TEST_F(HostControllerTest, StopSessionRunsInItsOrder) {
    makeHost();
    pair(alice_);
    connect(alice_, sid(1));
    alice_.takeAccept(*transport_);
    alice_.openSealed(*transport_);
    auto engine = engines_->latest(DeviceRole::host);
    transport_->sent.clear();
    events_.clear();
    // Marks where the lines of the stop begin. The end line has to be the very first of them, so
    // it is there even if a later step stalls.
    const std::size_t linesBefore = systemLog_.lines().size();
    std::vector<std::string> trace;
    host_->setEventHandler([&](const HostSessionEvent& e) {
        trace.push_back("event " + describe(e));
        if (std::holds_alternative<hostevent::Ended>(e))
            trace.push_back(engine->isClosed() ? "engine closed" : "engine open");
    });
    // Used as a tap here: it notes each message and returns false, so nothing is held back. A send
    // after the engine has closed would carry an extra suffix and break the comparison below.
    transport_->holdIf = [&](const WSMessageBody& m) {
        trace.push_back(std::string("send ") + std::string(m.kindString()) +
                        (engine->isClosed() ? " after teardown" : ""));
        return false;
    };
    runToEnd(*executor_, host_->stopSession(SessionEndReason::viewerClosed, true, std::nullopt));
    const auto lines = systemLog_.lines();
    ASSERT_GT(lines.size(), linesBefore);
    EXPECT_NE(
        lines[linesBefore].find("host session_end reason=viewer_closed lastPath=unknown app="),
        std::string::npos);
    // Keys are released and the microphone is switched off first. Then the viewer and the server
    // are told while the engine is still open, and the application hears of the end when the
    // engine is closed. A handler for Ended can thus rely on the media having stopped.
    EXPECT_EQ(trace,
              (std::vector<std::string>{"event releaseAll", "event micStateChanged(false)",
                                        "send peer.send", "send session.ended",
                                        "event ended(reason: viewer_closed)", "engine closed"}));
    EXPECT_EQ(runToEnd(*executor_, store_->recentLogs()).front().summary,
              "sessionEnded:viewer_closed");
    const auto sealed = alice_.openSealed(*transport_);
    ASSERT_EQ(sealed.size(), 1u);
    EXPECT_EQ(sealed[0].second.get<SealedMessage::Kind::sessionEnd>()->reason,
              SessionEndReason::viewerClosed);
    EXPECT_EQ(transport_->sentOf<Case::sessionEnded>()[0],
              (SessionEndedBody{sid(1), "viewer_closed", std::nullopt, std::nullopt}));
}

TEST_F(HostControllerTest, AStopDecidedElsewhereEndsOnlyItsOwnSession) {
    makeHost();
    pair(alice_);
    connect(alice_, sid(1));
    // The stop names a session that is not running and must do nothing. This keeps a decision made
    // for an old session from ending the one that followed it.
    runToEnd(*executor_,
             host_->stopSessionIfCurrent(sid(7), SessionEndReason::noPath, false, std::nullopt));
    EXPECT_EQ(host_->activeSessionId(), sid(1));
    runToEnd(*executor_,
             host_->stopSessionIfCurrent(sid(1), SessionEndReason::noPath, false, std::nullopt));
    EXPECT_FALSE(host_->activeSessionId());
}

TEST_F(HostControllerTest, ASessionWithoutAPathEndsAfterTheNegotiationWatchdog) {
    makeHost();
    pair(alice_);
    pair(bob_);
    connect(alice_, sid(1));
    // The negotiation watchdog allows 60 seconds without a selected path, so the session lives at
    // 59999 ms and is gone one millisecond later.
    timers_.advanceBy(59'999);
    EXPECT_EQ(host_->activeSessionId(), sid(1));
    timers_.advanceBy(1);
    EXPECT_FALSE(host_->activeSessionId());
    EXPECT_EQ(eventsOf<hostevent::Ended>(),
              std::vector{hostevent::Ended{SessionEndReason::noPath}});

    connect(bob_, sid(2));
    // A selected path satisfies the watchdog. The clock below then runs for twice its time without
    // ending the session.
    runToEnd(*executor_,
             host_->handlePathEvent(sid(2), PathManagerEvent(PathManagerEvent::PathSelected{
                                                "lan-v4-0", PathKind::lan, IPFamily::ipv4, 3})));
    // It names the ended session and the kind relay, so if it were applied, lastPathKind would no
    // longer read lan.
    runToEnd(*executor_, host_->handlePathEvent(  // another session's event changes nothing
                             sid(1), PathManagerEvent(PathManagerEvent::PathSelected{
                                         "lan-v4-0", PathKind::relay, IPFamily::ipv4, 3})));
    timers_.advanceBy(120'000);
    EXPECT_EQ(host_->activeSessionId(), sid(2));
    EXPECT_EQ(host_->activeSessionForTesting()->lastPathKind, PathKind::lan);
}

TEST_F(HostControllerTest, SameViewerReplacesItsOwnSessionAtOnce) {
    makeHost();
    pair(alice_);
    connect(alice_, sid(1));
    // The same viewer needs no takeover request to replace its own session. The old one ends with
    // noPath.
    connect(alice_, sid(2));
    EXPECT_EQ(host_->activeSessionId(), sid(2));
    EXPECT_EQ(eventsOf<hostevent::Ended>(),
              std::vector{hostevent::Ended{SessionEndReason::noPath}});
}

TEST_F(HostControllerTest, ARequestThatTookTheSlotWhileTheOldSessionEndedIsNotReplaced) {
    makeHost();
    pair(alice_);
    pair(bob_);
    connect(alice_, sid(1));
    // Alice's new request ends her own session, whose end report stalls; Bob comes meanwhile.
    transport_->holdIf = [](const WSMessageBody& m) {
        return m.get<Case::sessionEnded>() != nullptr;
    };
    // This request first ends session 1 and stays suspended in the held end report, before it has
    // taken the slot for itself.
    connect(alice_, sid(2));
    ASSERT_EQ(transport_->heldCount(), 1u);
    transport_->holdIf = nullptr;
    connect(bob_, sid(3));
    // Bob holds the slot, but his session is installed only once Alice's end is told.
    EXPECT_FALSE(host_->activeSessionId().has_value());
    transport_->releaseHeld();
    executor_->runReady();
    ASSERT_EQ(host_->activeSessionId(), sid(3));
    auto bobEngine = engines_->latest(DeviceRole::host);
    EXPECT_FALSE(bobEngine->isClosed());
    // When Alice's request resumes it has to look at the slot again. Bob has it by then, so she is
    // told busy with his name and his session is not ended in her favour.
    const auto rejects = alice_.rejects(*transport_);
    ASSERT_EQ(rejects.size(), 1u);
    EXPECT_EQ(rejects[0].sessionId, sid(2));
    EXPECT_EQ(rejects[0].reason, SessionEndReason::busy);
    EXPECT_EQ(rejects[0].activePeerName, "Bob");
    EXPECT_EQ(eventsOf<hostevent::SessionStarted>().size(), 2u);
    // One engine for session 1 and one for Bob's. Alice's second request got no further than the
    // slot check.
    EXPECT_EQ(engines_->madeCount(), 2u);
}

// ------------------------------------------------------------------ deferred ends

TEST_F(HostControllerTest, EndsWhileOfflineAreAllReportedAfterReconnect) {
    makeHost();
    pair(alice_);
    // Sends work while the session is set up and fail while it ends, so each round leaves one end
    // that the server has not heard of.
    for (int n = 1; n <= 2; ++n) {
        connect(alice_, sid(n));
        transport_->failSends = true;
        // The first end therefore lies at kWallStart + 1000. The deferred report must carry that
        // time and not the time of the reconnect.
        timers_.advanceBy(1000);
        runToEnd(*executor_,
                 host_->stopSession(SessionEndReason::viewerClosed, false, std::nullopt));
        transport_->failSends = false;
    }
    ASSERT_EQ(host_->deferredSessionEndsForTesting().size(), 2u);
    // With a session running, the reconnect also sends a heartbeat for it beside the reports of
    // the earlier ends.
    connect(alice_, sid(3));
    runToEnd(*executor_, host_->handleSignalingReconnected());
    EXPECT_EQ(transport_->sentOf<Case::sessionHeartbeat>(),
              std::vector{SessionHeartbeatBody{sid(3)}});
    const auto deferred = transport_->sentOf<Case::sessionEnded>();
    ASSERT_EQ(deferred.size(), 2u);
    EXPECT_EQ(deferred[0], (SessionEndedBody{sid(1), "viewer_closed", kWallStart + 1000, true}));
    EXPECT_EQ(deferred[1].sessionId, sid(2));
    EXPECT_TRUE(host_->deferredSessionEndsForTesting().empty());
    EXPECT_TRUE(systemLog_.contains(
        "host session_ended_deferred_sent session=00000000 reason=viewer_closed"));
    EXPECT_TRUE(systemLog_.contains(
        "host session_heartbeat_sent session=00000000 reason=signaling_reconnected app="));
}

TEST_F(HostControllerTest, AnEndKeptDuringTheReconnectSendSurvives) {
    makeHost();
    pair(alice_);
    connect(alice_, sid(1));
    transport_->failSends = true;
    runToEnd(*executor_, host_->stopSession(SessionEndReason::viewerClosed, false, std::nullopt));
    transport_->failSends = false;
    connect(alice_, sid(2));
    // Holds just the deferred reports, so the reconnect stops in the middle of working through the
    // kept ends.
    transport_->holdIf = [](const WSMessageBody& m) {
        const auto* ended = m.get<Case::sessionEnded>();
        return ended && ended->deferredAfterDisconnect;
    };
    Running<void> reconnect(*executor_, host_->handleSignalingReconnected());
    ASSERT_EQ(transport_->heldCount(), 1u);
    // While the deferred report of the first end waits, a second session ends offline.
    transport_->failSends = true;
    // This end is added to the list while the reconnect is sending from it. If the list were
    // simply cleared after the sends, the second end would be lost.
    runToEnd(*executor_, host_->stopSession(SessionEndReason::hostQuit, false, std::nullopt));
    transport_->failSends = false;
    transport_->holdIf = nullptr;
    transport_->releaseHeld();
    executor_->runReady();
    EXPECT_TRUE(reconnect.done());
    std::vector<std::string> reported;
    for (const auto& body : transport_->sentOf<Case::sessionEnded>())
        if (body.deferredAfterDisconnect) reported.push_back(body.sessionId);
    // Both ends come out in the order in which they happened, in the same reconnect and without
    // duplicates.
    EXPECT_EQ(reported, (std::vector{sid(1), sid(2)}));
    EXPECT_TRUE(host_->deferredSessionEndsForTesting().empty());

    // A send that never completes gives up after the deadline and keeps the end.
    connect(alice_, sid(3));
    transport_->holdIf = [](const WSMessageBody& m) {
        return m.get<Case::sessionEnded>() != nullptr;
    };
    Running<void> stalled(*executor_,
                          host_->stopSession(SessionEndReason::hostQuit, false, std::nullopt));
    EXPECT_FALSE(stalled.done());
    // The report is given five seconds. Then the stop finishes without it, and the end is kept for
    // the next reconnect.
    timers_.advanceBy(5000);
    EXPECT_TRUE(stalled.done());
    ASSERT_EQ(host_->deferredSessionEndsForTesting().size(), 1u);
    EXPECT_EQ(host_->deferredSessionEndsForTesting()[0].sessionId, sid(3));
}

TEST_F(HostControllerTest, AtMostEightDeferredEndsOldestDropped) {
    makeHost();
    pair(alice_);
    transport_->holdIf = nullptr;
    for (int n = 1; n <= 10; ++n) {
        // Connecting needs working sends, so failure is switched on just for the end of each
        // session.
        transport_->failSends = false;
        connect(alice_, sid(n));
        transport_->failSends = true;
        runToEnd(*executor_,
                 host_->stopSession(SessionEndReason::viewerClosed, false, std::nullopt));
    }
    const auto& kept = host_->deferredSessionEndsForTesting();
    // Of ten ends, sessions 1 and 2 are dropped and 3 to 10 remain, so the list stays bounded
    // however long the server is away.
    ASSERT_EQ(kept.size(), 8u);
    EXPECT_EQ(kept.front().sessionId, sid(3));
    EXPECT_EQ(kept.back().sessionId, sid(10));
    transport_->failSends = false;
}

// ------------------------------------------------------------------ owner decisions

TEST_F(HostControllerTest, RevocationEndsTheSessionFirstAndReportsAFailedSave) {
    const auto folder = home_.data() / "store";
    std::filesystem::create_directories(folder);
    // This store writes to a real file, on the same executor as the host, so a failing save can be
    // provoked.
    store_ = std::make_shared<LocalPairedDeviceStore>(executor_, folder / "paired.json", 100);
    makeHost();
    pair(alice_);
    connect(alice_, sid(1));
    ASSERT_EQ(host_->activeSessionId(), sid(1));
    // An ordinary file takes the place of the folder, so the store can no longer write its own
    // file below that name.
    std::filesystem::remove_all(folder);
    writeText(folder, "not a folder");  // every later save fails
    Running<void> revoke(*executor_, host_->revokeViewer(alice_.id()));
    ASSERT_TRUE(revoke.done());
    // The failed save is passed on to the caller, but it comes after the steps that matter at
    // once: the session has ended and the server has been asked to remove the link.
    EXPECT_NO_THROW(revoke.error<LocalPairedDeviceStoreError>());
    EXPECT_FALSE(host_->activeSessionId());
    EXPECT_EQ(eventsOf<hostevent::Ended>(),
              std::vector{hostevent::Ended{SessionEndReason::revoked}});
    EXPECT_EQ(transport_->sentOf<Case::linkRemove>(), std::vector{PeerIdBody{alice_.id()}});
    // The guard in memory knows of the revocation although the disk does not, so the viewer stays
    // out while this host runs.
    EXPECT_TRUE(host_->requestGuardForTesting().revokedViewerIds().contains(alice_.id()));
    connect(alice_, sid(2));  // the request reloads the guard from the unsaved store
    EXPECT_EQ(alice_.verifiedRejects(*transport_), std::vector{SessionEndReason::revoked});
    EXPECT_FALSE(host_->activeSessionId());
    std::filesystem::remove(folder);
}

TEST_F(HostControllerTest, ReloadKeepsSeenSessionsAndSituationUpdatesReachTheViewer) {
    makeHost();
    pair(alice_);
    connect(alice_, sid(1));
    // A reload replaces the paired keys but has to keep the seen session ids. Losing them would
    // let an earlier request be replayed.
    runToEnd(*executor_, host_->reloadPairedDevices());
    EXPECT_TRUE(host_->requestGuardForTesting().seenSessions().contains(sid(1)));
    EXPECT_EQ(host_->requestGuardForTesting().pairedPublicKeys().size(), 1u);
    auto engine = engines_->latest(DeviceRole::host);
    const std::size_t before = engine->sentMessages().size();
    runToEnd(*executor_, host_->updateScreenLocked(true));
    runToEnd(*executor_, host_->updateScreenLocked(true));
    // The list no longer holds the active display main, and no other one is named as active, so
    // the choice moves to the display that is there.
    runToEnd(*executor_,
             host_->updateDisplays({{"7", "Display 2", 800, 600, 1, false}}, std::nullopt));
    EXPECT_EQ(host_->activeDisplayId(), "7");
    EXPECT_EQ(engine->sentMessages().size(), before);  // the channel is not open in this test
    runToEnd(*executor_, host_->updatePermissions(true, false));
    EXPECT_EQ(host_->activeGrants(), (SessionGrants{AccessLevel::view, false, false, false}));
    const auto presence = transport_->sentOf<Case::presenceUpdate>();
    // The screen lock and the displays caused no presence message. The one that was sent comes
    // from the change of permissions.
    ASSERT_EQ(presence.size(), 1u);
    EXPECT_FALSE(presence[0].permissions.input);
    // Pausing ends the running session with its own reason and also publishes the paused state.
    runToEnd(*executor_, host_->setPaused(true));
    EXPECT_EQ(eventsOf<hostevent::Ended>().back().reason, SessionEndReason::paused);
    EXPECT_EQ(transport_->sentOf<Case::presenceUpdate>().back().status, HostPresenceStatus::paused);
}

// ------------------------------------------------------------------ early envelopes

TEST_F(HostControllerTest, EarlyEnvelopesAreKeptOnlyForTheirPendingRequest) {
    makeHost();
    pair(alice_, AccessLevel::control, true);
    const SealedEnvelope stray{sid(1), 1, "AAAA"};
    deliver(alice_.id(), PeerPayload(stray));  // no request: dropped
    EXPECT_EQ(host_->bufferedEnvelopeCountForTesting(), 0u);
    connect(alice_, sid(1));
    // Twenty envelopes arrive for the request that is waiting and sixteen are kept, so a viewer
    // cannot fill the memory before it has been approved.
    for (int n = 0; n < 20; ++n)
        deliver(alice_.id(), PeerPayload(SealedEnvelope{sid(1), 1, "AAAA"}));
    deliver(bob_.id(), PeerPayload(SealedEnvelope{sid(1), 1, "AAAA"}));  // not its request
    deliver(alice_.id(), PeerPayload(SealedEnvelope{sid(5), 1, "AAAA"}));
    EXPECT_EQ(host_->bufferedEnvelopeCountForTesting(), 16u);
    // The kept envelopes belong to the request and go when it is refused.
    host_->respondToApproval(sid(1), false);
    executor_->runReady();
    EXPECT_EQ(host_->bufferedEnvelopeCountForTesting(), 0u);
}

TEST_F(HostControllerTest, AnEarlySessionEndIsReplayedAtSetup) {
    makeHost();
    pair(alice_, AccessLevel::control, true);
    connect(alice_, sid(1));
    host_->respondToApproval(sid(1), true);
    // Set before the executor runs, so the approved request goes straight into a setup that
    // stalls, and the envelope below arrives before there are keys to open it.
    transport_->holdAuth = true;
    executor_->runReady();
    // The viewer cannot seal before it has keys; a forged envelope is opened and dropped.
    deliver(alice_.id(), PeerPayload(SealedEnvelope{sid(1), 1, "AAAA"}));
    EXPECT_EQ(host_->bufferedEnvelopeCountForTesting(), 1u);
    transport_->holdAuth = false;
    transport_->releaseHeld();
    executor_->runReady();
    // Setup has taken the buffer and tried the envelope. One that does not open is dropped without
    // harming the new session.
    EXPECT_EQ(host_->bufferedEnvelopeCountForTesting(), 0u);
    EXPECT_EQ(host_->activeSessionId(), sid(1));
}

// ------------------------------------------------------------------ order and threads

TEST_F(HostControllerTest, EventsFromAForeignThreadKeepTheirOrder) {
    makeHost();
    pair(alice_);
    connect(alice_, sid(1));
    alice_.takeAccept(*transport_);
    auto engine = engines_->latest(DeviceRole::host);
    engine->remoteOpensChannel("input");
    // The fake engine queues its events. Draining hands them to the controller, and the executor
    // then runs what that has posted.
    engine->drainEvents();
    executor_->runReady();
    events_.clear();
    // Sealed messages only open in sending order: one overtaken by a later one is dropped.
    constexpr int kCount = 500;
    // The envelopes are sealed here, in order, so that the producer thread does nothing but
    // deliver them. A message out of order later on can then only come from the controller.
    std::vector<WSEnvelope> envelopes;
    for (int i = 0; i < kCount; ++i)
        envelopes.push_back(
            peerRecv(alice_.id(), PeerPayload(alice_.seal(SealedMessage::punchReady(
                                      PunchReadyBody{i, 1, std::nullopt, std::nullopt})))));
    std::atomic<bool> done{false};
    std::thread producer([&] {
        auto* host = host_.get();
        // Two sources are fed in turn from a thread that is not the executor's, while the main
        // thread runs the executor at the same time.
        for (int i = 0; i < kCount; ++i) {
            host->receiveEnvelope(envelopes[i]);
            engine->remoteSendsMessage(
                "input", wire(InputChannelMessage::text(TextInputMessage{std::to_string(i)})),
                false);
        }
        done = true;
    });
    while (!done) executor_->runReady();
    // The executor loop may stop before the last posted work has run, so the engine is drained and
    // the executor run once more after the join.
    producer.join();
    engine->drainEvents();
    executor_->runReady();
    int next = 0;
    // The prefix is 30 characters long, and the number runs from there to the next space. Counting
    // up from 0 finds a gap, a repeat and a swap alike.
    for (const auto& line : systemLog_.lines())
        if (const auto at = line.find("host punch_ready_recv attempt="); at != std::string::npos)
            ASSERT_EQ(line.substr(at + 30, line.find(' ', at + 30) - at - 30),
                      std::to_string(next++));
    EXPECT_EQ(next, kCount);
    std::vector<std::string> texts;
    for (const auto& e : eventsOf<hostevent::InputEvent>())
        texts.push_back(e.message.get<InputChannelMessage::Kind::text>()->s);
    ASSERT_EQ(texts.size(), static_cast<std::size_t>(kCount));
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(texts[i], std::to_string(i));
    EXPECT_EQ(host_->activeSessionId(), sid(1));
}

TEST_F(HostControllerTest, ManyCyclesReturnDescriptorsAndThreads) {
    makeHost();
    pair(alice_);
    // One whole life of a session: the connect installs it and the viewer's cancel ends it again,
    // both before the calls return.
    auto cycle = [&](int n) {
        connect(alice_, sid(n));
        ASSERT_EQ(host_->activeSessionId(), sid(n));
        cancel(alice_, sid(n));
        ASSERT_FALSE(host_->activeSessionId());
    };
    // One cycle comes before the baseline, so whatever is created once on first use is already
    // counted in it.
    cycle(1);
    // A worker whose last job has just ended may still be leaving, before the baseline and
    // after the cycles: a leak stays, such a worker does not.
    const std::size_t threads = test::settledCount(test::threadCount);
    const std::size_t fds = test::openDescriptorCount();
    for (int n = 2; n <= 200; ++n) cycle(n);
    // Waits up to 100 times 20 ms, two seconds in all, and stops as soon as both counts are back
    // at the baseline.
    for (int i = 0; i < 100 && (test::threadCount() > threads || test::openDescriptorCount() > fds);
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_LE(test::openDescriptorCount(), fds);
    EXPECT_LE(test::threadCount(), threads);
}

TEST_F(HostControllerTest, DirectMediaNeverReachesAnEndedSession) {
    makeHost();
    pair(alice_);
    std::atomic<bool> stop{false};
    auto frame = PixelBuffer::create(4, 4);
    ASSERT_TRUE(frame);
    // These calls come straight from a foreign thread without going through the executor, as
    // capture and playout threads would make them. They run throughout the connects and ends
    // below.
    std::thread media([&] {
        std::vector<float> samples(960, 0.25f);
        // 480 frames of two channels are 960 values, the same size as the samples that are sent.
        std::vector<float> playout(960);
        while (!stop) {
            host_->sendVideoPixelBufferDirect(*frame, 1);
            host_->enqueueSystemAudioDirect(std::span<const float>(samples), 480, 2);
            host_->pullPlayoutInterleavedFloat32(playout.data(), 480, 2, 1.0f);
        }
    });
    for (int n = 1; n <= 500; ++n) {
        connect(alice_, sid(n));
        auto engine = engines_->latest(DeviceRole::host);
        cancel(alice_, sid(n));
        ASSERT_TRUE(engine->isClosed());
        // Read after the engine has closed. A frame still on its way from the media thread would
        // raise the count after this line, and the yield gives that thread the chance to do so.
        const auto pushed = engine->pushedFrameCount();
        std::this_thread::yield();
        EXPECT_EQ(engine->pushedFrameCount(), pushed);
    }
    stop = true;
    media.join();
}

// ------------------------------------------------------------------ sealed messages and paths

TEST_F(HostPathTest, FirstDescriptionAddsPathsAndProbesInPhaseA) {
    start();
    // The description starts with one LAN address, and nine more are added. Of these ten, eight
    // are kept, which gives dropped=2 and path ids from lan-v4-0 to lan-v4-7.
    NetInfoBody body = description(1, viewerSocket_.localPort());
    for (int i = 0; i < 9; ++i)
        body.lan.push_back({"127.0.0.1", static_cast<std::uint16_t>(1 + i)});
    sealed(SealedMessage::netInfo(body));
    EXPECT_TRUE(systemLog_.contains("host peer_net_info_capped field=lan dropped=2"));
    EXPECT_TRUE(
        systemLog_.contains("host peer_net_info attempt=1 lanCount=8 v6Count=0 nat=easy "
                            "spread=0 egress=- vpn=false"));
    EXPECT_TRUE(hasPath("lan-v4-0"));
    EXPECT_TRUE(hasPath("lan-v4-7"));
    EXPECT_FALSE(hasPath("lan-v4-8"));
    EXPECT_EQ(host_->activeSessionForTesting()->currentAttempt, 1);
    ASSERT_TRUE(host_->activeSessionForTesting()->peerNetInfo);
    // One probe at once, then phase A at about 60, 150, 300 and 500 ms.
    std::vector<std::size_t> seen{drain(viewerSocket_)};
    for (std::int64_t at : {59, 60, 150, 300, 500, 5000}) {
        timers_.advanceTo(at);
        executor_->runReady();
        // The clock is manual but the sockets are real, so a sent probe needs a moment to arrive
        // before it can be counted.
        viewerSocket_.waitReadable(20);
        seen.push_back(drain(viewerSocket_));
    }
    EXPECT_EQ(seen, (std::vector<std::size_t>{1, 0, 1, 1, 1, 1, 0}));
}

TEST_F(HostPathTest, PhaseAProbesReachTheViewerUntilItNominatesADirectPath) {
    struct Row {
        const char* what;
        // Without a value the viewer does not nominate a path, and the host goes through all its
        // rounds.
        std::optional<std::int64_t> nominateAt;  // ms after the description
        std::vector<std::int64_t> seenAt;
    } rows[] = {
        {"no direct path", std::nullopt, {0, 60, 150, 300, 500}},
        {"direct before the first round", 0, {0}},
        {"direct after the second round", 200, {0, 60, 150}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        transport_->sent.clear();
        start();
        const auto* session = host_->activeSessionForTesting();
        const HostPort hostAddress = session->localNetInfo.lan.front();
        // The viewer's side: a path manager of the session's keys on its own socket, driven on
        // the same clock; a probe reached it when its path counted received bytes.
        auto socket =
            std::make_shared<BoundUDPSocket>(std::nullopt, false, std::string("127.0.0.1"), 0);
        // Works on the session's keys, so it can read the host's probes and nominate, and on the
        // manual clock, so both ends agree on the time.
        auto viewer = PathManager::create(DeviceRole::viewer, session->keys,
                                          SteadyClock([this] { return timers_.nowMs(); }));
        viewer->startDriven([](std::vector<std::uint8_t>) {}, [](const PathManagerEvent&) {});
        viewer->addPath("lan-v4-0", PathKind::lan, IPFamily::ipv4, socket,
                        UDPPeerAddress(hostAddress.ip, hostAddress.port, false), false, false);
        std::uint64_t bytesSeen = 0;
        // Reads what has arrived and compares the path's byte count with the one from the last
        // call. It tells whether something came since then, not how much.
        auto received = [&] {
            viewer->runPass(20);
            const std::uint64_t bytes = viewer->metrics().front().bytesRecv;
            const bool any = bytes > bytesSeen;
            bytesSeen = bytes;
            return any;
        };

        // The clock is not set back between rows, so the times of a row are counted from here.
        const std::int64_t base = timers_.nowMs();
        sealed(SealedMessage::netInfo(description(1, socket->localPort())));
        std::vector<std::int64_t> seen;
        for (std::int64_t at : {0, 59, 60, 149, 150, 200, 299, 300, 499, 500, 5000}) {
            timers_.advanceTo(base + at);
            executor_->runReady();
            if (received()) seen.push_back(at);
            // An empty optional is not equal to a time, so the row without a nomination skips the
            // rest at each step.
            if (row.nominateAt != at) continue;
            // The viewer nominates the path; the host's manager reads it and selects the path.
            viewer->selectPath("lan-v4-0");
            // The host's manager has to read the nomination from the socket first. The executor
            // then carries the event to the controller, which stops the remaining probes.
            host_->activeSessionForTesting()->pathManager->runPass(20);
            executor_->runReady();
            ASSERT_TRUE(host_->activeSessionForTesting()->pathManager->isActivePathDirect());
            // Takes in the host's answer now, since it would otherwise be counted as a probe at
            // the next time.
            received();  // the answer to the nomination
        }
        EXPECT_EQ(seen, row.seenAt);
        viewer->stop();
        runToEnd(*executor_, host_->stopSession(SessionEndReason::hostQuit, false, std::nullopt));
    }
}

TEST_F(HostPathTest, AHigherAttemptReprobesAnswersAndRetiresTheOldSockets) {
    start();
    sealed(SealedMessage::netInfo(description(1, viewerSocket_.localPort())));
    // The test keeps its own reference, so it can still ask whether the socket was closed after
    // the host has let go of it.
    const auto oldSocket = host_->activeSessionForTesting()->primarySocket;
    sealed(SealedMessage::netInfo(description(3, viewerSocket_.localPort())));
    const auto* session = host_->activeSessionForTesting();
    EXPECT_EQ(session->currentAttempt, 3);
    EXPECT_NE(session->primarySocket, oldSocket);
    // The paths of a later attempt carry its number at the end. Old and new paths can thus stand
    // side by side until the old socket is retired.
    EXPECT_TRUE(hasPath("lan-v4-0-3"));
    ASSERT_EQ(session->retiredSockets.size(), 1u);
    const auto answers = alice_.openSealed(*transport_);
    // Two descriptions were received but one answer went out: the first attempt builds on the
    // description sent with the accept, and the re-probe of attempt 3 sends a new one.
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_NE(answers[0].second.get<SealedMessage::Kind::netInfo>(), nullptr);
    EXPECT_EQ(answers[0].second.get<SealedMessage::Kind::netInfo>()->attempt, 3);
    // A lower attempt afterwards only replaces the peer's description.
    sealed(SealedMessage::netInfo(description(2, viewerSocket_.localPort())));
    EXPECT_EQ(host_->activeSessionForTesting()->currentAttempt, 3);
    EXPECT_TRUE(alice_.openSealed(*transport_).empty());
    // The retire delay is two seconds. Until then the old socket stays open for packets that are
    // still on their way to it, and afterwards it goes together with its paths.
    timers_.advanceBy(2000);
    executor_->runReady();
    EXPECT_TRUE(oldSocket->isClosed());
    EXPECT_TRUE(host_->activeSessionForTesting()->retiredSockets.empty());
    EXPECT_FALSE(hasPath("lan-v4-0"));
    EXPECT_TRUE(hasPath("lan-v4-0-3"));
    EXPECT_TRUE(systemLog_.contains("host retired_sockets_cleaned sockets=1 removedPaths=1"));
}

TEST_F(HostPathTest, AttemptsFinishingInReverseOrderKeepTheHigherAndLeakNothing) {
    start();
    const std::size_t fds = countEntries("/proc/self/fd");
    transport_->holdAuth = true;
    const SealedEnvelope second =
        alice_.seal(SealedMessage::netInfo(description(2, viewerSocket_.localPort())));
    const SealedEnvelope third =
        alice_.seal(SealedMessage::netInfo(description(3, viewerSocket_.localPort())));
    // Both are started directly, because envelopes taken in through receiveEnvelope would wait for
    // each other. This way two attempts are in progress at the same time.
    spawnCatching(*executor_, host_->handleSealedEnvelope(second, alice_.id()), "second");
    spawnCatching(*executor_, host_->handleSealedEnvelope(third, alice_.id()), "third");
    executor_->runReady();
    ASSERT_EQ(transport_->heldCount(), 2u);
    // Lets attempt 3 go first. Attempt 2 then finishes as the older one and must not put its
    // sockets and description in place of the newer ones.
    transport_->releaseHeldAt(1);
    executor_->runReady();
    EXPECT_EQ(host_->activeSessionForTesting()->currentAttempt, 3);
    transport_->holdAuth = false;
    transport_->releaseHeld();
    executor_->runReady();
    EXPECT_EQ(host_->activeSessionForTesting()->currentAttempt, 3);
    EXPECT_EQ(host_->activeSessionForTesting()->localNetInfo.attempt, 3);
    // Past the retire delay, so the first attempt's socket is gone as well. The equal count then
    // shows that the overtaken attempt closed what it had opened.
    timers_.advanceBy(3000);
    executor_->runReady();
    EXPECT_EQ(countEntries("/proc/self/fd"), fds);
}

TEST_F(HostPathTest, ADescriptionForAnEndedSessionStops) {
    start();
    transport_->holdAuth = true;
    const std::size_t fds = countEntries("/proc/self/fd");
    spawnCatching(
        *executor_,
        host_->handleSealedEnvelope(
            alice_.seal(SealedMessage::netInfo(description(2, viewerSocket_.localPort()))),
            alice_.id()),
        "second");
    executor_->runReady();
    // The session ends while its description still waits for the server, and a new session of the
    // same viewer follows.
    runToEnd(*executor_, host_->stopSession(SessionEndReason::hostQuit, false, std::nullopt));
    connect(alice_, sid(2));
    transport_->holdAuth = false;
    // The held answers lie in the order of asking: the old description's at 0 and the new setup's
    // at 1.
    ASSERT_EQ(transport_->heldCount(), 2u);
    transport_->releaseHeldAt(1);  // the new session's setup
    executor_->runReady();
    ASSERT_EQ(host_->activeSessionId(), sid(2));
    transport_->releaseHeld();
    executor_->runReady();
    EXPECT_EQ(host_->activeSessionForTesting()->currentAttempt, 1);
    // The old description names addresses meant for session 1. After the wait it must see that its
    // session has gone, and add no paths to the one that is active now.
    EXPECT_TRUE(host_->activeSessionForTesting()->pathManager->metrics().empty());
    runToEnd(*executor_, host_->stopSession(SessionEndReason::hostQuit, false, std::nullopt));
    EXPECT_LE(countEntries("/proc/self/fd"), fds);
}

TEST_F(HostPathTest, OffersAreAnsweredAndAFailedOfferEndsTheSession) {
    start();
    sealed(SealedMessage::sdpOffer(SDPBody{"offer-1"}));
    auto answers = alice_.openSealed(*transport_);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_NE(answers[0].second.get<SealedMessage::Kind::sdpAnswer>(), nullptr);
    EXPECT_EQ(engines_->latest(DeviceRole::host)->remoteDescription().has_value(), true);
    // The second offer fails inside the engine. Without a remote description the session cannot
    // carry media, so it ends with internal instead of waiting for a watchdog.
    engines_->latest(DeviceRole::host)->failNext(FakeEngineStep::setRemoteDescription, "bad");
    sealed(SealedMessage::sdpOffer(SDPBody{"offer-2"}));
    EXPECT_FALSE(host_->activeSessionId());
    EXPECT_EQ(eventsOf<hostevent::Ended>().back().reason, SessionEndReason::internal);
}

TEST_F(HostPathTest, TheViewersSessionEndEndsTheSessionAndIsAnswered) {
    start();
    sealed(SealedMessage::sessionEnd(SessionEndBody{SessionEndReason::viewerClosed, std::nullopt}));
    EXPECT_FALSE(host_->activeSessionId());
    EXPECT_EQ(eventsOf<hostevent::Ended>().back().reason, SessionEndReason::viewerClosed);
    // The host tells the viewer too, sealed, with the viewer's reason.
    const auto replies = alice_.openSealed(*transport_);
    ASSERT_FALSE(replies.empty());
    const auto* end = replies.back().second.get<SealedMessage::Kind::sessionEnd>();
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end->reason, SessionEndReason::viewerClosed);
}

TEST_F(HostPathTest, PunchReadyIsKeptPerAttemptAndUndecodableEnvelopesDoNotAdvance) {
    start();
    sealed(SealedMessage::punchReady(PunchReadyBody{4, 2, std::nullopt, std::nullopt}));
    EXPECT_TRUE(systemLog_.contains("host punch_ready_recv attempt=4 peerOpenedSockets=2"));
    EXPECT_EQ(host_->activeSessionForTesting()->punchReadyByAttempt.count(4), 1u);
    // From another device or for another session: nothing changes.
    const auto seq = host_->activeSessionForTesting()->sealed.lastAcceptedRecvSeq();
    // Alice's genuine envelope, but brought by Bob. The sender is checked before it is opened, so
    // the receive counter stays put and her later messages still go through.
    deliver(bob_.id(), PeerPayload(alice_.seal(SealedMessage::punchReady(
                           PunchReadyBody{5, 1, std::nullopt, std::nullopt}))));
    EXPECT_EQ(host_->activeSessionForTesting()->sealed.lastAcceptedRecvSeq(), seq);
    EXPECT_EQ(host_->activeSessionForTesting()->punchReadyByAttempt.count(5), 0u);
    // Only the newest four attempts are kept, the oldest dropped with a line.
    for (std::int64_t attempt = 5; attempt <= 9; ++attempt)
        sealed(SealedMessage::punchReady(PunchReadyBody{attempt, 1, std::nullopt, std::nullopt}));
    std::vector<std::int64_t> kept;
    // The map is ordered by attempt, so the keys come out ascending. Six attempts, 4 to 9, leave
    // the newest four.
    for (const auto& [attempt, body] : host_->activeSessionForTesting()->punchReadyByAttempt)
        kept.push_back(attempt);
    EXPECT_EQ(kept, (std::vector<std::int64_t>{6, 7, 8, 9}));
    EXPECT_TRUE(systemLog_.contains("host punch_ready_dropped attempt=4"));
    EXPECT_TRUE(systemLog_.contains("host punch_ready_dropped attempt=5"));
}

// ------------------------------------------------------------------ data channels

class HostChannelTest : public HostPathTest {
  public:
    // Follows the order of a real connection: the accept gives the keys, the sealed offer uses
    // them, and the channels open after that. When it returns, the greeting on the control channel
    // has been sent.
    void startWith(AccessLevel access) {
        makeHost();
        pair(alice_, access);
        connect(alice_, sid(1));
        alice_.takeAccept(*transport_);
        engine_ = engines_->latest(DeviceRole::host);
        sealed(SealedMessage::sdpOffer(SDPBody{"offer"}));
        engine_->remoteOpensChannel("control");
        engine_->remoteOpensChannel("clip");
        engine_->drainEvents();
        executor_->runReady();
    }
    // Calls the handler directly, past the engine, and waits for it to end, so its events and
    // replies can be read right away.
    void message(const std::string& label, std::vector<std::uint8_t> data, bool binary = false) {
        runToEnd(*executor_,
                 host_->handleDataChannelMessage(label, std::move(data), binary, sid(1)));
    }
    // Decodes what the host has sent on the control channel since this engine was made. It is
    // never emptied, so tests look at the last entry or compare counts.
    std::vector<ControlChannelMessage> controlSent() const {
        std::vector<ControlChannelMessage> out;
        for (const auto& m : engine_->sentMessages())
            if (m.label == "control")
                out.push_back(KXJSONCoding::decode<ControlChannelMessage>(std::string_view(
                    reinterpret_cast<const char*>(m.bytes.data()), m.bytes.size())));
        return out;
    }
    std::shared_ptr<FakeWebRTCEngine> engine_;
};

TEST_F(HostChannelTest, ControlOpeningSendsHelloThenHostState) {
    startWith(AccessLevel::control);
    const auto sent = controlSent();
    ASSERT_EQ(sent.size(), 2u);
    const auto* hello = sent[0].get<ControlChannelMessage::Kind::hello>();
    ASSERT_NE(hello, nullptr);
    EXPECT_EQ(hello->sessionId, sid(1));
    EXPECT_EQ(hello->caps, (std::vector<std::string>{"video.h264", "audio.downlink", "audio.mic",
                                                     "clip.text", "file.v1", "screen.unlock"}));
    EXPECT_NE(sent[1].get<ControlChannelMessage::Kind::hostState>(), nullptr);
    // Another channel's opening sends nothing; a message of an old session does nothing.
    engine_->remoteOpensChannel("input");
    engine_->drainEvents();
    executor_->runReady();
    EXPECT_EQ(controlSent().size(), 2u);
    // Input of an old session must not reach the application, since it would act on a screen now
    // shared in another session.
    events_.clear();
    runToEnd(*executor_, host_->handleDataChannelMessage(
                             "input", wire(InputChannelMessage::releaseAll()), false, sid(9)));
    EXPECT_TRUE(events_.empty());
    // Called directly, by label and then session id: only "control" of this session answers.
    runToEnd(*executor_, host_->handleDataChannelOpen("input", sid(1)));
    runToEnd(*executor_, host_->handleDataChannelOpen("control", sid(9)));
    EXPECT_EQ(controlSent().size(), 2u);
    runToEnd(*executor_, host_->handleDataChannelOpen("control", sid(1)));
    const auto again = controlSent();
    ASSERT_EQ(again.size(), 4u);
    EXPECT_NE(again[2].get<ControlChannelMessage::Kind::hello>(), nullptr);
    EXPECT_NE(again[3].get<ControlChannelMessage::Kind::hostState>(), nullptr);
}

TEST_F(HostChannelTest, LabelsAreGatedByTheGrants) {
    // A row holds one message and tells for control and for view whether it leads to an event.
    struct Case {
        const char* label;
        std::vector<std::uint8_t> data;
        bool binary;
        bool inControl, inView;
    };
    const FileCancelMessage cancel{"tx-0123456789ab"};
    // A file label is accepted when the rest of it is a plain transfer id, so path parts and a
    // leading dot are refused even with control. Text on a file channel is refused too. Choosing a
    // display is the one row that also passes for view.
    const std::vector<Case> cases{
        {"input", wire(InputChannelMessage::mods(ModifiersMessage{true, false, false, false})),
         false, true, false},
        {"pointer", wire(PointerChannelMessage::move(PointerMoveMessage{0.5, 0.5})), false, true,
         false},
        {"clip", wire(ClipChannelMessage::get(ClipGetMessage{"pull-1", ClipboardKind{}})), false,
         true, false},
        {"file-tx-0123456789ab", {1, 2, 3}, true, true, false},
        {"file-tx-0123456789ab", {1, 2, 3}, false, false, false},  // text on a file channel
        {"file-../../x", {1, 2, 3}, true, false, false},           // not a transfer id
        {"file-.hidden", {1, 2, 3}, true, false, false},
        {"control", wire(ControlChannelMessage::fileCancel(cancel)), false, true, false},
        {"control", wire(ControlChannelMessage::fileCancel(FileCancelMessage{"a/b"})), false, false,
         false},
        {"control", wire(ControlChannelMessage::displaySelect(ControlDisplaySelect{"nope"})), false,
         true, true},
        {"input", {'{', 'x'}, false, false, false},  // does not decode
        {"other", wire(InputChannelMessage::releaseAll()), false, false, false},
    };
    for (AccessLevel access : {AccessLevel::control, AccessLevel::view}) {
        startWith(access);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.label) +
                         (access == AccessLevel::control ? " control" : " view"));
            events_.clear();
            message(c.label, c.data, c.binary);
            // The bool is compared with a count, so true stands for exactly one event and false
            // for none.
            EXPECT_EQ(events_.size(), access == AccessLevel::control ? c.inControl : c.inView);
        }
        runToEnd(*executor_, host_->stopSession(SessionEndReason::hostQuit, false, std::nullopt));
    }
}

TEST_F(HostChannelTest, MediaOnTheActorUsesTheSessionsEngineAndFollowsTheSoundSwitch) {
    makeHost();
    auto frame = PixelBuffer::create(4, 4);
    ASSERT_TRUE(frame);
    const std::vector<float> samples(960, 0.25f);
    // Without a session nothing happens.
    host_->sendVideoPixelBuffer(*frame, 1);
    host_->enqueueSystemAudioFloat32Array(samples, 480, 2);
    // startWith builds its own host, so the one without a session goes first.
    host_.reset();
    startWith(AccessLevel::control);
    auto audio = std::dynamic_pointer_cast<FakeCustomAudioDevice>(engine_->customAudioDevice());
    ASSERT_TRUE(audio);
    audio->setRecording(true);
    // The device hands the engine whole 10 ms pieces (480 frames).
    const auto heard = [&] { return audio->deliveredFrameCount(); };
    host_->sendVideoPixelBuffer(*frame, 1);
    EXPECT_EQ(engine_->pushedFrameCount(), 1u);
    host_->enqueueSystemAudioFloat32Array(samples, 480, 2);
    EXPECT_EQ(heard(), 480u);
    // The empty array delivers nothing, although it claims 480 frames. The two calls of 240 frames
    // then make up one whole piece, so the count goes from 480 to 960.
    host_->enqueueSystemAudioFloat32Array({}, 480, 2);
    host_->enqueueSystemAudioFloat32(samples.data(), 240, 2);
    host_->enqueueSystemAudioFloat32(samples.data(), 240, 2);
    EXPECT_EQ(heard(), 960u);
    message("control", wire(ControlChannelMessage::audioDownlink(ControlToggle{false})));
    const auto before = heard();
    // Both ways of sending sound are tried, because the viewer's switch has to hold for each of
    // them.
    host_->enqueueSystemAudioFloat32Array(samples, 480, 2);
    host_->enqueueSystemAudioFloat32(samples.data(), 480, 2);
    EXPECT_EQ(heard(), before);
}

TEST_F(HostChannelTest, ControlMessagesChangeTheSessionAndReply) {
    startWith(AccessLevel::view);
    message("control", wire(ControlChannelMessage::ping(ControlTimestamp{1234})));
    const auto sent = controlSent();
    const auto* pong = sent.back().get<ControlChannelMessage::Kind::pong>();
    ASSERT_NE(pong, nullptr);
    EXPECT_EQ(pong->ts, 1234);
    message("control", wire(ControlChannelMessage::micState(ControlToggle{true})));
    // The viewer asks for the microphone, but view access does not include it, so the application
    // is told that it is off.
    EXPECT_EQ(eventsOf<hostevent::MicStateChanged>().back().enabled, false);  // no mic grant
    message("control", wire(ControlChannelMessage::audioDownlink(ControlToggle{false})));
    EXPECT_FALSE(host_->activeSessionForTesting()->downlinkAudioEnabled);
    EXPECT_EQ(eventsOf<hostevent::AudioDownlinkChanged>().back().enabled, false);
    const std::size_t before = engine_->appliedSenderLimits().size();
    // The wish for 5 frames per second is raised to 15, while the bitrate follows from the smooth
    // mode on a path that is not known yet.
    message("control", wire(ControlChannelMessage::videoPrefs(
                           ControlVideoPrefs{VideoQualityMode::smooth, 5, std::nullopt})));
    ASSERT_EQ(engine_->appliedSenderLimits().size(), before + 1);
    const auto expected = VideoBitratePolicy::defaults().effectiveLimits(
        PathKind::unknown, ControlVideoPrefs{VideoQualityMode::smooth, 5, std::nullopt},
        std::nullopt, false);
    EXPECT_EQ(engine_->appliedSenderLimits().back().maxBitrateBps, expected.maxBitrateBps);
    EXPECT_EQ(engine_->appliedSenderLimits().back().maxFramerate, 15);
    EXPECT_TRUE(
        systemLog_.contains("host video_limits trigger=video_prefs path=unknown mode=smooth "
                            "maxBps=4000000 minBps=300000 maxFps=15"));
    message(
        "control",
        wire(ControlChannelMessage::end(ControlEnd{SessionEndReason::viewerClosed, std::nullopt})));
    EXPECT_FALSE(host_->activeSessionId());
    EXPECT_EQ(eventsOf<hostevent::Ended>().back().reason, SessionEndReason::viewerClosed);
}

TEST_F(HostChannelTest, UnlockRepliesAndNoPasswordInTheLogs) {
    const std::string password = "correct-horse-battery";
    struct Case {
        AccessLevel access;
        // The empty password is refused before the application is asked, and so is a view session
        // with a correct one.
        std::string password;
        std::optional<std::string> reason;  // none: asked of the host application
    } cases[] = {{AccessLevel::view, password, "view_only"},
                 {AccessLevel::control, "", "empty_password"},
                 {AccessLevel::control, password, std::nullopt}};
    for (const Case& c : cases) {
        startWith(c.access);
        events_.clear();
        message("control",
                wire(ControlChannelMessage::unlockScreen(ControlUnlockScreen{c.password})));
        if (c.reason) {
            const auto sent = controlSent();
            const auto* result = sent.back().get<ControlChannelMessage::Kind::unlockScreenResult>();
            ASSERT_NE(result, nullptr);
            EXPECT_FALSE(result->ok);
            EXPECT_EQ(result->reason, c.reason);
            EXPECT_TRUE(events_.empty());
        } else {
            ASSERT_EQ(eventsOf<hostevent::ScreenUnlockRequested>().size(), 1u);
            // The event hands over the password unchanged, because the application needs it. The
            // redaction concerns the printed form.
            EXPECT_EQ(eventsOf<hostevent::ScreenUnlockRequested>()[0].password, password);
        }
        runToEnd(*executor_, host_->stopSession(SessionEndReason::hostQuit, false, std::nullopt));
    }
    // The diagnostics file holds the sessions' lines, and nowhere on disk is the password.
    ASSERT_GT(std::filesystem::file_size(diagnostics_.currentLogFileURL()), 0u);
    // Goes through all regular files below the data folder and not just the log, so a password
    // saved elsewhere would be found too.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.data())) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path());
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(text.find(password), std::string::npos) << entry.path();
    }
    for (const auto& line : systemLog_.lines()) EXPECT_EQ(line.find(password), std::string::npos);
}

TEST_F(HostChannelTest, AClipboardMessageTheChannelRefusesIsLogged) {
    startWith(AccessLevel::control);
    // With the channel closed the send fails inside the engine. sendClipboard passes no error to
    // its caller, so the line in the diagnostics is the trace that remains.
    engine_->closeDataChannel("clip");
    host_->sendClipboard(ClipChannelMessage::get(ClipGetMessage{"pull-1", ClipboardKind{}}));
    EXPECT_NE(diagnostics_.readCombinedLogText().find("host clip_send_failed what="),
              std::string::npos);
}

TEST_F(HostChannelTest, OutgoingTrafficFollowsTheGrants) {
    startWith(AccessLevel::view);
    host_->sendClipboard(ClipChannelMessage::get(ClipGetMessage{"pull-1", ClipboardKind{}}));
    host_->sendFileControl(ControlChannelMessage::fileCancel(FileCancelMessage{"tx-1"}));
    host_->sendNotice("capture_failed", "Capture failed");
    // Clipboard and file control messages are dropped quietly for a view session, but a file chunk
    // throws, so the sender learns that the transfer cannot go on.
    EXPECT_THROW(runToEnd(*executor_, host_->sendFileChunk("tx-1", {1})), WebRTCEngineError);
    const auto sent = engine_->sentMessages();
    ASSERT_EQ(sent.size(), 3u);  // hello, host state, notice
    EXPECT_NE(controlSent().back().get<ControlChannelMessage::Kind::notice>(), nullptr);
    runToEnd(*executor_, host_->stopSession(SessionEndReason::hostQuit, false, std::nullopt));
    startWith(AccessLevel::control);
    host_->sendClipboard(ClipChannelMessage::get(ClipGetMessage{"pull-1", ClipboardKind{}}));
    EXPECT_EQ(engine_->sentMessages().back().label, "clip");
    host_->sendFileControl(ControlChannelMessage::fileCancel(FileCancelMessage{"../x"}));
    // The last message is still the clipboard one, which shows that the cancel with a path in its
    // id was not sent.
    EXPECT_EQ(engine_->sentMessages().back().label, "clip");  // an invalid id goes nowhere
    try {
        // Reaching the next line would mean that the chunk was accepted, so the test reports a
        // failure there.
        runToEnd(*executor_, host_->sendFileChunk("../x", {1}));
        ADD_FAILURE();
    } catch (const WebRTCEngineError& error) {
        EXPECT_NE(error.as<webrtc::InvalidState>(), nullptr);
    }
    EXPECT_TRUE(runToEnd(*executor_, host_->sendSealed(SealedMessage::pathLost(PathLostBody{}))));
    runToEnd(*executor_, host_->stopSession(SessionEndReason::hostQuit, false, std::nullopt));
    // Without a session there are no keys to seal with. The call says so by returning false and
    // does not throw.
    EXPECT_FALSE(runToEnd(*executor_, host_->sendSealed(SealedMessage::pathLost(PathLostBody{}))));
}

TEST_F(HostChannelTest, ARestrictionToViewKeepsOnlyTheView) {
    startWith(AccessLevel::control);
    ASSERT_EQ(host_->activeGrants()->access, AccessLevel::control);
    // Another viewer's restriction leaves this session alone.
    runToEnd(*executor_, host_->restrictSessionToView("someone-else"));
    EXPECT_EQ(host_->activeGrants()->access, AccessLevel::control);
    events_.clear();
    // Takes effect in the running session: held keys are released, the viewer hears of its new
    // grants, and the connection stays up.
    runToEnd(*executor_, host_->restrictSessionToView(alice_.id()));
    EXPECT_EQ(host_->activeGrants(), (SessionGrants{AccessLevel::view, false, false, false}));
    EXPECT_EQ(eventsOf<hostevent::ReleaseAll>().size(), 1u);
    const auto told = controlSent();
    const auto* changed = told.back().get<ControlChannelMessage::Kind::permChanged>();
    ASSERT_NE(changed, nullptr);
    EXPECT_EQ(changed->grants, (SessionGrants{AccessLevel::view, false, false, false}));
    // Clipboard and file offers go nowhere, the viewer's clipboard, input and microphone are
    // refused, and the screen goes on.
    const std::size_t sent = engine_->sentMessages().size();
    host_->sendClipboard(ClipChannelMessage::get(ClipGetMessage{"pull-1", ClipboardKind{}}));
    host_->sendFileControl(ControlChannelMessage::fileCancel(FileCancelMessage{"tx-1"}));
    EXPECT_EQ(engine_->sentMessages().size(), sent);
    events_.clear();
    message("clip", wire(ClipChannelMessage::get(ClipGetMessage{"pull-2", ClipboardKind{}})));
    message("input", wire(InputChannelMessage::mods(ModifiersMessage{true, false, false, false})));
    message("control", wire(ControlChannelMessage::fileCancel(FileCancelMessage{"tx-1"})));
    EXPECT_TRUE(events_.empty());
    message("control", wire(ControlChannelMessage::micState(ControlToggle{true})));
    EXPECT_EQ(eventsOf<hostevent::MicStateChanged>().back().enabled, false);
    EXPECT_TRUE(host_->activeSessionId());
    // A second restriction tells the viewer nothing new.
    const std::size_t toldCount = controlSent().size();
    // The session is at view already, so nothing changes and no second permChanged goes out.
    runToEnd(*executor_, host_->restrictSessionToView(alice_.id()));
    EXPECT_EQ(controlSent().size(), toldCount);
}

TEST_F(HostChannelTest, RelayFileTransfersCapTheVideoAndRunOutAfterFiveSeconds) {
    startWith(AccessLevel::control);
    // The cap on the video depends on the relay path, so that path has to be selected before the
    // transfers begin.
    runToEnd(*executor_,
             host_->handlePathEvent(sid(1), PathManagerEvent::PathSelected{
                                                "relay-1", PathKind::relay, IPFamily::ipv4, 30}));
    for (int i = 0; i < 70; ++i) {
        char label[32];
        // Two digits give ids from tx-00 to tx-69, and the first of them is used again below.
        std::snprintf(label, sizeof label, "file-tx-%02d", i);
        message(label, {1}, true);
    }
    // Seventy transfers send a chunk each, and the set stops at 64 ids. The set just serves the
    // video cap, so the chunks of the other transfers are still passed on.
    EXPECT_EQ(host_->activeSessionForTesting()->activeFileTransferIds.size(), 64u);
    EXPECT_TRUE(systemLog_.contains("host file_transfer_ids_capped dropped=1 count=64"));
    EXPECT_EQ(eventsOf<hostevent::FileChunk>().size(), 70u);  // nothing is lost
    EXPECT_TRUE(systemLog_.contains("host relay_file_transfer_cap active=true count=1"));
    // While files cross the relay the video gives up bandwidth: 2500000 bits per second, against
    // 3000000 once the transfers have gone quiet.
    EXPECT_EQ(engine_->appliedSenderLimits().back().maxBitrateBps, 2'500'000);
    timers_.advanceBy(4000);
    message("file-tx-00", {1}, true);  // activity restarts the countdown
    timers_.advanceBy(4000);
    executor_->runReady();
    // Eight seconds after the first chunks, but four after the last one, so the transfers still
    // count as active. One more second completes the five.
    EXPECT_FALSE(host_->activeSessionForTesting()->activeFileTransferIds.empty());
    timers_.advanceBy(1000);
    executor_->runReady();
    EXPECT_TRUE(host_->activeSessionForTesting()->activeFileTransferIds.empty());
    EXPECT_TRUE(systemLog_.contains("host video_limits trigger=file_transfer_idle_timeout"));
    EXPECT_EQ(engine_->appliedSenderLimits().back().maxBitrateBps, 3'000'000);
}

// ------------------------------------------------------------------ path events and watchdog

TEST_F(HostChannelTest, PathEventsAndInputFromForeignThreadsKeepTheirOrder) {
    startWith(AccessLevel::control);
    engine_->remoteOpensChannel("input");
    engine_->drainEvents();
    executor_->runReady();
    events_.clear();
    constexpr int kCount = 10000;
    // Counts the threads still at work, so the main thread goes on running the executor until both
    // are done.
    std::atomic<int> running{2};
    std::thread paths([&] {
        for (int i = 0; i < kCount; ++i)
            host_->postPathEvent(sid(1), PathManagerEvent::Degraded{std::to_string(i)});
        --running;
    });
    std::thread input([&] {
        for (int i = 0; i < kCount; ++i)
            engine_->remoteSendsMessage(
                "input", wire(InputChannelMessage::text(TextInputMessage{std::to_string(i)})),
                false);
        --running;
    });
    while (running > 0) executor_->runReady();
    paths.join();
    input.join();
    engine_->drainEvents();
    executor_->runReady();
    std::vector<std::string> texts;
    for (const auto& e : eventsOf<hostevent::InputEvent>())
        texts.push_back(e.message.get<InputChannelMessage::Kind::text>()->s);
    ASSERT_EQ(texts.size(), static_cast<std::size_t>(kCount));
    // Each source is checked for its own order. How input and path events mix is left open, since
    // two threads fix no order between them.
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(texts[i], std::to_string(i));
    EXPECT_EQ(eventsOf<hostevent::Degraded>().size(), static_cast<std::size_t>(kCount));
    // The path manager's lines, in the order they were produced.
    const auto lines = systemLog_.lines();
    int next = 0;
    for (const auto& line : lines) {
        const auto at = line.find("host path_degraded id=");
        if (at == std::string::npos) continue;
        // The prefix is 22 characters long, and the id after it is the loop number with which the
        // event was posted.
        ASSERT_EQ(line.substr(at + 22, line.find(' ', at + 22) - at - 22), std::to_string(next));
        ++next;
    }
    EXPECT_EQ(next, kCount);
}

TEST_F(HostChannelTest, ASlowSignalingStepHoldsUpNoOtherSource) {
    startWith(AccessLevel::control);
    engine_->remoteOpensChannel("input");
    engine_->drainEvents();
    executor_->runReady();
    events_.clear();
    // A new attempt's re-probe waits for the server's STUN lists.
    transport_->holdAuth = true;
    sealed(SealedMessage::netInfo(description(3, viewerSocket_.localPort())));
    sealed(SealedMessage::punchReady(PunchReadyBody{3, 1, std::nullopt, std::nullopt}));
    engine_->remoteSendsMessage("input", wire(InputChannelMessage::text(TextInputMessage{"a"})),
                                false);
    engine_->drainEvents();
    host_->postPathEvent(sid(1), PathManagerEvent::Degraded{"lan-v4-0"});
    // The re-probe is still held at the server, yet input and path events are handled in this run,
    // so the sources do not share one queue.
    executor_->runReady();
    EXPECT_EQ(eventsOf<hostevent::InputEvent>().size(), 1u);
    EXPECT_EQ(eventsOf<hostevent::Degraded>().size(), 1u);
    // Signaling keeps its own order: the notice behind the description still waits.
    EXPECT_TRUE(host_->activeSessionForTesting()->punchReadyByAttempt.empty());
    transport_->holdAuth = false;
    transport_->releaseHeld();
    executor_->runReady();
    EXPECT_EQ(host_->activeSessionForTesting()->currentAttempt, 3);
    EXPECT_EQ(host_->activeSessionForTesting()->punchReadyByAttempt.count(3), 1u);
}

TEST_F(HostChannelTest, ALateEventOfThePreviousSessionIsIgnored) {
    startWith(AccessLevel::control);
    cancel(alice_, sid(1));
    connect(alice_, sid(2));
    ASSERT_EQ(host_->activeSessionId(), sid(2));
    events_.clear();
    // The event names the session that has ended. Applied to the new one, it would arm the
    // watchdog and end a healthy session.
    host_->postPathEvent(sid(1), PathManagerEvent::Lost{"lan-v4-0", "timeout"});
    executor_->runReady();
    EXPECT_TRUE(events_.empty());
    EXPECT_FALSE(host_->activeSessionForTesting()->isPathLost);
    EXPECT_TRUE(systemLog_.contains("host path_event_dropped session=00000000"));
    // Longer than the 18 seconds of the lost watchdog, so one armed by mistake would have fired,
    // and still short of the 60 seconds for negotiation.
    timers_.advanceBy(20'000);
    executor_->runReady();
    EXPECT_EQ(host_->activeSessionId(), sid(2));
}

TEST_F(HostChannelTest, TheLostWatchdogEndsOnlyAPathThatStaysLost) {
    startWith(AccessLevel::control);
    auto post = [&](PathManagerEvent event) {
        host_->postPathEvent(sid(1), std::move(event));
        executor_->runReady();
    };
    // The measured 12.7 ms appears as 12 in the line: the fraction is cut off and not rounded.
    post(PathManagerEvent::PathSelected{"lan-v4-0", PathKind::lan, IPFamily::ipv4, 12.7});
    EXPECT_TRUE(systemLog_.contains(
        "host path_switch event=selected from=unknown to=lan id=lan-v4-0 family=ipv4 rtt=12ms"));
    events_.clear();
    post(PathManagerEvent::Lost{"lan-v4-0", "timeout"});
    EXPECT_EQ(eventNames().size(), 2u);  // releaseAll, reconnecting
    EXPECT_TRUE(systemLog_.contains("host lost_watchdog_armed reason=path_lost timeoutSec=18.0"));
    // The path comes back one second before the end, and the clock then runs on to 27 seconds
    // after the loss. The session is still there, so the recovery has disarmed the watchdog.
    timers_.advanceBy(17'000);
    post(PathManagerEvent::Recovered{"lan-v4-0", PathKind::lan, IPFamily::ipv4});
    timers_.advanceBy(10'000);
    executor_->runReady();
    ASSERT_EQ(host_->activeSessionId(), sid(1));
    post(PathManagerEvent::Lost{"lan-v4-0", "timeout"});
    // The second loss gets the full 18 seconds again and does not inherit what the first one used
    // up.
    timers_.advanceBy(17'999);
    executor_->runReady();
    ASSERT_EQ(host_->activeSessionId(), sid(1));
    timers_.advanceBy(1);
    executor_->runReady();
    EXPECT_FALSE(host_->activeSessionId());
    EXPECT_EQ(eventsOf<hostevent::Ended>().back().reason, SessionEndReason::noPath);
}

TEST_F(HostChannelTest, RelaySelectionProbesDirectCandidatesUntilADirectPath) {
    startWith(AccessLevel::control);
    sealed(SealedMessage::netInfo(description(1, viewerSocket_.localPort())));
    timers_.advanceBy(1000);  // phase A is over
    executor_->runReady();
    drain(viewerSocket_);
    auto post = [&](PathManagerEvent event) {
        host_->postPathEvent(sid(1), std::move(event));
        executor_->runReady();
    };
    post(PathManagerEvent::PathSelected{"relay-1", PathKind::relay, IPFamily::ipv4, 40});
    // The same selection a second time must not start a second loop. Two loops would show as two
    // probes in the drain below.
    post(PathManagerEvent::PathSelected{"relay-1", PathKind::relay, IPFamily::ipv4, 40});
    // Each switch asks the encoder for a key frame: what the old path lost is too old to resend.
    const std::uint64_t keyFramesOnRelay = engine_->keyFrameRequestCount();
    EXPECT_GE(keyFramesOnRelay, 1u);
    viewerSocket_.waitReadable(20);
    EXPECT_EQ(drain(viewerSocket_), 1u);  // one loop, first probe at once
    // The next probe towards the viewer's direct address follows after 2.5 seconds.
    timers_.advanceBy(2500);
    executor_->runReady();
    viewerSocket_.waitReadable(20);
    EXPECT_EQ(drain(viewerSocket_), 1u);
    post(PathManagerEvent::PathSelected{"lan-v4-0", PathKind::lan, IPFamily::ipv4, 2});
    EXPECT_EQ(engine_->keyFrameRequestCount(), keyFramesOnRelay + 1);
    EXPECT_FALSE(host_->activeSessionForTesting()->directUpgradeProbeTask);
    // Four intervals without a probe: the direct path has ended the loop, since there is nothing
    // better left to look for.
    timers_.advanceBy(10'000);
    executor_->runReady();
    EXPECT_EQ(drain(viewerSocket_), 0u);
    // A binding of an allocation the session does not use is removed.
    post(PathManagerEvent::RelayBound{"relay-7", 7, 100});
    EXPECT_TRUE(
        systemLog_.contains("host relay_bound_stale_removed alloc=7 activeAlloc=0 removedPaths=0"));
}

// ------------------------------------------------------------------ statistics

TEST_F(HostChannelTest, StatisticsEveryTwoSecondsWithLinesAndHeartbeats) {
    startWith(AccessLevel::control);
    // A selected path keeps the negotiation watchdog from ending the session at 60 s.
    runToEnd(*executor_,
             host_->handlePathEvent(sid(1), PathManagerEvent::PathSelected{
                                                "lan-v4-0", PathKind::lan, IPFamily::ipv4, 0}));
    // The engine connects after the selection; then the control channel opens once more,
    // which restarts the loop from now.
    timers_.advanceBy(1000);
    executor_->runReady();
    engine_->drainEvents();
    executor_->runReady();
    engine_->remoteOpensChannel("control");
    engine_->drainEvents();
    executor_->runReady();
    events_.clear();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The first fields go into the engine's statistics and the last four are what the host must
    // report. The samples build on each other, because bitrate and loss come from the difference
    // to the one before.
    struct Sample {
        std::uint64_t videoBytesSent, videoPacketsSent;
        std::int64_t videoPacketsLost;
        std::optional<double> fraction, jitter, availableBps;
        double fps;
        double bitrateKbps, lossPct, jitterMs;
        std::optional<double> availableKbps;
    } samples[] = {
        // First sample: elapsed 2 s. An engine NaN is sent as 0.
        {500'000, 100, 0, 0.05, nan, std::nullopt, 30, 2000, 5, 0, std::nullopt},
        // No fraction: 10 lost of 200 sent since the last sample.
        {1'500'000, 300, 10, std::nullopt, 3.5, 2'000'000, nan, 4000, 5, 3.5, 2000},
        // The counter went back (an engine restart): no bitrate.
        {100, 300, 10, 2.0, std::nullopt, std::nullopt, 60, 0, 100, 0, std::nullopt},
    };
    for (const Sample& s : samples) {
        WebRTCEngineStats stats = WebRTCEngineStats::seed("connected", "connected");
        // Bitrate is the growth in bytes times 8 over 2 seconds: 500000 bytes give 2000 kbps, and
        // going from 500000 to 1500000 gives 4000. A lost fraction of 0.05 is 5 percent, as is 10
        // lost of 200 packets, and a fraction of 2.0 is held to 100.
        stats.videoBytesSent = s.videoBytesSent;
        stats.videoPacketsSent = s.videoPacketsSent;
        stats.videoPacketsLost = s.videoPacketsLost;
        stats.remoteFractionLost = s.fraction;
        stats.videoJitterMs = s.jitter;
        stats.availableOutgoingBitrateBps = s.availableBps;
        stats.videoFps = s.fps;
        engine_->scriptStats(stats);
        // One millisecond short of the interval nothing new has been reported, which fixes the
        // interval at two seconds.
        timers_.advanceBy(1999);
        executor_->runReady();
        const std::size_t before = eventsOf<hostevent::Stats>().size();
        timers_.advanceBy(1);
        executor_->runReady();
        const auto all = eventsOf<hostevent::Stats>();
        ASSERT_EQ(all.size(), before + 1);
        const SessionStatsPayload& p = all.back().stats;
        EXPECT_DOUBLE_EQ(p.bitrateKbps, s.bitrateKbps);
        EXPECT_DOUBLE_EQ(p.lossPct, s.lossPct);
        // A value the engine does not have stays absent, while NaN is a value that was there and
        // becomes 0.
        EXPECT_EQ(p.jitterMs, s.jitter ? std::optional<double>(s.jitterMs) : std::nullopt);
        EXPECT_EQ(p.availableOutgoingBitrateKbps, s.availableKbps);
        EXPECT_DOUBLE_EQ(p.encodeFps, std::isfinite(s.fps) ? s.fps : 0);
        EXPECT_DOUBLE_EQ(p.captureFps, p.encodeFps);  // no collector
        EXPECT_EQ(p.cpuPct, 0);
        // What cannot be encoded would lose the whole message: it reached the viewer.
        std::size_t statsSent = 0;
        for (const auto& m : controlSent())
            statsSent += m.get<ControlChannelMessage::Kind::stats>() != nullptr;
        // JSON has no form for NaN, so a value let through would show up here as a missing
        // message.
        EXPECT_EQ(statsSent, all.size());
    }
    // With a collector set, the capture rate and the processor load come from it and no longer
    // from the encoder's rate and 0.
    host_->setStatsCollector([] { return std::pair<double, double>{24.0, 12.5}; });
    // The three samples were ticks 1 to 3. The line comes with the fifth tick, after 10 seconds,
    // and the heartbeat with the thirtieth, after 60. The engine keeps the last scripted numbers,
    // so the byte count stands still and the bitrate is 0.
    for (int tick = 4; tick <= 30; ++tick) {
        timers_.advanceBy(2000);
        executor_->runReady();
        const bool line = systemLog_.contains("host stats path=lan bitrateKbps=0 fps=60.0");
        if (tick == 4) EXPECT_FALSE(line);
        if (tick == 5) EXPECT_TRUE(line);
        EXPECT_EQ(transport_->sentOf<Case::sessionHeartbeat>().size(), tick == 30 ? 1u : 0u);
    }
    EXPECT_EQ(eventsOf<hostevent::Stats>().back().stats.captureFps, 24.0);
    EXPECT_EQ(eventsOf<hostevent::Stats>().back().stats.cpuPct, 12.5);
    EXPECT_TRUE(systemLog_.contains(
        "host stats path=lan bitrateKbps=0 fps=60.0 rttMs=0.0 lossPct=100.00 pktsLost=10 "
        "jitterMs=0.0 freezes=0 freezeDurS=0.00 availOutKbps=0 app="));
    // The loop ends with the session and never reports for the next one.
    cancel(alice_, sid(1));
    connect(alice_, sid(2));
    events_.clear();
    // Time for five more reports. The control channel of the new session has not been opened, so
    // an event here could come only from the old loop.
    timers_.advanceBy(10'000);
    executor_->runReady();
    EXPECT_TRUE(eventsOf<hostevent::Stats>().empty());
}

}  // namespace
}  // namespace kx::test
