#include "net/DirectDNSResolver.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "net/BoundUDPSocket.hpp"
#include "net/tests/DNSTestMessages.hpp"

namespace kx {
namespace {

using test::Bytes;
using test::dnsARecord;
using test::dnsName;
using test::dnsPointer;
using test::dnsRecord;
using test::dnsReply;
using Addresses = DirectDNSResolver::Addresses;

TEST(DirectDNSResolver, BuildsAnAQueryWithRecursionDesired) {
    const Bytes expected{0x12, 0x34, 0x01, 0x00, 0x00, 0x01, 0,   0,   0, 0, 0,    0,    4,
                         's',  't',  'u',  'n',  3,    'l',  'a', 'b', 0, 0, 0x01, 0x00, 0x01};
    EXPECT_EQ(DirectDNSResolver::buildQuery("stun.lab.", 0x1234), expected);
    EXPECT_EQ(DirectDNSResolver::buildQuery("stun..lab", 0x1234), expected);

    const Bytes root{0xAB, 0xCD, 0x01, 0x00, 0x00, 0x01, 0,    0,   0,
                     0,    0,    0,    0,    0x00, 0x01, 0x00, 0x01};
    EXPECT_EQ(DirectDNSResolver::buildQuery("", 0xABCD), root);

    EXPECT_TRUE(DirectDNSResolver::buildQuery(std::string(63, 'a') + ".test", 1));
    EXPECT_EQ(DirectDNSResolver::buildQuery(std::string(64, 'a') + ".test", 1), std::nullopt);
}

TEST(DirectDNSResolver, SkipName) {
    const Bytes labels{3, 'a', 'b', 'c', 0, 0xFF};
    EXPECT_EQ(DirectDNSResolver::skipName(labels, 0), 5u);
    const Bytes pointer{1, 'x', 0xC0, 0x0C, 0xFF};
    EXPECT_EQ(DirectDNSResolver::skipName(pointer, 0), 4u);
    EXPECT_EQ(DirectDNSResolver::skipName(Bytes{1, 'x', 0xC0}, 0), std::nullopt);
    EXPECT_EQ(DirectDNSResolver::skipName(Bytes{5, 'a', 'b'}, 0), std::nullopt);
    EXPECT_EQ(DirectDNSResolver::skipName(Bytes{}, 0), std::nullopt);

    Bytes many;
    for (int i = 0; i < 128; ++i) many.insert(many.end(), {1, 'a'});
    many.push_back(0);
    EXPECT_EQ(DirectDNSResolver::skipName(many, 0), many.size());
    many.insert(many.begin(), {1, 'a'});
    EXPECT_EQ(DirectDNSResolver::skipName(many, 0), std::nullopt);
}

struct ParseCase {
    const char* name;
    Bytes datagram;
    std::optional<Addresses> expected;
};

class DNSParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(DNSParse, Case) {
    EXPECT_EQ(DirectDNSResolver::parseAResponse(GetParam().datagram, 0x4242), GetParam().expected);
}

Bytes truncatedBy(Bytes b, std::size_t n) {
    b.resize(b.size() - n);
    return b;
}

const Bytes kHost = dnsName("stun.lab.test");

INSTANTIATE_TEST_SUITE_P(
    Cases, DNSParse,
    ::testing::Values(
        ParseCase{"AnswersByPointerInOrder",
                  dnsReply(0x4242, "stun.lab.test", 2,
                           {dnsARecord(dnsPointer(12), "198.51.100.10"),
                            dnsARecord(dnsPointer(12), "198.51.100.11")}),
                  Addresses{"198.51.100.10", "198.51.100.11"}},
        ParseCase{"AnswerWithAFullName",
                  dnsReply(0x4242, "stun.lab.test", 1, {dnsARecord(kHost, "10.1.2.3")}),
                  Addresses{"10.1.2.3"}},
        ParseCase{"CNAMEThenA",
                  dnsReply(0x4242, "stun.lab.test", 2,
                           {dnsRecord(dnsPointer(12), 5, dnsName("real.lab.test")),
                            dnsARecord(dnsName("real.lab.test"), "10.9.9.9")}),
                  Addresses{"10.9.9.9"}},
        ParseCase{"OtherTypesAndOddLengthsContributeNothing",
                  dnsReply(0x4242, "stun.lab.test", 3,
                           {dnsRecord(dnsPointer(12), 28, Bytes(16, 1)),
                            dnsRecord(dnsPointer(12), 1, Bytes(5, 1)),
                            dnsARecord(dnsPointer(12), "10.0.0.7")}),
                  Addresses{"10.0.0.7"}},
        ParseCase{"TruncatedSecondRecordKeepsTheFirst",
                  truncatedBy(dnsReply(0x4242, "stun.lab.test", 2,
                                       {dnsARecord(dnsPointer(12), "10.0.0.1"),
                                        dnsARecord(dnsPointer(12), "10.0.0.2")}),
                              1),
                  Addresses{"10.0.0.1"}},
        ParseCase{"CountClaimsMoreThanPresent",
                  dnsReply(0x4242, "stun.lab.test", 5, {dnsARecord(dnsPointer(12), "10.0.0.1")}),
                  Addresses{"10.0.0.1"}},
        ParseCase{"NoAnswers", dnsReply(0x4242, "stun.lab.test", 0, {}), Addresses{}},
        ParseCase{"WrongId",
                  dnsReply(0x4243, "stun.lab.test", 1, {dnsARecord(dnsPointer(12), "10.0.0.1")}),
                  std::nullopt},
        ParseCase{"QuestionCutShort", truncatedBy(dnsReply(0x4242, "stun.lab.test", 0, {}), 2),
                  std::nullopt},
        ParseCase{"ShorterThanAHeader", Bytes{0x42, 0x42, 0x81, 0x80}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Lookups that record what is asked and answer from tables, with a settable clock.
struct FakeLookups {
    std::map<std::string, Addresses> pinnedAnswers, systemAnswers, unpinnedAnswers;
    std::vector<std::string> calls;
    double now = 1000;
    DirectDNSResolver::DNSCache cache;

    DirectDNSResolver::Lookups lookups() {
        DirectDNSResolver::Lookups l;
        l.queryA = [this](const std::string& host, const std::optional<std::string>& iface,
                          const std::vector<std::string>&, int timeoutMs) {
            calls.push_back((iface ? "query " + *iface : std::string("query *")) + " " + host +
                            " " + std::to_string(timeoutMs));
            auto& table = iface ? pinnedAnswers : unpinnedAnswers;
            return table.count(host) ? table[host] : Addresses{};
        };
        l.systemResolve = [this](const std::string& host) {
            calls.push_back("system " + host);
            return systemAnswers.count(host) ? systemAnswers[host] : Addresses{};
        };
        l.nowSeconds = [this] { return now; };
        l.cache = &cache;
        return l;
    }

    Addresses resolve(const std::string& host, std::optional<std::string> iface, int timeoutMs) {
        return DirectDNSResolver::resolve(host, iface, {"192.0.2.53"}, timeoutMs, lookups());
    }
};

TEST(DirectDNSResolverResolve, LiteralsAndLocalhostNeedNoLookup) {
    FakeLookups fake;
    EXPECT_EQ(fake.resolve("203.0.113.5", "eth0", 500), Addresses{"203.0.113.5"});
    EXPECT_EQ(fake.resolve("localhost", "eth0", 500), Addresses{"127.0.0.1"});
    EXPECT_TRUE(fake.calls.empty());
}

TEST(DirectDNSResolverResolve, CacheIsKeyedByInterfaceAndLastsThreeHundredSeconds) {
    FakeLookups fake;
    fake.pinnedAnswers["stun.lab.test"] = {"198.51.100.10"};
    EXPECT_EQ(fake.resolve("stun.lab.test", "eth0", 500), Addresses{"198.51.100.10"});
    fake.now += 299.9;
    EXPECT_EQ(fake.resolve("stun.lab.test", "eth0", 500), Addresses{"198.51.100.10"});
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"query eth0 stun.lab.test 500"}));

    EXPECT_EQ(fake.resolve("stun.lab.test", "wlan0", 500), Addresses{"198.51.100.10"});
    EXPECT_EQ(fake.calls.size(), 2u);
    EXPECT_TRUE(fake.cache.lookup("eth0|stun.lab.test", fake.now));
    EXPECT_TRUE(fake.cache.lookup("wlan0|stun.lab.test", fake.now));

    fake.now += 0.1;  // the first entry has expired
    fake.pinnedAnswers["stun.lab.test"] = {"198.51.100.11"};
    EXPECT_EQ(fake.resolve("stun.lab.test", "eth0", 500), Addresses{"198.51.100.11"});
    EXPECT_EQ(fake.calls.size(), 3u);
}

TEST(DirectDNSResolverResolve, BenchmarkRangeIsDroppedAtEveryStage) {
    FakeLookups fake;
    fake.pinnedAnswers["s.test"] = {"198.18.0.7"};
    fake.systemAnswers["s.test"] = {"198.19.255.1", "203.0.113.1"};
    EXPECT_EQ(fake.resolve("s.test", "eth0", 800), Addresses{"203.0.113.1"});
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"query eth0 s.test 800", "system s.test"}));
    EXPECT_EQ(fake.cache.lookup("eth0|s.test", fake.now), Addresses{"203.0.113.1"});

    FakeLookups onlyBenchmark;
    onlyBenchmark.pinnedAnswers["s.test"] = {"198.18.0.7"};
    onlyBenchmark.systemAnswers["s.test"] = {"198.18.1.1"};
    onlyBenchmark.unpinnedAnswers["s.test"] = {"198.19.0.1"};
    EXPECT_EQ(onlyBenchmark.resolve("s.test", "eth0", 800), Addresses{});
    EXPECT_EQ(
        onlyBenchmark.calls,
        (std::vector<std::string>{"query eth0 s.test 800", "system s.test", "query * s.test 600"}));
    EXPECT_EQ(onlyBenchmark.cache.lookup("eth0|s.test", onlyBenchmark.now), std::nullopt);
}

TEST(DirectDNSResolverResolve, WithoutAnInterfaceTheSystemResolverComesFirst) {
    FakeLookups fake;
    fake.unpinnedAnswers["s.test"] = {"203.0.113.2"};
    EXPECT_EQ(fake.resolve("s.test", std::nullopt, 300), Addresses{"203.0.113.2"});
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"system s.test", "query * s.test 300"}));
    EXPECT_EQ(fake.cache.lookup("*|s.test", fake.now), Addresses{"203.0.113.2"});
}

TEST(DirectDNSResolver, AddressClassification) {
    EXPECT_TRUE(DirectDNSResolver::isIPv4Literal("10.0.0.1"));
    EXPECT_FALSE(DirectDNSResolver::isIPv4Literal("10.0.0"));
    EXPECT_FALSE(DirectDNSResolver::isIPv4Literal("::1"));
    EXPECT_FALSE(DirectDNSResolver::isIPv4Literal("stun.lab.test"));
    EXPECT_TRUE(DirectDNSResolver::isBenchmarkAddress("198.18.0.1"));
    EXPECT_TRUE(DirectDNSResolver::isBenchmarkAddress("198.19.200.1"));
    EXPECT_FALSE(DirectDNSResolver::isBenchmarkAddress("198.20.0.1"));
    EXPECT_EQ(DirectDNSResolver::cacheKey(std::nullopt, "h"), "*|h");
    EXPECT_EQ(DirectDNSResolver::cacheKey("en0", "h"), "en0|h");
    EXPECT_EQ(DirectDNSResolver::publicResolvers().size(), 3u);
}

// Resolvers on loopback addresses sharing one port; each answers the first query it receives
// after an optional forged reply from another address.
class LoopbackResolvers : public ::testing::Test {
  protected:
    struct Resolver {
        std::unique_ptr<BoundUDPSocket> socket;
        Addresses answer;
    };

    void SetUp() override {
        quiet = std::make_unique<BoundUDPSocket>(std::nullopt, false, "127.0.0.2", 0);
        port = quiet->localPort();
        answering = std::make_unique<BoundUDPSocket>(std::nullopt, false, "127.0.0.3", port);
        stranger = std::make_unique<BoundUDPSocket>(std::nullopt, false, "127.0.0.4", port);
    }

    // Runs on a thread: the quiet resolver answers with no address, the answering one with
    // `ips`; before that the stranger sends its own well-formed reply with `forged`.
    std::thread serve(Addresses ips, Addresses forged) {
        return std::thread([this, ips, forged] {
            for (auto* s : {quiet.get(), answering.get()}) {
                if (!s->waitReadable(3000)) return;
                auto query = s->receive(512);
                if (!query) return;
                if (s == answering.get() && !forged.empty())
                    stranger->send(test::dnsReplyTo(query->data, forged), query->sender);
                s->send(test::dnsReplyTo(query->data, s == quiet.get() ? Addresses{} : ips),
                        query->sender);
            }
        });
    }

    std::unique_ptr<BoundUDPSocket> quiet, answering, stranger;
    std::uint16_t port = 0;
};

TEST_F(LoopbackResolvers, FirstReplyWithAnAddressFromAQueriedResolverWins) {
    auto server = serve({"198.51.100.10", "198.51.100.11"}, {"6.6.6.6"});
    const auto ips = DirectDNSResolver::queryA("stun.lab.test", std::nullopt,
                                               {"127.0.0.2", "127.0.0.3"}, 3000, port);
    server.join();
    EXPECT_EQ(ips, (Addresses{"198.51.100.10", "198.51.100.11"}));
}

TEST_F(LoopbackResolvers, SingleResolverEndsWithItsFirstParsedReplyEvenWithoutAddresses) {
    auto server = serve({"198.51.100.10"}, {});
    EXPECT_EQ(
        DirectDNSResolver::queryASingle("stun.lab.test", std::nullopt, "127.0.0.2", 3000, port),
        Addresses{});
    // Let the thread finish: the answering resolver gets a query of its own.
    EXPECT_EQ(
        DirectDNSResolver::queryASingle("stun.lab.test", std::nullopt, "127.0.0.3", 3000, port),
        Addresses{"198.51.100.10"});
    server.join();
}

TEST(DirectDNSResolverQuery, NothingToAskOrAnOverlongLabelGivesNothing) {
    EXPECT_EQ(DirectDNSResolver::queryA("stun.lab.test", std::nullopt, {}, 100), Addresses{});
    EXPECT_EQ(DirectDNSResolver::queryA(std::string(64, 'x'), std::nullopt, {"127.0.0.2"}, 100, 9),
              Addresses{});
    EXPECT_EQ(DirectDNSResolver::queryA("stun.lab.test", "no-such-if0", {"127.0.0.2"}, 100, 9),
              Addresses{});
}

}  // namespace
}  // namespace kx
