// The viewer session controller against a scripted host over the in-process bus: the host
// speaks the real handshake (signed accept and reject) and opens what arrives with its own
// sealed channel; the engine is the fake, whose events come from its own thread.

#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

#include <limits>
#include "KXMedia/FakeWebRTCEngine.hpp"
#include "KXSession/InMemorySignalingBus.hpp"
#include "KXSession/LocalPairedDeviceStore.hpp"
#include "KXSession/LoopbackSignalingTransport.hpp"
#include "KXSession/SessionControllers/KXHostSessionController.hpp"
#include "KXSession/SessionControllers/KXViewerSessionController.hpp"
#include "crypto/EphemeralKeyPair.hpp"
#include "crypto/SessionHandshakeCrypto.hpp"
#include "protocol/Base64URL.hpp"
#include "protocol/KXJSONCoding.hpp"
#include "runtime/ManualExecutor.hpp"
#include "runtime/ManualTimers.hpp"

#include "KXSession/tests/ViewerControllerTestSupport.hpp"

namespace kx {
namespace {

// ---------------------------------------------------------------- connect

TEST_F(ViewerControllerTest, AcceptSetsUpTheSessionAndSendsNetInfoThenOffer) {
    // The phases come from the events the viewer emitted. Without confirmEachTime on the record,
    // the path goes straight from requesting to negotiating.
    connectAndAccept();
    EXPECT_EQ(phases(), (std::vector<Case>{Case::requesting, Case::negotiating}));
    EXPECT_FALSE(host.request->forceTakeover.has_value());
    // The host can list these kinds only after opening each message with its own sealed channel,
    // so the check also shows that both ends derived matching keys from the handshake. The order
    // matters too: net.info has to be sent before the offer.
    EXPECT_EQ(host.openedKinds(),
              (std::vector<SealedMessage::Kind>{SealedMessage::Kind::netInfo,
                                                SealedMessage::Kind::sdpOffer}));
    EXPECT_EQ(viewer->activeGrants(), controlGrants);
    // The pending id and the active id exclude each other. Once the accept has made a session,
    // nothing may stay pending, or a second accept could be matched to the same request.
    EXPECT_FALSE(viewer->pendingSessionIdForTesting());
    // Audio starts off even though the grants allow it. Only setMicEnabled turns it on later.
    EXPECT_EQ(engine()->localAudioEnabled(), false);
}

TEST_F(ViewerControllerTest, ConfigFloorsAndDefaults) {
    KXViewerSessionController::Config config;
    config.loopbackOnlyForTesting = true;
    // Each value here lies below what the controller accepts. The numbers are raised to a floor
    // (0.1 to 0.2, 100 to 500, 0 to 0.01), while the empty backoff list is replaced by the whole
    // default list, so the upgrade loop always has a delay to use.
    config.directUpgradeProbeIntervalSeconds = 0.1;
    config.directUpgradePhaseBBackoffsSeconds = {};
    config.preprobeMaxAgeMs = 100;
    config.socketRetireDelaySeconds = 0;
    auto other = controllerWith(config);
    // The corrected values are read back through config(), so what the controller reports is what
    // it works with and not what the caller passed in.
    EXPECT_DOUBLE_EQ(other->config().directUpgradeProbeIntervalSeconds, 0.2);
    EXPECT_EQ(other->config().directUpgradePhaseBBackoffsSeconds,
              (std::vector<double>{30, 120, 300, 600}));
    EXPECT_EQ(other->config().preprobeMaxAgeMs, 500);
    EXPECT_DOUBLE_EQ(other->config().socketRetireDelaySeconds, 0.01);
    EXPECT_FALSE(other->enableHotStandbyRelay());
}

// The recovery total and the signaling send deadline: an absent (not finite) or negative
// value takes the default, a huge one is bounded by a day, the recovery total is at least 1 s.
TEST_F(ViewerControllerTest, AbsentDurationsTakeTheirDefaults) {
    struct Row {
        double given, recoveryTotal, sendDeadline;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Zero counts as a given value, not an absent one: the send deadline keeps 0, while the
    // recovery total is raised to its minimum of 1. At the other end 1e12 is cut to 86400, which
    // is 24 * 3600 seconds.
    for (const Row& row : {Row{nan, 16, 5}, Row{inf, 16, 5}, Row{-1, 16, 5}, Row{0, 1, 0},
                           Row{0.5, 1, 0.5}, Row{30, 30, 30}, Row{1e12, 86400, 86400}}) {
        KXViewerSessionController::Config config;
        config.recoveryTotalTimeoutSeconds = row.given;
        config.signalingSendDeadlineSeconds = row.given;
        auto other = controllerWith(config);
        // The given value is printed on failure, because all rows share these two checks and the
        // line number alone would not tell them apart.
        EXPECT_DOUBLE_EQ(other->config().recoveryTotalTimeoutSeconds, row.recoveryTotal)
            << row.given;
        EXPECT_DOUBLE_EQ(other->config().signalingSendDeadlineSeconds, row.sendDeadline)
            << row.given;
    }
}

TEST_F(ViewerControllerTest, ApprovalPhaseOnlyForConfirmEachTime) {
    // Has to be set before the connect starts, since the flag decides whether awaitingApproval is
    // reported between the request and the accept.
    record.confirmEachTime = true;
    connectAndAccept();
    EXPECT_EQ(phases(),
              (std::vector<Case>{Case::requesting, Case::awaitingApproval, Case::negotiating}));
}

TEST_F(ViewerControllerTest, ConnectWhileASessionRunsEndsItQuietly) {
    connectAndAccept();
    // Copied as a string now, because the next connect clears the active session and this id is
    // needed afterwards to check whose end the server was told about.
    const std::string first = *viewer->activeSessionId();
    // Drops the events of the first session, so that the checks below see only what the second
    // connect causes.
    events.clear();
    startConnect();
    // The second connect has sent its request but has no accept yet. The old session is therefore
    // gone while no new one is active.
    EXPECT_FALSE(viewer->activeSessionId());
    EXPECT_EQ(host.openedKinds().back(), SealedMessage::Kind::sessionEnd);
    // The replaced session is closed towards the host (a sealed sessionEnd) and towards the server
    // (the record checked below), but the caller gets no Ended. It would look like the end of the
    // connect it has just started.
    EXPECT_TRUE(eventsOf<viewerevent::Ended>().empty());
    EXPECT_EQ(phases(), std::vector<Case>{Case::requesting});
    InMemorySignalingBus::Records records;
    runTask(
        [](std::shared_ptr<InMemorySignalingBus> b, InMemorySignalingBus::Records* r) -> Task<> {
            *r = co_await b->records();
        }(bus, &records));
    ASSERT_EQ(records.sessionEndedReceived.size(), 1u);
    EXPECT_EQ(records.sessionEndedReceived[0].body.sessionId, first);
    EXPECT_EQ(records.sessionEndedReceived[0].body.reason, "viewer_closed");
}

TEST_F(ViewerControllerTest, PunchReadyWaitTakesItsAttemptOrTimesOut) {
    connectAndAccept();
    const std::string sessionId = *viewer->activeSessionId();
    using Result = std::optional<std::optional<PunchReadyBody>>;
    // The nested optional keeps two answers apart. An empty outer value means the wait is still
    // suspended; a set outer value with an empty inner one means it finished without a body, by
    // timeout or by the end of the session.
    auto wait = [&](std::int64_t attempt, double seconds, Result* out) {
        // The coroutine lambda captures nothing and takes all it needs as parameters. Parameters
        // are copied into the coroutine frame, whereas captures live in the temporary closure,
        // which is destroyed at the end of this statement while the wait may still be suspended.
        spawn(*executor,
              [](std::shared_ptr<KXViewerSessionController> v, std::string id, std::int64_t a,
                 double s, Result* o) -> Task<> {
                  *o = co_await v->waitForViewerPunchReady(id, a, s);
              }(viewer, sessionId, attempt, seconds, out));
        run();
    };
    PunchReadyBody ready;
    ready.attempt = 1;
    ready.sockets = 3;
    // Delivered before anybody waits for it. The session has to keep the body, because the host
    // may be ready before the viewer asks.
    fromHost(host.sealed(SealedMessage::punchReady(ready)));
    Result early, other, late;
    // Attempt 1 is already there, so the wait finishes within run() and without any time passing
    // on the manual clock.
    wait(1, 5, &early);
    ASSERT_TRUE(early && *early);
    EXPECT_EQ((*early)->sockets, 3);
    // Asks for 50 ms, which is raised to the floor. After 150 ms the wait must still be suspended,
    // and after 150 + 60 = 210 ms it must have finished with an empty body.
    wait(2, 0.05, &other);
    EXPECT_FALSE(other);
    advance(150);
    EXPECT_FALSE(other);  // at least 200 ms
    advance(60);
    ASSERT_TRUE(other);
    EXPECT_FALSE(*other);
    // A body of another attempt leaves the wait waiting; the end resumes it with nothing.
    wait(3, 5, &late);
    fromHost(host.sealed(SealedMessage::punchReady(ready)));
    EXPECT_FALSE(late);
    // The clock does not move after the third wait begins, so its 5 seconds cannot have run out.
    // Only the disconnect can resume it, and without that the coroutine would stay suspended
    // although its session is gone.
    runTask(viewer->disconnect(SessionEndReason::viewerClosed, true, true, std::nullopt));
    ASSERT_TRUE(late);
    EXPECT_FALSE(*late);
}

// One way for a connect to fail before a session exists. hostReason is used by the reject kind
// only. ended is the reason the viewer must report, and the three flags say which extra event is
// raised and whether the host gets a cancel.
struct RefusalCase {
    const char* name;
    enum { reject, offline, timeout, badAccept } kind;
    SessionEndReason hostReason;
    SessionEndReason ended;
    bool hostBusy, hostOffline, cancelSent;
};

class ViewerRefusalTest : public ViewerControllerTest,
                          public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ViewerRefusalTest, EndsTheConnectOnceAndTellsTheHostWhenItGivesUp) {
    const RefusalCase& c = GetParam();
    // The connect waits 6 seconds here, which the timeout case uses up exactly with its advance of
    // 6000 ms.
    startConnect(6);
    const std::string sessionId = host.request->sessionId;
    switch (c.kind) {
        case RefusalCase::reject:
            fromHost(host.reject(viewerIdentity.deviceId(), c.hostReason, "Alice"));
            break;
        case RefusalCase::offline:
            // This error names no envelope that it answers. Peer-offline is still taken as the
            // answer to the waiting connect, unlike a rate limit without such an id, which is
            // ignored.
            viewer->receiveEnvelope(serverError(ProtocolErrorCode::peerOffline, std::nullopt));
            run();
            break;
        case RefusalCase::timeout:
            advance(6000);
            break;
        case RefusalCase::badAccept: {
            // The accept is built and signed properly first and changed afterwards. The signature
            // covers the grants, so a single altered flag must make the viewer refuse the whole
            // message.
            PeerPayload accept = host.accept(viewerIdentity.deviceId(), controlGrants, 0);
            auto message = *accept.get<ConnectAcceptMessage>();
            message.grants.files = false;  // no longer what was signed
            fromHost(PeerPayload(message));
            break;
        }
    }
    // The whole list is compared, not just its last entry, so a second Ended from another path
    // would fail the test as well.
    EXPECT_EQ(eventsOf<viewerevent::Ended>(), (std::vector<viewerevent::Ended>{{c.ended}}));
    EXPECT_EQ(eventsOf<viewerevent::HostBusy>().size(), c.hostBusy ? 1u : 0u);
    EXPECT_EQ(eventsOf<viewerevent::HostOffline>().size(), c.hostOffline ? 1u : 0u);
    // A cancel is sent only when the viewer gives up by itself, on a timeout or an accept it
    // refuses, because the host may then still count on the connect. After a reject, or with the
    // host offline, there is nobody to tell.
    EXPECT_EQ(host.cancels(),
              c.cancelSent ? std::vector<std::string>{sessionId} : std::vector<std::string>{});
    EXPECT_EQ(viewer->phase(), ViewerSessionPhase::ended(c.ended));
    EXPECT_FALSE(viewer->pendingSessionIdForTesting());
    // A late accept finds nothing pending.
    fromHost(host.accept(viewerIdentity.deviceId(), controlGrants, 0));
    EXPECT_FALSE(viewer->activeSessionId());
}

INSTANTIATE_TEST_SUITE_P(
    Table, ViewerRefusalTest,
    ::testing::Values(
        RefusalCase{"busy", RefusalCase::reject, SessionEndReason::busy, SessionEndReason::busy,
                    true, false, false},
        RefusalCase{"denied", RefusalCase::reject, SessionEndReason::denied,
                    SessionEndReason::denied, false, false, false},
        RefusalCase{
            "offline", RefusalCase::offline, {}, SessionEndReason::timeout, false, true, false},
        RefusalCase{
            "timeout", RefusalCase::timeout, {}, SessionEndReason::timeout, false, false, true},
        RefusalCase{
            "badAccept", RefusalCase::badAccept, {}, SessionEndReason::denied, false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ViewerControllerTest, CancelWhileWaitingReportsOneEndAndTellsTheHost) {
    startConnect();
    // There is no session yet and so no sealed channel to carry a sessionEnd. The host learns of
    // the end through a cancel that names this request id.
    const std::string sessionId = host.request->sessionId;
    runTask(viewer->cancel());
    EXPECT_EQ(eventsOf<viewerevent::Ended>(),
              (std::vector<viewerevent::Ended>{{SessionEndReason::viewerClosed}}));
    EXPECT_EQ(host.cancels(), std::vector<std::string>{sessionId});
    advance(40000);  // the old timer finds nothing
    EXPECT_EQ(eventsOf<viewerevent::Ended>().size(), 1u);
}

// However a session ended, a later cancel or end call reports nothing more: one end per
// session, and the phase keeps the reason it ended with.
TEST_F(ViewerControllerTest, ACancelAfterTheEndReportsNoSecondEnd) {
    // Four ways to end, two of them before a session exists and two after. The functions hold
    // references to the fixture and to the test's own scope, so they may be called only inside
    // this test.
    const struct {
        const char* name;
        std::function<void()> end;
        SessionEndReason reason;
    } cases[] = {
        {"cancelWhileWaiting",
         [&] {
             startConnect();
             runTask(viewer->cancel());
         },
         SessionEndReason::viewerClosed},
        {"cancelOfTheSession",
         [&] {
             connectAndAccept();
             runTask(viewer->cancel());
         },
         SessionEndReason::viewerClosed},
        {"hostRejects",
         [&] {
             startConnect();
             fromHost(host.reject(viewerIdentity.deviceId(), SessionEndReason::busy));
         },
         SessionEndReason::busy},
        {"hostEnds",
         [&] {
             connectAndAccept();
             fromHost(host.sealed(SealedMessage::sessionEnd(
                 SessionEndBody{SessionEndReason::hostQuit, std::nullopt})));
         },
         SessionEndReason::hostQuit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases run on the same controller, one after another. Without the clear, the Ended of
        // the previous case would be counted again; the reuse also shows that an ended controller
        // can connect anew.
        events.clear();
        c.end();
        ASSERT_EQ(eventsOf<viewerevent::Ended>(), (std::vector<viewerevent::Ended>{{c.reason}}));
        runTask(viewer->cancel());
        runTask(viewer->cancel());
        // The reason differs on purpose from each reason in the table. If this late call still
        // took effect, the phase would change to noPath and the last check of the loop would fail.
        runTask(viewer->disconnect(SessionEndReason::noPath, true, true, std::nullopt));
        EXPECT_EQ(eventsOf<viewerevent::Ended>().size(), 1u);
        EXPECT_EQ(viewer->phase(), ViewerSessionPhase::ended(c.reason));
    }
}

TEST_F(ViewerControllerTest, SecondConnectSupersedesTheWaitingOne) {
    startConnect();
    // Taken before the second connect, which puts its own request into host.request.
    const std::string first = host.request->sessionId;
    startConnect();
    const std::string second = host.request->sessionId;
    ASSERT_NE(first, second);
    // The superseded request is withdrawn at the host, while the caller hears no Ended: from its
    // side one connect is still in progress.
    EXPECT_EQ(host.cancels(), std::vector<std::string>{first});
    EXPECT_TRUE(eventsOf<viewerevent::Ended>().empty());
    EXPECT_EQ(viewer->pendingSessionIdForTesting(), second);
    // An accept of the first connect is not taken; the second one sets up.
    fromHost(host.accept(viewerIdentity.deviceId(), controlGrants, 0));
    EXPECT_EQ(viewer->activeSessionId(), second);
    EXPECT_TRUE(eventsOf<viewerevent::Ended>().empty());
}

TEST_F(ViewerControllerTest, EarlyAcceptIsUsedAndOnlyThePendingHostIsHeard) {
    // An accept from another device, and a reject with a bad signature, change nothing.
    startConnect();
    ScriptedHost stranger;
    // The stranger answers the right request, so its accept fits in everything but the sender. It
    // must not be taken merely because the session id is known.
    stranger.request = host.request;
    viewer->receiveEnvelope(
        recvFrom(stranger.id(), stranger.accept(viewerIdentity.deviceId(), controlGrants, 0)));
    // Here the envelope names the right host, but the content was signed by the stranger. The
    // sender's id alone is therefore not enough, and the reject must pass the signature check
    // before it can end the connect.
    viewer->receiveEnvelope(
        recvFrom(host.id(), stranger.reject(viewerIdentity.deviceId(), SessionEndReason::denied)));
    run();
    EXPECT_TRUE(eventsOf<viewerevent::Ended>().empty());
    EXPECT_TRUE(viewer->pendingSessionIdForTesting());
    // The true accept still works, which shows that the two refused messages did not use up the
    // pending connect or its key material.
    fromHost(host.accept(viewerIdentity.deviceId(), controlGrants, 0));
    EXPECT_TRUE(viewer->activeSessionId());
}

TEST_F(ViewerControllerTest, ServerErrorsCountOnlyWhenTheyAnswerTheConnect) {
    startConnect();
    // The connect request was the transport's first envelope.
    viewer->receiveEnvelope(serverError(ProtocolErrorCode::peerOffline, "c-99"));
    // A rate limit without a reference could belong to any envelope the viewer sent, so it cannot
    // be held against the connect.
    viewer->receiveEnvelope(serverError(ProtocolErrorCode::rateLimited, std::nullopt));
    run();
    EXPECT_TRUE(eventsOf<viewerevent::Ended>().empty());
    EXPECT_TRUE(eventsOf<viewerevent::HostOffline>().empty());
    // The same error code now refers to the connect request itself, c-1, and ends the connect with
    // reason internal. As the viewer gives up here, the host is sent a cancel.
    viewer->receiveEnvelope(serverError(ProtocolErrorCode::rateLimited, "c-1"));
    run();
    EXPECT_EQ(eventsOf<viewerevent::Ended>(),
              (std::vector<viewerevent::Ended>{{SessionEndReason::internal}}));
    EXPECT_EQ(host.cancels().size(), 1u);
}

TEST_F(ViewerControllerTest, EarlySealedFromTheHostAreReplayedAfterOurNetInfo) {
    startConnect();
    // Built first but delivered last. The host can seal messages once it has made its accept, so
    // its traffic may overtake the accept on the way to a viewer that cannot open it yet.
    PeerPayload accept = host.accept(viewerIdentity.deviceId(), controlGrants, 0);
    // Before the accept: the host's net.info and its end; a stranger's envelope is not kept.
    NetInfoBody info;
    info.attempt = 1;
    viewer->receiveEnvelope(recvFrom(host.id(), host.sealed(SealedMessage::netInfo(info))));
    viewer->receiveEnvelope(
        recvFrom(host.id(), host.sealed(SealedMessage::sessionEnd(
                                SessionEndBody{SessionEndReason::hostQuit, std::nullopt}))));
    ScriptedHost stranger;
    // The content is again sealed by the host, but the envelope comes from another device.
    // Buffering goes by the sender, so the count stays at 2, not 3.
    viewer->receiveEnvelope(recvFrom(stranger.id(), host.sealed(SealedMessage::netInfo(info))));
    run();
    EXPECT_EQ(viewer->bufferedSealedEnvelopeCountForTesting(), 2u);
    fromHost(accept);
    // Our report went out first; the replayed end then closed the session.
    ASSERT_FALSE(host.opened.empty());
    // The viewer's net.info has to leave before the buffer is replayed. In the other order the
    // replayed sessionEnd would close the session first, and the host would never get the report.
    EXPECT_EQ(host.openedKinds().front(), SealedMessage::Kind::netInfo);
    EXPECT_EQ(eventsOf<viewerevent::Ended>(),
              (std::vector<viewerevent::Ended>{{SessionEndReason::hostQuit}}));
}

// ---------------------------------------------------------------- sealed messages

TEST_F(ViewerControllerTest, SealedSequenceRisesAcrossConcurrentWork) {
    connectAndAccept();
    // Makes the fake engine stop inside the next setRemoteDescription, so the handling of the
    // answer stays suspended while the session goes on sending.
    engine()->holdNext(FakeEngineStep::setRemoteDescription);
    fromHost(host.sealed(SealedMessage::sdpAnswer(SDPBody{"v=0\r\n"})));
    // While the answer waits in the engine, more sealed traffic goes out.
    for (int i = 0; i < 3; ++i)
        runTask(viewer->sendSealed(SealedMessage::pathLost(PathLostBody{})));
    engine()->releaseHeld();
    run();
    runTask(viewer->disconnect(SessionEndReason::viewerClosed, true, true, std::nullopt));
    // Starting from 0 with a strict comparison also requires the first sequence number to be at
    // least 1. An equal or lower number later on would mean that two sends took their numbers out
    // of order.
    std::uint64_t last = 0;
    for (const auto& [seq, message] : host.opened) {
        EXPECT_GT(seq, last);
        last = seq;
    }
    // Two messages from the connect (net.info and the offer), three pathLost and one sessionEnd
    // make 6, so none was lost or sent twice.
    EXPECT_EQ(host.opened.size(), 6u);
    EXPECT_EQ(host.openedKinds().back(), SealedMessage::Kind::sessionEnd);
}

TEST_F(ViewerControllerTest, HostSessionEndEndsWithoutNotifyingTheHost) {
    connectAndAccept();
    // Counted before the host's end arrives. The number must not grow, because answering a
    // sessionEnd with another one would tell the host what it has just said itself.
    const std::size_t sealedBefore = host.opened.size();
    fromHost(
        host.sealed(SealedMessage::sessionEnd(SessionEndBody{SessionEndReason::takenOver, "Bob"})));
    EXPECT_EQ(host.opened.size(), sealedBefore);
    // The last three events are checked by position: who took over, then the ended phase, then
    // Ended. A listener that reacts to Ended can rely on the name and the phase having arrived
    // already.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(std::get<viewerevent::TakenOver>(events[events.size() - 3]).byPeerName, "Bob");
    EXPECT_EQ(std::get<viewerevent::Phase>(events[events.size() - 2]).phase,
              ViewerSessionPhase::ended(SessionEndReason::takenOver));
    EXPECT_EQ(std::get<viewerevent::Ended>(events.back()).reason, SessionEndReason::takenOver);
    run();
    auto records = [&] {
        InMemorySignalingBus::Records out;
        runTask([](std::shared_ptr<InMemorySignalingBus> b,
                   InMemorySignalingBus::Records* r) -> Task<> {
            *r = co_await b->records();
        }(bus, &out));
        return out;
    }();
    // The server is told nevertheless, exactly once and with the host's reason; only the sealed
    // message to the host is left out.
    ASSERT_EQ(records.sessionEndedReceived.size(), 1u);
    EXPECT_EQ(records.sessionEndedReceived[0].body.reason, "taken_over");
}

// The frame age the viewer core reads: from the session's latest decoded frame on the monotonic
// clock; none before the first frame and once the session is gone.
TEST_F(ViewerControllerTest, SecondsSinceLastFrameFollowsEveryDecodedFrameOfTheSession) {
    EXPECT_FALSE(viewer->secondsSinceLastFrame());
    connectAndAccept();
    EXPECT_FALSE(viewer->secondsSinceLastFrame());
    const std::string id = *viewer->activeSessionId();
    viewer->handleRemoteVideoFrame(id);
    // Exact comparison works because the monotonic clock is manual: no time passes between the
    // frame and this read, and 1500 ms give exactly 1.5 seconds.
    EXPECT_EQ(viewer->secondsSinceLastFrame(), 0.0);
    advance(1500);
    EXPECT_EQ(viewer->secondsSinceLastFrame(), 1.5);
    viewer->handleRemoteVideoFrame(id);  // each frame, not only the first
    advance(250);
    EXPECT_EQ(viewer->secondsSinceLastFrame(), 0.25);
    // A frame of another session must not refresh the age. The age grows from 0.25 to 0.5 over the
    // next 250 ms; had the frame counted, it would be 0.25 again.
    viewer->handleRemoteVideoFrame("another-session");
    advance(250);
    EXPECT_EQ(viewer->secondsSinceLastFrame(), 0.5);
    runTask(viewer->cancel());
    EXPECT_FALSE(viewer->secondsSinceLastFrame());
}

TEST_F(ViewerControllerTest, RelayDenialWaitsForARunningNegotiation) {
    connectAndAccept();
    const std::string sessionId = *viewer->activeSessionId();
    // The accessor returns a const pointer, so the test casts it away to plant a token in
    // pathTask. To the controller this looks like a path negotiation in progress, without running
    // one.
    const_cast<KXViewerSessionController::ActiveViewerSession*>(viewer->activeSessionForTesting())
        ->pathTask = CancelToken();
    // With a negotiation running, a denied relay is not final, since another path may still
    // succeed. The session therefore stays.
    viewer->receiveEnvelope(
        WSEnvelope{1, "r", std::nullopt, 0, RelayDeniedBody{"relay_unavailable", sessionId}});
    run();
    EXPECT_TRUE(viewer->activeSessionId());
    const_cast<KXViewerSessionController::ActiveViewerSession*>(viewer->activeSessionForTesting())
        ->pathTask.reset();
    // With pathTask empty nothing is left that could find a path, so the same kind of message ends
    // the session at once, with a reason taken from its code.
    viewer->receiveEnvelope(
        WSEnvelope{1, "r", std::nullopt, 0, RelayDeniedBody{"relay_no_quota", sessionId}});
    run();
    EXPECT_EQ(eventsOf<viewerevent::Ended>(),
              (std::vector<viewerevent::Ended>{{SessionEndReason::relayNoQuota}}));
}

TEST_F(ViewerControllerTest, ClockSamplesSaturateAndIgnoreImplausibleTimes) {
    // The expected offset of 5000 is the server time of 1,005,000 less the local wall clock, which
    // stands at 1,000,000.
    viewer->receiveEnvelope(WSEnvelope{1, "p", std::nullopt, 0, PongBody{0, 1'005'000}});
    run();
    EXPECT_EQ(viewer->localServerClock().lastObservedOffsetMs, 5000);
    // Subtracting the local time from the smallest 64-bit value would overflow, which is undefined
    // for signed integers. The sample has to be dropped and the earlier offset kept.
    viewer->receiveEnvelope(
        WSEnvelope{1, "p", std::nullopt, 0, PongBody{0, std::numeric_limits<std::int64_t>::min()}});
    run();
    EXPECT_EQ(viewer->localServerClock().lastObservedOffsetMs, 5000);
}

// ---------------------------------------------------------------- end

TEST_F(ViewerControllerTest, EndWhileOfflineIsDeferredWithItsRelayReleases) {
    connectAndAccept();
    auto* session = const_cast<KXViewerSessionController::ActiveViewerSession*>(
        viewer->activeSessionForTesting());
    // Allocation 7 is both the active one and in the replaced list. The releases must come out as
    // 7 and 5, the active one first and each id once.
    session->activeRelayAllocationId = 7;
    session->replacedRelayAllocationIds = {5, 7};
    // Copied out of the session, because the disconnect below destroys it and the pointer must not
    // be used after that.
    const std::string sessionId = session->sessionId;
    runTask([](std::shared_ptr<LoopbackSignalingTransport> t) -> Task<> {
        co_await t->setSimulatedOffline(true);
    }(transport));
    runTask(viewer->disconnect(SessionEndReason::viewerClosed, true, true, std::nullopt));
    // The end could not be sent, so the controller keeps it together with the unsent releases. The
    // session itself is already closed locally and does not wait for the network.
    ASSERT_TRUE(viewer->pendingDeferredSessionEndForTesting());
    EXPECT_EQ(viewer->pendingDeferredSessionEndForTesting()->unsentRelayReleases,
              (std::vector<std::uint64_t>{7, 5}));
    runTask([](std::shared_ptr<LoopbackSignalingTransport> t) -> Task<> {
        co_await t->setSimulatedOffline(false);
    }(transport));
    // The reconnect sends what was kept and clears it, so a later reconnect would not repeat it.
    // The flag checked at the end tells the server that this end is reported late.
    runTask(viewer->handleSignalingReconnected());
    EXPECT_FALSE(viewer->pendingDeferredSessionEndForTesting());
    InMemorySignalingBus::Records records;
    runTask(
        [](std::shared_ptr<InMemorySignalingBus> b, InMemorySignalingBus::Records* r) -> Task<> {
            *r = co_await b->records();
        }(bus, &records));
    EXPECT_EQ(records.releasedRelayAllocationIds, (std::vector<std::uint64_t>{7, 5}));
    ASSERT_EQ(records.sessionEndedReceived.size(), 1u);
    EXPECT_EQ(records.sessionEndedReceived[0].body.sessionId, sessionId);
    EXPECT_EQ(records.sessionEndedReceived[0].body.deferredAfterDisconnect, true);
}

// ---------------------------------------------------------------- data channels

TEST_F(ViewerControllerTest, ControlOpenSendsHelloAndPrefsAndStartsStats) {
    connectAndAccept();
    engine()->remoteOpensChannel("control");
    run();
    engine()->remoteOpensChannel("input");
    run();
    const auto control = sentOn("control");
    // Hello has to come first and the preferences second. Opening the input channel afterwards
    // adds nothing to control.
    ASSERT_EQ(control.size(), 2u);
    EXPECT_NE(control[0].find("\"t\":\"hello\""), std::string::npos);
    EXPECT_NE(control[1].find("\"maxWidth\":3024"), std::string::npos);
    WebRTCEngineStats stats;
    // Over the 2 second interval 500,000 bytes are 4,000,000 bits, which gives 2000 kbit/s. The
    // loss is 10 of 90 + 10 packets, so 10 percent.
    stats.videoBytesReceived = 500000;
    stats.videoPacketsReceived = 90;
    stats.videoPacketsLost = 10;
    engine()->scriptStats(stats);
    advance(2000);
    const auto reports = eventsOf<viewerevent::Stats>();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_DOUBLE_EQ(reports[0].payload.bitrateKbps, 2000);
    EXPECT_DOUBLE_EQ(reports[0].payload.lossPct, 10);
    // Rates come from the difference to the previous sample: 1,250,000 more bytes in 2 seconds are
    // 5000 kbit/s. The packet counters stay as they were, so the interval has 0 packets, and the
    // loss must be 0 instead of a division by zero.
    stats.videoBytesReceived += 1'250'000;
    engine()->scriptStats(stats);
    advance(2000);
    ASSERT_EQ(eventsOf<viewerevent::Stats>().size(), 2u);
    EXPECT_DOUBLE_EQ(eventsOf<viewerevent::Stats>()[1].payload.bitrateKbps, 5000);
    EXPECT_DOUBLE_EQ(eventsOf<viewerevent::Stats>()[1].payload.lossPct, 0);
    EXPECT_FALSE(eventsOf<viewerevent::Stats>()[1].fromHost);
    // The host's own report over the control channel says it is the host's.
    engine()->remoteOpensChannel("control");
    run();
    const std::string hostReport = KXJSONCoding::encode(ControlChannelMessage::stats({}));
    engine()->remoteSendsMessage("control", {hostReport.begin(), hostReport.end()}, false);
    run();
    // No time has passed since the second report, so the third one can only come from the host's
    // message and not from the viewer's own loop.
    ASSERT_EQ(eventsOf<viewerevent::Stats>().size(), 3u);
    EXPECT_TRUE(eventsOf<viewerevent::Stats>()[2].fromHost);
}

TEST_F(ViewerControllerTest, StatsLoopEndsWhenTheControllerIsReleased) {
    connectAndAccept();
    engine()->remoteOpensChannel("control");
    run();
    // A weak reference is the only one the test keeps after the reset. If the stats loop held the
    // controller strongly while it sleeps, the controller would never be destroyed and this would
    // not expire.
    std::weak_ptr<KXViewerSessionController> weak = viewer;
    events.clear();
    viewer.reset();
    advance(2000);
    advance(2000);
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(timers.pendingTimers(), 0u);  // the loop has ended, not only gone quiet
}

TEST_F(ViewerControllerTest, HostStateAndMessagesBecomeEvents) {
    connectAndAccept();
    ControlHostState state;
    // View access with no further grants. The state is what later makes sendUnlockScreen return
    // false, although the control channel is open.
    state.grants = SessionGrants{AccessLevel::view, false, false, false};
    const auto bytes = [](const auto& message) {
        const std::string text = KXJSONCoding::encode(message);
        return std::vector<std::uint8_t>(text.begin(), text.end());
    };
    engine()->remoteOpensChannel("control");
    engine()->remoteOpensChannel("file-abc");
    run();
    engine()->remoteSendsMessage("control", bytes(ControlChannelMessage::hostState(state)), false);
    // The same state arrives twice. Each one is passed on as a HostState event, but InputReady is
    // raised only for the first.
    engine()->remoteSendsMessage("control", bytes(ControlChannelMessage::hostState(state)), false);
    // Valid JSON without a message type. It has to be dropped without an event and without
    // disturbing the messages after it.
    engine()->remoteSendsMessage("control", {'{', '}'}, false);
    engine()->remoteSendsMessage("file-abc", {1, 2, 3}, true);
    // The same bytes sent as text. Only binary messages count as file data, so a single FileChunk
    // is expected, with its id taken from the label after "file-".
    engine()->remoteSendsMessage("file-abc", {1, 2, 3}, false);
    run();
    EXPECT_EQ(eventsOf<viewerevent::HostState>().size(), 2u);
    EXPECT_EQ(eventsOf<viewerevent::InputReady>().size(), 1u);
    EXPECT_EQ(viewer->phase().value, Case::inputReady);
    EXPECT_EQ(eventsOf<viewerevent::FileChunk>(),
              (std::vector<viewerevent::FileChunk>{{"abc", {1, 2, 3}}}));
    // View-only now: input is not sent, release-all is.
    viewer->sendKey(4, true);
    viewer->sendReleaseAll();
    EXPECT_FALSE(viewer->sendUnlockScreen("pw"));
    EXPECT_EQ(sentOn("input").size(), 0u);  // "input" is not open: nothing leaves
}

// A control channel the host closed: the password is not sent and the caller hears so.
TEST_F(ViewerControllerTest, UnlockScreenOnAClosedControlChannelFails) {
    connectAndAccept();
    engine()->remoteOpensChannel("control");
    run();
    // Compared as a difference, so the test does not depend on how many messages the opening of
    // the channel sends.
    const std::size_t before = sentOn("control").size();  // the hello and what follows it
    EXPECT_TRUE(viewer->sendUnlockScreen("pw"));
    ASSERT_EQ(sentOn("control").size(), before + 1);
    EXPECT_NE(sentOn("control").back().find("unlock"), std::string::npos);
    engine()->remoteClosesChannel("control");
    run();
    EXPECT_FALSE(viewer->sendUnlockScreen("pw"));
    EXPECT_EQ(sentOn("control").size(), before + 1);
    EXPECT_TRUE(viewer->activeSessionId());  // a failed send ends nothing
}

// Clipboard and file-control sends answer whether the channel took the message: the viewer
// application must not report a text or a file offer as sent when it was not.
TEST_F(ViewerControllerTest, ClipboardAndFileControlSendsAnswerWhetherTheyWereSent) {
    const auto offer = ClipChannelMessage::get(ClipGetMessage{"pull-1", ClipboardKind::text});
    const auto cancel = ControlChannelMessage::fileCancel(FileCancelMessage{"tx-1"});
    EXPECT_FALSE(viewer->sendClipboard(offer));  // no session
    EXPECT_FALSE(viewer->sendFileControl(cancel));
    connectAndAccept();
    engine()->remoteOpensChannel("control");
    engine()->remoteOpensChannel("clip");
    run();
    EXPECT_TRUE(viewer->sendClipboard(offer));
    EXPECT_TRUE(viewer->sendFileControl(cancel));
    // Only the channels close; session and grants stay as they were. The change from true to false
    // can therefore only come from the channel that no longer takes messages.
    engine()->remoteClosesChannel("clip");
    engine()->remoteClosesChannel("control");
    run();
    EXPECT_FALSE(viewer->sendClipboard(offer));
    EXPECT_FALSE(viewer->sendFileControl(cancel));
}

TEST_F(ViewerControllerTest, ClipboardAndFileControlSendsWithoutTheirGrantAnswerFalse) {
    // Control access but none of the three extra grants. Both channels are opened below, so a
    // false answer can only come from the missing grant.
    connectAndAccept(SessionGrants{AccessLevel::control, false, false, false});
    engine()->remoteOpensChannel("control");
    engine()->remoteOpensChannel("clip");
    run();
    EXPECT_FALSE(viewer->sendClipboard(
        ClipChannelMessage::get(ClipGetMessage{"pull-1", ClipboardKind::text})));
    EXPECT_FALSE(
        viewer->sendFileControl(ControlChannelMessage::fileCancel(FileCancelMessage{"tx-1"})));
    EXPECT_TRUE(sentOn("clip").empty());
}

struct MicOffCase {
    const char* name;
    enum { background, permission, switchOff } how;
};

class ViewerMicTest : public ViewerControllerTest,
                      public ::testing::WithParamInterface<MicOffCase> {};

TEST_P(ViewerMicTest, NoSampleReachesTheEngineAfterMicOff) {
    connectAndAccept();
    engine()->remoteOpensChannel("control");
    run();
    auto device = engine()->fakeAudioDevice();
    device->setRecording(true);
    ASSERT_TRUE(viewer->setMicEnabled(true));
    // 960 floats are 480 frames of 2 channels, matching the frame and channel counts passed with
    // each call. A larger frame count would read past the end of the vector.
    const std::vector<float> samples(960, 0.25f);
    viewer->enqueueLocalMicDirect(samples.data(), 480, 2);
    // Shows that samples do reach the device while the microphone is on. Without this, an
    // unchanged count at the end would prove nothing.
    ASSERT_GT(device->deliveredFrameCount(), 0u);
    // The capture thread keeps feeding while the controller switches the microphone off.
    std::atomic<bool> stop{false};
    std::thread capture([&] {
        while (!stop) viewer->enqueueLocalMicDirect(samples.data(), 480, 2);
    });
    switch (GetParam().how) {
        case MicOffCase::background:
            viewer->enterBackgroundOrInterrupt();
            break;
        case MicOffCase::permission: {
            ControlPermChanged change;
            // Only the first flag, the microphone's, is withdrawn. Access, clipboard and files
            // stay, so nothing else can be what silences the audio.
            change.grants = SessionGrants{AccessLevel::control, false, true, true};
            const std::string text =
                KXJSONCoding::encode(ControlChannelMessage::permChanged(change));
            engine()->remoteSendsMessage("control", {text.begin(), text.end()}, false);
            run();
            break;
        }
        case MicOffCase::switchOff:
            viewer->setMicEnabled(false);
            break;
    }
    // Set only after the switch-off has returned, so the capture thread was calling in during the
    // whole of it.
    stop = true;
    capture.join();
    // Read after the join, when no other thread can change the count. The four calls that follow
    // come from this thread and must leave it as it is.
    const std::uint64_t deliveredAfterMute = device->deliveredFrameCount();
    for (int i = 0; i < 4; ++i) viewer->enqueueLocalMicDirect(samples.data(), 480, 2);
    EXPECT_EQ(device->deliveredFrameCount(), deliveredAfterMute);
    EXPECT_FALSE(viewer->activeSessionForTesting()->micEnabled);
    EXPECT_EQ(engine()->localAudioEnabled(), false);
}

INSTANTIATE_TEST_SUITE_P(Paths, ViewerMicTest,
                         ::testing::Values(MicOffCase{"background", MicOffCase::background},
                                           MicOffCase{"permission", MicOffCase::permission},
                                           MicOffCase{"switchOff", MicOffCase::switchOff}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ViewerControllerTest, FileChunkRechecksTheGrantAfterWaiting) {
    connectAndAccept();
    engine()->remoteOpensChannel("control");
    engine()->remoteOpensChannel("file-t1");
    run();
    // 4u << 20 is 4,194,304 bytes already queued, enough to make the next chunk wait for the
    // channel to drain.
    engine()->setBufferedAmount("file-t1", 4u << 20);
    std::string what;
    // The exception is caught inside the coroutine and its text is written to the test's local
    // string, which outlives the coroutine because the time advanced below lets it finish.
    spawn(*executor, [](std::shared_ptr<KXViewerSessionController> v, std::string* w) -> Task<> {
        try {
            co_await v->sendFileChunk("t1", {1, 2});
        } catch (const std::exception& e) {
            *w = e.what();
        }
    }(viewer, &what));
    run();
    // The host withdraws the files grant while the chunk waits for the buffer.
    ControlPermChanged change;
    // Only the last flag, files, goes to false. The chunk passed its first grant check before
    // this, so it can be stopped only by a second check after the wait.
    change.grants = SessionGrants{AccessLevel::control, true, true, false};
    const std::string text = KXJSONCoding::encode(ControlChannelMessage::permChanged(change));
    engine()->remoteSendsMessage("control", {text.begin(), text.end()}, false);
    run();
    // The buffered amount never drops in this test, so the wait has to run out by itself. The
    // error must then name the missing grant.
    advance(31000);
    EXPECT_NE(what.find("File transfer not granted"), std::string::npos) << what;
    for (const auto& m : engine()->sentMessages()) EXPECT_NE(m.label, "file-t1");
}

// ---------------------------------------------------------------- against the host controller

TEST_F(ViewerControllerTest, RealHostAcceptsAndItsEndIsReportedOnce) {
    // Takes over the scripted host's device id, so the viewer's connect request reaches a real
    // controller. Both wall clocks start at the same 1,000,000.
    auto hostTransport = std::make_shared<LoopbackSignalingTransport>(
        executor, host.id(), bus, timers.wallClock(1'000'000), timers.wallClock(1'000'000),
        timers.steadyClock());
    auto store = std::make_shared<LocalPairedDeviceStore>(executor, std::nullopt, 100);
    engines->setPairing(true);
    KXHostSessionController::Config config;
    config.loopbackOnlyForTesting = true;
    config.pathManagerThreads = false;
    auto hostController =
        KXHostSessionController::make(executor, config,
                                      KXHostSessionController::Dependencies{
                                          .identity = host.identity,
                                          .transport = hostTransport,
                                          .store = store,
                                          .timers = &timers,
                                          .wallNowMs = timers.wallClock(1'000'000),
                                          .monotonicNowMs = timers.steadyClock(),
                                          .engineFactory = engines,
                                          .probeEnvironment = {},
                                          .makePathManager = {},
                                          .diagnostics = &diagnostics(),
                                      });
    // The message handler below lives as long as the transport. A strong pointer in it would keep
    // the controller alive as well, and the reset at the end of the test would not destroy it.
    std::weak_ptr<KXHostSessionController> weakHost = hostController;
    PairedViewerRecord paired;
    // The host looks up the caller by device id and checks the request against this public key, so
    // both must come from the viewer's identity. With confirmEachTime false no one has to approve
    // the connect.
    paired.deviceId = viewerIdentity.deviceId();
    paired.name = "Laptop";
    paired.publicKeyX963 = Base64Data{viewerIdentity.publicKeyX963()};
    paired.access = AccessLevel::control;
    paired.confirmEachTime = false;
    runTask([](std::shared_ptr<LocalPairedDeviceStore> s, PairedViewerRecord r,
               std::shared_ptr<KXHostSessionController> h,
               std::shared_ptr<LoopbackSignalingTransport> t,
               std::weak_ptr<KXHostSessionController> w) -> Task<> {
        // The order counts: the record must be in the store before the controller reloads it, and
        // both must be done before the viewer connects, or the host would not know the device.
        co_await s->upsertViewer(std::move(r));
        co_await h->reloadPairedDevices();
        co_await t->setMessageHandler([w](const WSEnvelope& e) {
            if (auto alive = w.lock()) alive->receiveEnvelope(e);
        });
    }(store, paired, hostController, hostTransport, weakHost));

    startConnect();
    // Gives both controllers up to 10 steps of 100 ms on the manual clock and stops as soon as the
    // session is up, so a failed setup ends in the assertion below and not in an endless loop.
    for (int i = 0; i < 10 && !viewer->activeSessionId(); ++i) advance(100);
    ASSERT_TRUE(viewer->activeSessionId());
    EXPECT_EQ(hostController->activeSessionId(), viewer->activeSessionId());
    // Set up on both sides: negotiating a path, or already past it on loopback.
    const auto phase = viewer->phase().value;
    EXPECT_TRUE(phase == Case::negotiating || phase == Case::connecting ||
                phase == Case::firstFrame || phase == Case::inputReady)
        << static_cast<int>(phase);

    // The end starts at the host and reaches the viewer as a sealed message. The viewer must
    // report it once with the host's reason and not add an end of its own.
    runTask(hostController->stopSession(SessionEndReason::hostQuit, true, std::nullopt));
    advance(100);
    EXPECT_EQ(eventsOf<viewerevent::Ended>(),
              (std::vector<viewerevent::Ended>{{SessionEndReason::hostQuit}}));
    EXPECT_FALSE(viewer->activeSessionId());
    // The loop is stopped before the last reference goes away, and the final run() lets work that
    // is already queued finish while the transport, store and timers still exist.
    hostController->stopIdlePreprobeLoop();
    hostController.reset();
    run();
}

}  // namespace
}  // namespace kx
