#include "net/HolePunchEngine.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <limits>
#include <thread>

#include "net/STUNCodec.hpp"

namespace kx {
namespace {

using Result = std::optional<HolePunchEngine::SingleSideHitResult>;
using SocketPtr = std::shared_ptr<BoundUDPSocket>;

SocketPtr loopbackSocket() {
    return std::make_shared<BoundUDPSocket>(std::nullopt, false, "127.0.0.1", 0, true, false);
}

UDPPeerAddress addressOf(const BoundUDPSocket& s) {
    return UDPPeerAddress("127.0.0.1", s.localPort());
}
HostPort hostPortOf(const BoundUDPSocket& s) {
    return HostPort{"127.0.0.1", s.localPort()};
}

std::size_t openDescriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// A clock that moves on by `step` every time the run reads it, so deadlines pass after a known
// number of readings whatever the real waits took.
struct SteppingClock {
    std::shared_ptr<std::atomic<std::uint64_t>> t =
        std::make_shared<std::atomic<std::uint64_t>>(1'000'000'000);
    std::uint64_t step;
    explicit SteppingClock(std::uint64_t stepNanos) : step(stepNanos) {}
    HolePunchEngine::Clock clock() const {
        return [t = t, step = step] { return t->fetch_add(step) + step; };
    }
    std::uint64_t now() const { return t->load(); }
};

constexpr std::uint64_t ms = 1'000'000;

// Every datagram waiting on a socket, after a short wait for the first.
std::vector<ReceivedDatagram> drainAll(BoundUDPSocket& s, int waitMs = 200) {
    std::vector<ReceivedDatagram> out;
    if (!s.waitReadable(waitMs)) return out;
    while (auto d = s.receive(2048)) out.push_back(std::move(*d));
    return out;
}

SessionKeys sessionKeys(std::uint8_t seed) {
    const auto bytes = [seed](std::size_t n, int salt) {
        std::vector<std::uint8_t> v(n);
        for (std::size_t i = 0; i < n; ++i)
            v[i] = static_cast<std::uint8_t>(seed * 31 + salt + 7 * i);
        return v;
    };
    return SessionKeys{bytes(32, 1), bytes(32, 2), bytes(32, 3), bytes(32, 4), bytes(8, 5)};
}

const SessionKeys keys = sessionKeys(1);
const SessionKeys strangerKeys = sessionKeys(2);

// The peer answers with the hard side's receive step once the first probe has arrived, within
// five seconds; saw gets the prober's address.
std::thread answerFirstProbe(const SocketPtr& peer, std::optional<UDPPeerAddress>& saw) {
    return std::thread([peer, &saw] {
        PathAuthenticator auth(keys);
        std::uint32_t seq = 1;
        for (int i = 0; i < 100 && !saw; ++i)
            if (peer->waitReadable(50)) saw = HolePunchEngine::drainHardSocket(*peer, auth, seq);
    });
}

TEST(HolePunchEngineTest, HardSideAgainstListeningEasySideOnLoopback) {
    const SocketPtr easy = loopbackSocket();
    const std::size_t before = openDescriptors();
    std::int64_t readyCount = -1;
    Result hard;
    std::thread hardThread([&] {
        hard = HolePunchEngine::runHardSidePunch(std::nullopt, 8, addressOf(*easy), 5.0, keys, {},
                                                 [&](std::int64_t n) { readyCount = n; });
    });
    // The easy side knows no candidates: it listens, answers the first verified probe and wins.
    const Result easyHit = HolePunchEngine::runSingleSocketPunch(easy, {}, 4096, keys, {}, 5.0);
    hardThread.join();

    ASSERT_TRUE(easyHit);
    EXPECT_EQ(easyHit->winningSocket, easy);
    EXPECT_FALSE(easy->isClosed());
    EXPECT_EQ(easyHit->probesSent, 0);
    ASSERT_TRUE(hard);
    EXPECT_EQ(readyCount, 8);
    EXPECT_FALSE(hard->winningSocket->isClosed());
    EXPECT_EQ(hard->peerAddress, addressOf(*easy));
    EXPECT_EQ(easyHit->peerAddress, addressOf(*hard->winningSocket));
    EXPECT_GE(hard->probesSent, 8);
    // Only the winner stays open of the eight.
    EXPECT_EQ(openDescriptors(), before + 1);
}

TEST(HolePunchEngineTest, EasySideProbesCandidatesAndWinsOnTheAnswer) {
    const SocketPtr easy = loopbackSocket();
    const SocketPtr silent = loopbackSocket();
    const SocketPtr peer = loopbackSocket();
    std::optional<UDPPeerAddress> peerSaw;
    std::thread peerThread = answerFirstProbe(peer, peerSaw);
    const std::vector<HostPort> candidates = {hostPortOf(*silent), hostPortOf(*silent),
                                              hostPortOf(*peer)};
    const Result hit = HolePunchEngine::runSingleSocketPunch(easy, candidates, 3, keys, {}, 5.0);
    peerThread.join();

    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->peerAddress, addressOf(*peer));
    EXPECT_EQ(hit->probesSent, 2);  // the repeated address is probed once
    ASSERT_TRUE(peerSaw);
    EXPECT_EQ(*peerSaw, addressOf(*easy));
    EXPECT_EQ(drainAll(*silent, 0).size(), 1u);
    EXPECT_FALSE(easy->isClosed());
}

// On loopback the socket's own port can be a candidate (as with a hairpinning NAT or a
// reflector elsewhere): its own probe comes back and verifies, but it is no peer.
TEST(HolePunchEngineTest, EasySideTakesNoOwnProbeForThePeer) {
    const SocketPtr easy = loopbackSocket();
    const SocketPtr peer = loopbackSocket();
    std::optional<UDPPeerAddress> peerSaw;
    std::thread peerThread = answerFirstProbe(peer, peerSaw);
    // The own probe is sent, and queued on the socket, before the peer can answer.
    const std::vector<HostPort> candidates = {hostPortOf(*easy), hostPortOf(*peer)};
    const Result hit = HolePunchEngine::runSingleSocketPunch(easy, candidates, 2, keys, {}, 5.0);
    peerThread.join();
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->peerAddress, addressOf(*peer));

    const std::vector<HostPort> onlyItself = {hostPortOf(*easy)};
    SteppingClock clock(5 * ms);
    EXPECT_FALSE(HolePunchEngine::runSingleSocketPunch(easy, onlyItself, 1, keys, {}, 0.05,
                                                       clock.clock()));
}

TEST(HolePunchEngineTest, EasySideProbeBudget) {
    struct Case {
        const char* name;
        std::int64_t maxProbes;
        int repeatsBeforePeer;
        bool peerProbed;
    };
    const Case cases[] = {
        {"zero budget sends nothing", 0, 0, false},
        {"negative budget sends nothing", -3, 0, false},
        {"repeats count towards the budget", 3, 3, false},
        {"budget reaching the peer", 4, 3, true},
        // A plan asking for more than 4096 probes still stops at 4096 list positions.
        {"hostile budget capped", std::numeric_limits<std::int64_t>::max(), 4096, false},
        {"within the cap", std::numeric_limits<std::int64_t>::max(), 4095, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SocketPtr easy = loopbackSocket();
        const SocketPtr dummy = loopbackSocket();
        const SocketPtr peer = loopbackSocket();
        std::vector<HostPort> candidates(static_cast<std::size_t>(c.repeatsBeforePeer),
                                         hostPortOf(*dummy));
        candidates.push_back(hostPortOf(*peer));
        SteppingClock clock(5 * ms);  // the 50 ms run ends after a few cycles
        const Result hit = HolePunchEngine::runSingleSocketPunch(easy, candidates, c.maxProbes,
                                                                 keys, {}, 0.05, clock.clock());
        EXPECT_FALSE(hit);
        EXPECT_EQ(drainAll(*peer, 0).size(), c.peerProbed ? 1u : 0u);
    }
}

TEST(HolePunchEngineTest, EasySideStillAnswersWithoutCandidates) {
    const SocketPtr easy = loopbackSocket();
    const SocketPtr peer = loopbackSocket();
    PathAuthenticator peerAuth(keys);
    const PathBytes probe = peerAuth.makeProbe(7, PathFlags::punch, 4242).encoded();
    peer->send(probe, addressOf(*easy));
    const Result hit = HolePunchEngine::runSingleSocketPunch(easy, {}, 0, keys, {}, 5.0);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->peerAddress, addressOf(*peer));
    const auto answers = drainAll(*peer);
    ASSERT_EQ(answers.size(), 1u);
    const auto ack = PathPacket::decode(answers[0].data);
    ASSERT_TRUE(ack.as<PathPacket::ProbeAck>());
    EXPECT_EQ(ack.as<PathPacket::ProbeAck>()->echoSentAt, 4242u);
    EXPECT_TRUE(ack.as<PathPacket::ProbeAck>()->flags.isEmpty());
    EXPECT_NO_THROW(peerAuth.verify(ack));
}

TEST(HolePunchEngineTest, HardSideReceiveStep) {
    // What the hard side does with each datagram: a verified probe gets an ack echoing its send
    // time, a verified ack gets a fresh probe, both punch-flagged; everything else is no hit.
    const SocketPtr hardSocket = loopbackSocket();
    const SocketPtr peer = loopbackSocket();
    PathAuthenticator hardAuth(keys);
    PathAuthenticator peerAuth(keys);
    PathAuthenticator strangerAuth(strangerKeys);
    std::uint32_t seq = 10;

    const auto deliver = [&](const PathBytes& bytes) {
        peer->send(bytes, addressOf(*hardSocket));
        hardSocket->waitReadable(200);
        return HolePunchEngine::drainHardSocket(*hardSocket, hardAuth, seq);
    };
    const PathBytes probe = peerAuth.makeProbe(1, PathFlags{}, 777).encoded();
    ASSERT_TRUE(deliver(probe));
    auto answers = drainAll(*peer);
    ASSERT_EQ(answers.size(), 1u);
    const PathPacket ackPacket = PathPacket::decode(answers[0].data);
    const auto* ack = ackPacket.as<PathPacket::ProbeAck>();
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->seq, 10u);
    EXPECT_EQ(ack->echoSentAt, 777u);
    EXPECT_TRUE(ack->flags.contains(PathFlags::punch));

    ASSERT_TRUE(deliver(peerAuth.makeProbeAck(2, PathFlags{}, 1).encoded()));
    answers = drainAll(*peer);
    ASSERT_EQ(answers.size(), 1u);
    const PathPacket backPacket = PathPacket::decode(answers[0].data);
    const auto* back = backPacket.as<PathPacket::Probe>();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->seq, 11u);
    EXPECT_TRUE(back->flags.contains(PathFlags::punch));
    EXPECT_EQ(seq, 12u);

    struct Case {
        const char* name;
        PathBytes bytes;
    };
    PathBytes wrongTag = peerAuth.makeProbe(3, PathFlags{}, 1).encoded();
    wrongTag.back() ^= 1;
    const Case rejected[] = {
        {"replayed probe", probe},
        {"wrong tag", wrongTag},
        {"other session", strangerAuth.makeProbe(4, PathFlags{}, 1).encoded()},
        {"not a path packet", {0x00, 0x01, 0x02}},
        {"empty", {}},
    };
    for (const Case& c : rejected) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(deliver(c.bytes));
        EXPECT_TRUE(drainAll(*peer, 20).empty());
    }
    EXPECT_EQ(seq, 12u);
    // A genuine packet after the rejected ones is still a hit.
    EXPECT_TRUE(deliver(peerAuth.makeProbe(5, PathFlags{}, 1).encoded()));
}

TEST(HolePunchEngineTest, HardSideSocketCountsAndFailures) {
    BoundUDPSocket::raiseOpenFileLimit(4096);
    const SocketPtr easy = loopbackSocket();
    struct Case {
        const char* name;
        std::optional<std::string> interfaceName;
        std::int64_t socketCount;
        double timeoutSeconds;
        std::int64_t expectedReady;  // -1: onSocketsReady is not called
    };
    const Case cases[] = {
        {"zero opens one", std::nullopt, 0, 0, 1},
        {"negative opens one", std::nullopt, -5, 0, 1},
        {"300 opens 256", std::nullopt, 300, 0, 256},
        {"NaN time-out is none", std::nullopt, 2, std::nan(""), 2},
        {"unknown interface", "kx-no-such-if0", 4, 5.0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = openDescriptors();
        std::int64_t ready = -1;
        int readyCalls = 0;
        const Result r =
            HolePunchEngine::runHardSidePunch(c.interfaceName, c.socketCount, addressOf(*easy),
                                              c.timeoutSeconds, keys, {}, [&](std::int64_t n) {
                                                  ready = n;
                                                  ++readyCalls;
                                              });
        EXPECT_FALSE(r);
        EXPECT_EQ(ready, c.expectedReady);
        EXPECT_EQ(readyCalls, c.expectedReady < 0 ? 0 : 1);
        EXPECT_EQ(openDescriptors(), before);
        // Even a zero window sends the first round from every socket.
        EXPECT_EQ(drainAll(*easy, c.expectedReady < 0 ? 0 : 200).size(),
                  static_cast<std::size_t>(std::max<std::int64_t>(c.expectedReady, 0)));
    }
}

TEST(HolePunchEngineTest, ZeroWindowEasySideSendsNothing) {
    const SocketPtr easy = loopbackSocket();
    const SocketPtr peer = loopbackSocket();
    for (double timeout : {0.0, -1.0, std::nan("")}) {
        EXPECT_FALSE(HolePunchEngine::runSingleSocketPunch(
            easy, std::vector<HostPort>{hostPortOf(*peer)}, 10, keys, {}, timeout));
        EXPECT_TRUE(drainAll(*peer, 20).empty());
    }
}

TEST(HolePunchEngineTest, HostileRunWindowIsCutToThirtySeconds) {
    const SocketPtr easy = loopbackSocket();
    for (double timeout : {1e300, std::numeric_limits<double>::infinity(), 86400.0}) {
        SCOPED_TRACE(timeout);
        SteppingClock hardClock(1'000 * ms);  // one second per reading
        const std::uint64_t start = hardClock.now();
        EXPECT_FALSE(HolePunchEngine::runHardSidePunch(std::nullopt, 1, addressOf(*easy), timeout,
                                                       keys, {}, {}, hardClock.clock()));
        // The loop reads the clock a few times per cycle; it stops once 30 s have passed.
        EXPECT_GE(hardClock.now() - start, 30'000 * ms);
        EXPECT_LE(hardClock.now() - start, 40'000 * ms);

        SteppingClock easyClock(1'000 * ms);
        const std::uint64_t easyStart = easyClock.now();
        EXPECT_FALSE(HolePunchEngine::runSingleSocketPunch(loopbackSocket(), {}, 1, keys, {},
                                                           timeout, easyClock.clock()));
        EXPECT_LE(easyClock.now() - easyStart, 40'000 * ms);
    }
    drainAll(*easy, 0);
}

TEST(HolePunchEngineTest, CancellationEndsEveryRunAtTheNextPoll) {
    const SocketPtr easy = loopbackSocket();
    // A flag raised from another thread once the hard side is probing; the run must return at
    // the first poll after it, i.e. within one wait slice.
    struct Probe {
        std::atomic<bool> flag{false};
        std::atomic<int> pollsAfterFlag{0};
        HolePunchEngine::ShouldCancel shouldCancel() {
            return [this] {
                const bool raised = flag.load();
                if (raised) ++pollsAfterFlag;
                return raised;
            };
        }
    };
    {
        Probe probe;
        const std::size_t before = openDescriptors();
        std::thread raiser;
        const Result r = HolePunchEngine::runHardSidePunch(
            std::nullopt, 16, addressOf(*easy), 30.0, keys, probe.shouldCancel(),
            [&](std::int64_t) { raiser = std::thread([&] { probe.flag = true; }); });
        raiser.join();
        EXPECT_FALSE(r);
        EXPECT_EQ(probe.pollsAfterFlag.load(), 1);
        EXPECT_EQ(openDescriptors(), before);
    }
    {
        Probe probe;
        std::thread raiser([&] {
            std::this_thread::yield();
            probe.flag = true;
        });
        const SocketPtr quiet = loopbackSocket();
        const Result r =
            HolePunchEngine::runSingleSocketPunch(quiet, {}, 0, keys, probe.shouldCancel(), 30.0);
        raiser.join();
        EXPECT_FALSE(r);
        EXPECT_EQ(probe.pollsAfterFlag.load(), 1);
        EXPECT_FALSE(quiet->isClosed());
    }
    {
        // Cancelled while the sockets are being opened: nothing is sent, nothing stays open.
        int polls = 0;
        const std::size_t before = openDescriptors();
        bool ready = false;
        EXPECT_FALSE(HolePunchEngine::runHardSidePunch(
            std::nullopt, 8, addressOf(*easy), 30.0, keys, [&] { return ++polls > 3; },
            [&](std::int64_t) { ready = true; }));
        EXPECT_FALSE(ready);
        EXPECT_EQ(openDescriptors(), before);
    }
    drainAll(*easy, 0);
}

TEST(HolePunchEngineTest, BorrowedSocketIsResumedWhateverTheOutcome) {
    struct Lender : PunchSocketLender {
        std::vector<std::string> calls;
        void suspendSocket(const BoundUDPSocket&) override { calls.push_back("suspend"); }
        void resumeSocket(const BoundUDPSocket&) override { calls.push_back("resume"); }
    } lender;
    const SocketPtr easy = loopbackSocket();
    EXPECT_FALSE(HolePunchEngine::runBorrowedSingleSocketPunch(
        lender, easy, {}, 0, keys, [] { return true; }, 5.0));
    EXPECT_EQ(lender.calls, (std::vector<std::string>{"suspend", "resume"}));
}

// A STUN server on loopback answering Binding Requests with the request's source address.
class LoopbackSTUNServer {
  public:
    LoopbackSTUNServer() : socket_(loopbackSocket()), thread_([this] { serve(); }) {}
    ~LoopbackSTUNServer() {
        stop_ = true;
        thread_.join();
    }
    STUNTarget target(std::string id) const {
        return {std::move(id), "127.0.0.1", socket_->localPort()};
    }

  private:
    void serve() {
        while (!stop_) {
            if (!socket_->waitReadable(10)) continue;
            while (auto d = socket_->receive(2048)) {
                const auto tid = STUNCodec::bindingRequestTransactionId(d->data);
                if (!tid) continue;
                if (auto answer =
                        STUNCodec::bindingSuccessResponse(*tid, {d->sender.ip, d->sender.port}))
                    socket_->send(*answer, d->sender);
            }
        }
    }
    SocketPtr socket_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(HolePunchEngineTest, PoolHardSideReportsBracketingSamples) {
    LoopbackSTUNServer server;
    const SocketPtr silentTarget = loopbackSocket();  // a STUN target that never answers
    const std::vector<STUNTarget> targets = {server.target("s1"),
                                             {"mute", "127.0.0.1", silentTarget->localPort()}};
    const SocketPtr easy = loopbackSocket();  // receives the probes, never answers
    const std::size_t before = openDescriptors();

    int calls = 0;
    std::int64_t count = 0;
    std::vector<StunSample> b, a;
    bool cancel = false;
    const Result r = HolePunchEngine::runPoolHardSidePunch(
        std::nullopt, 4, addressOf(*easy), targets, keys, 2.0, 1.2, 0.01, [&] { return cancel; },
        [&](std::int64_t n, const std::vector<StunSample>& bs, const std::vector<StunSample>& as) {
            ++calls;
            count = n;
            b = bs;
            a = as;
            cancel = true;  // the test ends here
        });
    EXPECT_FALSE(r);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(count, 4);
    ASSERT_EQ(b.size(), 1u);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(b[0].via, "s1");
    EXPECT_EQ(b[0].ip, "127.0.0.1");
    EXPECT_EQ(a[0].via, "s1");
    EXPECT_NE(b[0].port, a[0].port);  // two fresh sockets
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_GE(drainAll(*easy).size(), 4u);
    EXPECT_GE(drainAll(*silentTarget).size(), 2u);  // before and after requests, resent
}

TEST(HolePunchEngineTest, PoolHardSideWithoutTargetsIsTheHardSide) {
    const SocketPtr easy = loopbackSocket();
    int calls = 0;
    Result easyHit;
    std::thread easyThread(
        [&] { easyHit = HolePunchEngine::runSingleSocketPunch(easy, {}, 0, keys, {}, 5.0); });
    const Result r = HolePunchEngine::runPoolHardSidePunch(
        std::nullopt, 3, addressOf(*easy), {}, keys, 5.0, 1.2, 0.01, {},
        [&](std::int64_t n, const std::vector<StunSample>& bs, const std::vector<StunSample>& as) {
            ++calls;
            EXPECT_EQ(n, 3);
            EXPECT_TRUE(bs.empty());
            EXPECT_TRUE(as.empty());
        });
    easyThread.join();
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(r);
    ASSERT_TRUE(easyHit);
    EXPECT_EQ(easyHit->peerAddress, addressOf(*r->winningSocket));
}

TEST(HolePunchEngineTest, PoolHardSideHitDuringCollectionSkipsSamples) {
    LoopbackSTUNServer server;
    const SocketPtr silentTarget = loopbackSocket();
    const std::vector<STUNTarget> targets = {{"mute", "127.0.0.1", silentTarget->localPort()}};
    const SocketPtr easy = loopbackSocket();
    const std::size_t before = openDescriptors();
    Result easyHit;
    std::thread easyThread(
        [&] { easyHit = HolePunchEngine::runSingleSocketPunch(easy, {}, 0, keys, {}, 5.0); });
    int calls = 0;
    const Result r = HolePunchEngine::runPoolHardSidePunch(
        std::nullopt, 2, addressOf(*easy), targets, keys, 5.0, 1.2, 0, {},
        [&](std::int64_t, const std::vector<StunSample>&, const std::vector<StunSample>&) {
            ++calls;
        });
    easyThread.join();
    ASSERT_TRUE(r);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(openDescriptors(), before + 1);  // only the winner
}

TEST(HolePunchEngineTest, TwoSocketAndTwoSidedInProcessRuns) {
    const SocketPtr a = loopbackSocket();
    const SocketPtr b = loopbackSocket();
    const auto two =
        HolePunchEngine::runTwoSocketPunch(a, addressOf(*b), b, addressOf(*a), 5.0, keys);
    EXPECT_TRUE(two.success);
    EXPECT_EQ(two.aSaw, addressOf(*b));
    EXPECT_EQ(two.bSaw, addressOf(*a));

    const SocketPtr easy = loopbackSocket();
    std::vector<SocketPtr> hard;
    std::vector<HostPort> candidates;
    for (int i = 0; i < 4; ++i) {
        hard.push_back(loopbackSocket());
        candidates.push_back(hostPortOf(*hard.back()));
    }
    const auto hit = HolePunchEngine::runTwoSidedBirthdayPunch(easy, addressOf(*easy), hard,
                                                               candidates, 5.0, 4096, keys);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->easySocket, easy);
    EXPECT_EQ(hit->hardSawEasyAddress, addressOf(*easy));
    EXPECT_EQ(hit->easySawHardAddress, addressOf(*hit->hardSocket));
    EXPECT_FALSE(hit->hardSocket->isClosed());
    int closed = 0;
    for (const SocketPtr& s : hard) closed += s->isClosed();
    EXPECT_EQ(closed, 3);
}

}  // namespace
}  // namespace kx
