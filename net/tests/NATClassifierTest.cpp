#include "net/NATClassifier.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "net/PunchAlgorithms.hpp"
#include "net/SocketSTUNTransport.hpp"

namespace kx {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A socket and clock under the test's control: waits advance the clock by their slice unless a
// scripted reply becomes due first; replies are scheduled by the responder callback per send.
class FakeIO final : public ClassificationIO {
  public:
    struct Sent {
        double at;
        Bytes tid;
        UDPPeerAddress to;
    };
    struct Reply {
        double at;
        Bytes bytes;
    };
    // Called for every send with the send and how many earlier sends had that transaction id.
    std::function<void(FakeIO&, const Sent&, int repeat)> responder;
    std::function<bool(const UDPPeerAddress&)> sendFails = [](const UDPPeerAddress&) {
        return false;
    };

    std::vector<Sent> sent;
    std::vector<Reply> replies;
    std::vector<std::int32_t> slices;
    double now = 0;

    void reply(double delay, Bytes bytes) { replies.push_back({now + delay, std::move(bytes)}); }
    // A success response to `s` reporting `ip`:`port`.
    void answer(const Sent& s, double delay, const std::string& ip, std::uint16_t port) {
        reply(delay, *STUNCodec::bindingSuccessResponse(s.tid, {ip, port}));
    }

    void send(std::span<const std::uint8_t> bytes, const UDPPeerAddress& to) override {
        if (sendFails(to)) throw UDPSocketError(udp::SendFailed{101});
        Sent s{now, Bytes(bytes.begin() + 8, bytes.begin() + 20), to};
        int repeat = 0;
        for (const auto& earlier : sent) repeat += earlier.tid == s.tid;
        sent.push_back(s);
        if (responder) responder(*this, s, repeat);
    }
    bool waitReadable(std::int32_t timeoutMs) override {
        slices.push_back(timeoutMs);
        const double until = now + timeoutMs / 1000.0;
        double due = until + 1;
        for (const auto& r : replies) due = std::min(due, r.at);
        if (due <= until) {
            now = std::max(now, due);
            return true;
        }
        now = until;
        return false;
    }
    std::optional<ReceivedDatagram> receive(std::size_t maxBytes) override {
        for (auto it = replies.begin(); it != replies.end(); ++it) {
            if (it->at > now) continue;
            Bytes bytes = std::move(it->bytes);
            replies.erase(it);
            if (bytes.size() > maxBytes) bytes.resize(maxBytes);
            return ReceivedDatagram{std::move(bytes), UDPPeerAddress("192.0.2.99", 3478)};
        }
        return std::nullopt;
    }
    double nowSeconds() override { return now; }

    int sendsTo(const std::string& ip) const {
        int n = 0;
        for (const auto& s : sent) n += s.to.ip == ip;
        return n;
    }
};

std::vector<STUNTarget> targets(std::initializer_list<const char*> ips, std::uint16_t port = 3478) {
    std::vector<STUNTarget> out;
    int n = 1;
    for (const char* ip : ips) out.push_back({"s" + std::to_string(n++), ip, port});
    return out;
}

TEST(NATClassifierRun, EndsWhenEveryTargetHasAnswered) {
    FakeIO io;
    io.responder = [](FakeIO& f, const FakeIO::Sent& s, int) {
        f.answer(s, 0.005, "203.0.113.9", 40000);
    };
    const auto info = NATClassifier::classify(targets({"192.0.2.1", "192.0.2.2"}), io, 550);
    EXPECT_EQ(info.kind, NatMappingKind::easy);
    EXPECT_EQ(info.samples, (std::vector<StunSample>{{"s1", "203.0.113.9", 40000},
                                                     {"s2", "203.0.113.9", 40000}}));
    EXPECT_EQ(info.egressIps, std::vector<std::string>{"203.0.113.9"});
    EXPECT_EQ(info.portSpread, 0);
    EXPECT_EQ(io.sent.size(), 2u);
    EXPECT_LT(io.now, 0.02);
}

TEST(NATClassifierRun, FinishesNinetyMillisecondsAfterTheThirdServer) {
    FakeIO io;
    io.responder = [](FakeIO& f, const FakeIO::Sent& s, int) {
        if (s.to.ip != "192.0.2.4") f.answer(s, 0.010, "203.0.113.9", 40000);
    };
    const auto info = NATClassifier::classify(
        targets({"192.0.2.1", "192.0.2.2", "192.0.2.3", "192.0.2.4"}), io, 550);
    EXPECT_EQ(info.samples.size(), 3u);
    EXPECT_DOUBLE_EQ(io.now, 0.010 + 0.090);
    EXPECT_EQ(io.sendsTo("192.0.2.4"), 1);  // the grace period suppresses the retransmission
}

TEST(NATClassifierRun, RetransmitsOnceAfterTwoHundredTwentyMilliseconds) {
    FakeIO io;
    io.responder = [](FakeIO& f, const FakeIO::Sent& s, int repeat) {
        if (s.to.ip == "192.0.2.1" || repeat == 1) f.answer(s, 0.002, "203.0.113.9", 40000);
    };
    const auto info = NATClassifier::classify(targets({"192.0.2.1", "192.0.2.2"}), io, 1000);
    ASSERT_EQ(io.sent.size(), 3u);
    EXPECT_EQ(io.sent[2].to.ip, "192.0.2.2");
    EXPECT_EQ(io.sent[2].tid, io.sent[1].tid);
    EXPECT_GE(io.sent[2].at, 0.22);
    EXPECT_LT(io.sent[2].at, 0.22 + 0.04);
    EXPECT_EQ(info.samples.size(), 2u);
    EXPECT_EQ(info.kind, NatMappingKind::easy);
}

TEST(NATClassifierRun, SilenceLastsMaxOfTimeOutAndOneHundredFiftyInSlicesOfTenToForty) {
    for (int timeoutMs : {0, 100, 150}) {
        FakeIO io;
        const auto info =
            NATClassifier::classify(targets({"192.0.2.1", "192.0.2.2"}), io, timeoutMs);
        EXPECT_EQ(info.kind, NatMappingKind::unknown) << timeoutMs;
        EXPECT_GE(io.now, 0.150) << timeoutMs;
        EXPECT_LT(io.now, 0.150 + 0.010 + 1e-9) << timeoutMs;
        EXPECT_EQ(io.sent.size(), 2u) << timeoutMs;  // over before the retransmission is due
        for (auto slice : io.slices) {
            EXPECT_GE(slice, 10);
            EXPECT_LE(slice, 40);
        }
    }
    FakeIO io;
    NATClassifier::classify(targets({"192.0.2.1"}), io, 1000);
    EXPECT_EQ(io.sent.size(), 2u);  // exactly one retransmission
    EXPECT_GE(io.now, 1.0);
    EXPECT_LT(io.now, 1.0 + 0.010 + 1e-9);
}

TEST(NATClassifierRun, DropsForeignAndMalformedDatagramsAndKeepsTheProbePending) {
    FakeIO io;
    io.responder = [](FakeIO& f, const FakeIO::Sent& s, int) {
        f.reply(0.001, Bytes(12, 0x01));  // too short
        f.reply(0.001, *STUNCodec::bindingSuccessResponse(Bytes(12, 0x77), {"6.6.6.6", 1}));
        Bytes broken = *STUNCodec::bindingSuccessResponse(s.tid, {"6.6.6.6", 1});
        broken[1] = 0x11;  // an error response with the right transaction id
        f.reply(0.001, broken);
        f.answer(s, 0.003, s.to.ip == "192.0.2.1" ? "203.0.113.9" : "203.0.113.10", 40000);
    };
    const auto info = NATClassifier::classify(targets({"192.0.2.1", "192.0.2.2"}), io, 550);
    EXPECT_EQ(info.kind, NatMappingKind::pool);
    EXPECT_EQ(info.egressIps, (std::vector<std::string>{"203.0.113.9", "203.0.113.10"}));
}

TEST(NATClassifierRun, OneServerOnTwoPortsIsOneResponderAndSendErrorsAreIgnored) {
    FakeIO io;
    io.sendFails = [](const UDPPeerAddress& to) { return to.ip == "192.0.2.9"; };
    io.responder = [](FakeIO& f, const FakeIO::Sent& s, int) {
        f.answer(s, 0.001, "203.0.113.9", 40000);
    };
    auto list = targets({"192.0.2.1", "192.0.2.1", "192.0.2.9"});
    list[1].port = 3479;
    const auto info = NATClassifier::classify(list, io, 200);
    EXPECT_EQ(info.kind, NatMappingKind::unknown);
    EXPECT_EQ(info.samples.size(), 2u);
    EXPECT_EQ(NATClassifier::classify({}, io, 200),
              (NatMappingInfo{NatMappingKind::unknown, {}, {}, 0}));
}

struct KindCase {
    const char* name;
    std::vector<StunSample> samples;
    std::size_t responders;
    NatMappingKind kind;
    std::int64_t spread;
};

class MappingKind : public ::testing::TestWithParam<KindCase> {};

TEST_P(MappingKind, Case) {
    const auto& c = GetParam();
    const auto info = NATClassifier::mappingKind(c.samples, c.responders);
    EXPECT_EQ(info.kind, c.kind);
    EXPECT_EQ(info.portSpread, c.spread);
    EXPECT_EQ(info.samples, c.samples);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MappingKind,
    ::testing::Values(KindCase{"SamePortTwice",
                               {{"s1", "203.0.113.9", 40000}, {"s2", "203.0.113.9", 40000}},
                               2,
                               NatMappingKind::easy,
                               0},
                      KindCase{"TwoPorts",
                               {{"s1", "203.0.113.9", 40000}, {"s2", "203.0.113.9", 40010}},
                               2,
                               NatMappingKind::hard,
                               10},
                      KindCase{"TwoAddresses",
                               {{"s1", "203.0.113.9", 40000}, {"s2", "203.0.113.10", 40000}},
                               2,
                               NatMappingKind::pool,
                               0},
                      KindCase{"OneResponder",
                               {{"s1", "203.0.113.9", 40000}, {"s2", "203.0.113.10", 5}},
                               1,
                               NatMappingKind::unknown,
                               0},
                      KindCase{"NoSamples", {}, 0, NatMappingKind::unknown, 0},
                      KindCase{"LowPortStillMakesItHard",
                               {{"s1", "203.0.113.9", 500}, {"s2", "203.0.113.9", 40000}},
                               2,
                               NatMappingKind::hard,
                               0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PunchAlgorithms, PortSpreadIsTheShortestCoveringArc) {
    const auto spread = [](std::vector<std::uint16_t> ports) {
        return PunchAlgorithms::portSpread(ports);
    };
    EXPECT_EQ(spread({40000, 40010}), 10);
    EXPECT_EQ(spread({1030, 65530}), 12);
    EXPECT_EQ(spread({500, 40000}), 0);
    EXPECT_EQ(spread({40000, 40000, 40000}), 0);
    EXPECT_EQ(spread({}), 0);
    EXPECT_EQ(spread({1024, 65535}), 1);
    EXPECT_EQ(spread({1024, 33280}), 32256);
    EXPECT_EQ(spread({2000, 40000, 30000}), 36512);
}

struct ScriptedTransport final : STUNProbingTransport {
    std::map<std::string, STUNMappedAddress> answers;
    std::vector<std::string> asked;
    std::optional<STUNMappedAddress> probe(const STUNTarget& t, int) override {
        asked.push_back(t.id);
        const auto it = answers.find(t.id);
        return it == answers.end() ? std::nullopt : std::optional(it->second);
    }
};

TEST(NATClassifierViaTransport, AsksEachTargetInTurn) {
    ScriptedTransport transport;
    transport.answers["s1"] = {"203.0.113.9", 40000};
    transport.answers["s3"] = {"203.0.113.9", 41000};
    const auto info = NATClassifier::classifyViaTransport(
        targets({"192.0.2.1", "192.0.2.2", "192.0.2.3"}), transport, 100);
    EXPECT_EQ(transport.asked, (std::vector<std::string>{"s1", "s2", "s3"}));
    EXPECT_EQ(info.kind, NatMappingKind::hard);
    EXPECT_EQ(info.portSpread, 1000);
    EXPECT_EQ(NATClassifier::classifyViaTransport({}, transport, 100).kind,
              NatMappingKind::unknown);
}

// STUN servers on loopback addresses answering from a thread until stopped; `skipFirst` makes
// them ignore the first request of every transaction.
class LoopbackSTUNServers : public ::testing::Test {
  protected:
    void start(bool skipFirst) {
        for (const char* ip : {"127.0.0.2", "127.0.0.3", "127.0.0.4"})
            servers.push_back(std::make_shared<BoundUDPSocket>(std::nullopt, false, ip, 0));
        thread = std::thread([this, skipFirst] {
            std::set<Bytes> seen;
            while (!stop) {
                for (auto index : BoundUDPSocket::pollMany(servers, 20)) {
                    while (auto d = servers[index]->receive(2048)) {
                        const auto tid = STUNCodec::bindingRequestTransactionId(d->data);
                        if (!tid || (skipFirst && seen.insert(*tid).second)) continue;
                        servers[index]->send(*STUNCodec::bindingSuccessResponse(
                                                 *tid, {d->sender.ip, d->sender.port}),
                                             d->sender);
                    }
                }
            }
        });
    }
    void TearDown() override {
        stop = true;
        if (thread.joinable()) thread.join();
    }
    std::vector<STUNTarget> serverTargets() const {
        std::vector<STUNTarget> out;
        for (std::size_t i = 0; i < servers.size(); ++i)
            out.push_back({"s" + std::to_string(i + 1), "127.0.0." + std::to_string(i + 2),
                           servers[i]->localPort()});
        return out;
    }

    std::vector<std::shared_ptr<BoundUDPSocket>> servers;
    std::atomic<bool> stop{false};
    std::thread thread;
};

TEST_F(LoopbackSTUNServers, ClassifiesARealSocketAsEasy) {
    start(false);
    BoundUDPSocket socket(std::nullopt, false, "127.0.0.1", 0);
    const auto info = NATClassifier::classify(serverTargets(), socket, 550);
    EXPECT_EQ(info.kind, NatMappingKind::easy);
    ASSERT_EQ(info.samples.size(), 3u);
    EXPECT_EQ(info.samples[0], (StunSample{"s1", "127.0.0.1", socket.localPort()}));
}

TEST_F(LoopbackSTUNServers, TransportResendsTheSameRequestOnce) {
    start(true);
    auto socket = std::make_shared<BoundUDPSocket>(std::nullopt, false, "127.0.0.1", 0);
    SocketSTUNTransport transport(socket);
    EXPECT_EQ(transport.probe(serverTargets()[0], 50),
              (STUNMappedAddress{"127.0.0.1", socket->localPort()}));
    // Nobody listens on this port: two waits, then nothing.
    EXPECT_EQ(transport.probe({"x", "127.0.0.5", 9}, 20), std::nullopt);
}

// Fake lookups answering from a table; hosts named "slow..." wait until released. Lookups that
// outlive the call keep the table alive.
struct TableLookup : std::enable_shared_from_this<TableLookup> {
    std::map<std::string, DirectDNSResolver::Addresses> table;
    std::shared_future<void> release;
    std::atomic<int> calls{0};

    NATClassifier::HostLookup lookup() {
        return [self = shared_from_this()](const std::string& host,
                                           const std::optional<std::string>&, int) {
            ++self->calls;
            if (host.starts_with("slow")) self->release.wait();
            const auto it = self->table.find(host);
            return it == self->table.end() ? DirectDNSResolver::Addresses{} : it->second;
        };
    }
};

TEST(NATClassifier, BuiltInSTUNLists) {
    std::string defaults, extras;
    for (const auto& d : NATClassifier::defaultSTUNServers())
        defaults += d.id + ":" + std::to_string(d.port) + " ";
    for (const auto& d : NATClassifier::extraSTUNServers())
        extras += d.id + ":" + std::to_string(d.port) + " ";
    EXPECT_EQ(defaults, "s1:3478 s2:3478 s3:3478 s4:18000 s5:3478 s6:3478 ");
    EXPECT_EQ(extras, "x1:3478 x2:3478 x4:3478 x5:3478 x6:3478 ");
    EXPECT_EQ(&NATClassifier::defaultSTUNServers(), &NATClassifier::defaultSTUNServers());
}

TEST(ResolveSTUNTargets, LiteralsNeedNoLookup) {
    auto fakePtr = std::make_shared<TableLookup>();
    auto& fake = *fakePtr;
    std::vector<EndpointDescriptor> d;
    for (int i = 1; i <= 6; ++i)
        d.push_back({"s" + std::to_string(i), "192.0.2." + std::to_string(i), 3478});
    const auto t = NATClassifier::resolveSTUNTargets(d, "eth0", false, 500, fake.lookup());
    ASSERT_EQ(t.size(), 6u);
    EXPECT_EQ(t[5], (STUNTarget{"s6", "192.0.2.6", 3478}));
    EXPECT_EQ(fake.calls, 0);
    EXPECT_TRUE(NATClassifier::resolveSTUNTargets(std::vector<EndpointDescriptor>{}, "eth0", false,
                                                  500, fake.lookup())
                    .empty());
}

TEST(ResolveSTUNTargets, NamesDeDuplicationAndLoopback) {
    auto fakePtr = std::make_shared<TableLookup>();
    auto& fake = *fakePtr;
    fake.table["stun-all.lab.test"] = {"198.51.100.10", "198.51.100.11", "198.51.100.12"};
    fake.table["stun1.lab.test"] = {"198.51.100.10"};
    fake.table["local.test"] = {"127.0.0.5", "198.51.100.20"};
    const std::vector<EndpointDescriptor> d{{"s1", "stun-all.lab.test", 3478},
                                            {"s2", "stun1.lab.test", 3478},
                                            {"s3", "stun1.lab.test", 3479},
                                            {"s4", "local.test", 3478},
                                            {"s5", "missing.test", 3478}};
    EXPECT_EQ(NATClassifier::resolveSTUNTargets(d, "eth0", true, 500, fake.lookup()),
              (std::vector<STUNTarget>{{"s1", "198.51.100.10", 3478},
                                       {"s1#2", "198.51.100.11", 3478},
                                       {"s1#3", "198.51.100.12", 3478},
                                       {"s3", "198.51.100.10", 3479},
                                       {"s4#2", "198.51.100.20", 3478}}));
    EXPECT_EQ(NATClassifier::resolveSTUNTargets(d, std::nullopt, false, 500, fake.lookup()),
              (std::vector<STUNTarget>{{"s1", "198.51.100.10", 3478},
                                       {"s3", "198.51.100.10", 3479},
                                       {"s4", "127.0.0.5", 3478}}));
}

TEST(ResolveSTUNTargets, ReturnsOnceFourOfFiveOrMoreHaveAnAddress) {
    std::promise<void> release;
    auto fakePtr = std::make_shared<TableLookup>();
    auto& fake = *fakePtr;
    fake.release = release.get_future().share();
    std::vector<EndpointDescriptor> d;
    for (int i = 1; i <= 5; ++i) {
        const std::string host = "h" + std::to_string(i) + ".test";
        fake.table[host] = {"192.0.2." + std::to_string(i)};
        d.push_back({"s" + std::to_string(i), host, 3478});
    }
    d.push_back({"s6", "slow.test", 3478});
    // A budget of ten minutes and a slow lookup held until the call has returned: only the
    // early return ends the call. Should it not come, the release lets the call end anyway, so
    // that the test fails instead of hanging.
    auto call = std::async(std::launch::async, [&] {
        return NATClassifier::resolveSTUNTargets(d, "eth0", false, 600000, fake.lookup());
    });
    const bool returnedEarly = call.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // The slow lookup outlives the call as an accounted worker, joined by a drain.
    EXPECT_GE(NATClassifier::dnsLookupWorkers().running(), 1u);
    release.set_value();
    const auto t = call.get();
    EXPECT_TRUE(returnedEarly);
    EXPECT_GE(t.size(), 4u);
    EXPECT_LE(t.size(), 5u);
    NATClassifier::dnsLookupWorkers().drain();
    EXPECT_EQ(NATClassifier::dnsLookupWorkers().running(), 0u);
    EXPECT_EQ(fake.calls, 6);
    EXPECT_EQ(fakePtr.use_count(), 1);  // nothing of the lookups is left
}

}  // namespace
}  // namespace kx
