#include "net/PunchAlgorithms.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <set>

namespace kx {
namespace {

std::vector<std::uint16_t> range(int first, int last) {
    std::vector<std::uint16_t> ports;
    for (int p = first; p <= last; ++p) ports.push_back(static_cast<std::uint16_t>(p));
    return ports;
}

TEST(PunchAlgorithmsTest, BitReversedOrderTable) {
    const auto& t = PunchAlgorithms::bitReversedOrder();
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[1], 32768);
    EXPECT_EQ(t[2], 16384);
    EXPECT_EQ(t[3], 49152);
    EXPECT_EQ(t[65535], 65535);
    for (std::size_t i = 0; i < t.size(); i += 257) {
        std::uint16_t reversed = 0;
        for (int bit = 0; bit < 16; ++bit)
            if (i & (1u << bit)) reversed |= static_cast<std::uint16_t>(1u << (15 - bit));
        ASSERT_EQ(t[i], reversed) << i;
    }
    EXPECT_EQ(&t, &PunchAlgorithms::bitReversedOrder());
}

TEST(PunchAlgorithmsTest, SweepOrderStartsFromOffsetAndCoversEveryHighPortOnce) {
    struct Case {
        std::uint16_t offset;
        std::vector<std::uint16_t> head;
    };
    const Case cases[] = {
        {0, {32768, 16384, 49152, 8192, 40960, 24576, 57344, 4096}},
        {1, {32769, 16385, 49153}},
    };
    for (const Case& c : cases) {
        const auto ports = PunchAlgorithms::sweepOrder(c.offset, {});
        ASSERT_EQ(ports.size(), 64512u);
        EXPECT_TRUE(std::equal(c.head.begin(), c.head.end(), ports.begin())) << c.offset;
        EXPECT_EQ(std::set<std::uint16_t>(ports.begin(), ports.end()).size(), 64512u);
        EXPECT_EQ(*std::min_element(ports.begin(), ports.end()), 1024);
    }
    const auto excluded = PunchAlgorithms::sweepOrder(0, {32768, 16384, 2000});
    EXPECT_EQ(excluded.size(), 64509u);
    EXPECT_EQ(excluded.front(), 49152);
    EXPECT_EQ(std::count(excluded.begin(), excluded.end(), 2000), 0);
}

TEST(PunchAlgorithmsTest, CandidatePortsTable) {
    struct Case {
        const char* name;
        std::vector<std::uint16_t> observed;
        bool forceSweep;
        PunchOrder order;
        std::int64_t spread;
        int nearFirst, nearLast;  // nearLast < nearFirst: no near window
    };
    const Case cases[] = {
        {"spread 0 near 40000", {40000}, false, PunchOrder::near, 0, 39872, 43071},
        {"low edge", {1100}, false, PunchOrder::near, 0, 1024, 4171},
        {"high edge", {65000}, false, PunchOrder::near, 0, 64872, 65535},
        {"last, not largest", {40100, 40000}, false, PunchOrder::near, 100, 39872, 43071},
        {"spread 4096 still near", {30000, 34096}, false, PunchOrder::near, 4096, 33968, 37167},
        {"spread 5000 sweeps", {30000, 35000}, false, PunchOrder::sweep, 5000, 0, -1},
        {"forced sweep", {40000}, true, PunchOrder::sweep, 0, 0, -1},
        {"nothing observed", {}, false, PunchOrder::sweep, 0, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = PunchAlgorithms::candidatePorts(c.observed, 4096, c.forceSweep, 7, false);
        EXPECT_EQ(r.order, c.order);
        EXPECT_EQ(r.portSpread, c.spread);
        ASSERT_EQ(r.ports.size(), 4096u);
        const auto nearPorts = range(c.nearFirst, c.nearLast);
        ASSERT_TRUE(std::equal(nearPorts.begin(), nearPorts.end(), r.ports.begin()));
        // The rest is the sweep from the offset without the near ports.
        const auto sweep = PunchAlgorithms::sweepOrder(
            7, std::unordered_set<std::uint16_t>(nearPorts.begin(), nearPorts.end()));
        EXPECT_TRUE(std::equal(r.ports.begin() + static_cast<std::ptrdiff_t>(nearPorts.size()),
                               r.ports.end(), sweep.begin()));
    }
}

TEST(PunchAlgorithmsTest, CandidatePortsLimitAndRandomOffset) {
    EXPECT_TRUE(
        PunchAlgorithms::candidatePorts(std::vector<std::uint16_t>{40000}, 0, false, 0, false)
            .ports.empty());
    EXPECT_TRUE(PunchAlgorithms::candidatePorts({}, -5, false, 0, false).ports.empty());
    const auto few =
        PunchAlgorithms::candidatePorts(std::vector<std::uint16_t>{40000}, 10, false, 0, false);
    EXPECT_EQ(few.ports, range(39872, 39881));
    // The whole list: every port of the circle exactly once.
    const auto all =
        PunchAlgorithms::candidatePorts(std::vector<std::uint16_t>{40000}, 100000, false, 0, false);
    EXPECT_EQ(all.ports.size(), 64512u);
    EXPECT_EQ(std::set<std::uint16_t>(all.ports.begin(), all.ports.end()).size(), 64512u);

    // A random offset moves the sweep away from the given one (2 of 65536 offsets could match).
    const auto fixed = PunchAlgorithms::candidatePorts({}, 8, false, 0, false);
    int differing = 0;
    for (int i = 0; i < 4; ++i)
        differing += PunchAlgorithms::candidatePorts({}, 8, false, 0, true).ports != fixed.ports;
    EXPECT_GE(differing, 3);
}

TEST(PunchAlgorithmsTest, LargestJumpTable) {
    using J = PunchAlgorithms::Jump;
    struct Case {
        const char* name;
        std::vector<std::int64_t> before, after;
        std::optional<J> expected;
    };
    const Case cases[] = {
        {"empty before", {}, {30000}, std::nullopt},
        {"empty after", {30000}, {}, std::nullopt},
        {"one pair", {30000}, {30400}, J{400, 30000, 30400}},
        {"only first before is followed", {30000, 30010}, {30005}, J{5, 30000, 30005}},
        {"equal port counts as forward", {30000}, {30000}, J{0, 30000, 30000}},
        {"wraps round the circle", {65500}, {1100}, J{112, 65500, 1100}},
        {"more than half the circle ignored", {1100}, {40000}, std::nullopt},
        {"largest of several", {1000 + 100, 20000}, {1200, 20500}, J{500, 20000, 20500}},
        {"first among equals", {10000, 20000}, {10100, 20100}, J{100, 10000, 10100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PunchAlgorithms::largestJump(c.before, c.after), c.expected);
    }
}

TEST(PunchAlgorithmsTest, WrappedPortsAndWindowIndex) {
    const auto wrapped = PunchAlgorithms::wrappedPorts(65500, 100);
    auto expected = range(65500, 65535);
    const auto tail = range(1024, 1087);
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(wrapped, expected);
    EXPECT_EQ(PunchAlgorithms::wrappedPorts(1000, 2), (std::vector<std::uint16_t>{65512, 65513}));
    EXPECT_TRUE(PunchAlgorithms::wrappedPorts(3000, 0).empty());
    EXPECT_TRUE(PunchAlgorithms::wrappedPorts(3000, -1).empty());

    const std::vector<PoolWindow> windows = {
        {"198.51.100.21", PoolWindowKind::jump, 65500, 100, 68, 65499, 1100},
        {"198.51.100.22", PoolWindowKind::oneSided, 30001, 512, {}, 30000, {}},
        {"198.51.100.21", PoolWindowKind::older, 2000, 1024, {}, {}, {}},
    };
    using H = PunchAlgorithms::WindowHit;
    struct Case {
        std::string ip;
        std::int64_t port;
        std::optional<H> expected;
    };
    const Case cases[] = {
        {"198.51.100.21", 65500, H{0, PoolWindowKind::jump, 0}},
        {"198.51.100.21", 1087, H{0, PoolWindowKind::jump, 99}},
        {"198.51.100.21", 1088, std::nullopt},
        {"198.51.100.21", 2000, H{2, PoolWindowKind::older, 0}},
        {"198.51.100.22", 30512, H{1, PoolWindowKind::oneSided, 511}},
        {"198.51.100.22", 30000, std::nullopt},
        {"198.51.100.23", 30001, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PunchAlgorithms::windowIndex(windows, c.ip, c.port), c.expected)
            << c.ip << ":" << c.port;
}

TEST(PunchAlgorithmsTest, PoolWindowsTable) {
    const std::string ip1 = "198.51.100.21";
    const std::string ip2 = "198.51.100.22";
    using W = PoolWindow;
    using K = PoolWindowKind;
    struct Case {
        const char* name;
        std::vector<HostPort> before, after, older;
        std::vector<W> expected;
    };
    const Case cases[] = {
        {"jump 400, threshold 200",
         {{ip1, 30000}},
         {{ip1, 30400}},
         {},
         {{ip1, K::jump, 30001, 432, 400, 30000, 30400}}},
        {"before only", {{ip1, 30000}}, {}, {}, {{ip1, K::oneSided, 30001, 512, {}, 30000, {}}}},
        {"after only", {}, {{ip1, 30400}}, {}, {{ip1, K::oneSided, 29888, 512, {}, {}, 30400}}},
        {"older only",
         {},
         {},
         {{ip1, 29000}, {ip1, 30000}},
         {{ip1, K::older, 30001, 1024, {}, {}, {}}}},
        {"jumps 400 and 100",
         {{ip2, 20000}, {ip1, 30000}},
         {{ip2, 20100}, {ip1, 30400}},
         {},
         {{ip1, K::jump, 30001, 432, 400, 30000, 30400},
          {ip2, K::flat, 19984, 164, 100, 20000, 20100}}},
        {"interleaved before and after",
         {{ip1, 30000}, {ip1, 30010}},
         {{ip1, 30005}},
         {},
         {{ip1, K::flat, 29984, 69, 5, 30000, 30005}}},
        {"no forward jump keeps medians",
         {{ip1, 1100}, {ip1, 1200}, {ip1, 1300}},
         {{ip1, 40000}},
         {},
         {{ip1, K::flat, 1184, 64, 0, 1200, 40000}}},
        {"window size capped at 3072",
         {{ip1, 10000}},
         {{ip1, 15000}},
         {},
         {{ip1, K::jump, 10001, 3072, 5000, 10000, 15000}}},
        {"kinds grouped: jump, one-sided, flat, older",
         {{ip1, 30000}, {ip2, 40000}, {"198.51.100.23", 20000}},
         {{"198.51.100.23", 20010}, {ip1, 30400}},
         {{"198.51.100.24", 5000}},
         {{ip1, K::jump, 30001, 432, 400, 30000, 30400},
          {ip2, K::oneSided, 40001, 512, {}, 40000, {}},
          {"198.51.100.23", K::flat, 19984, 74, 10, 20000, 20010},
          {"198.51.100.24", K::older, 5001, 1024, {}, {}, {}}}},
        {"nothing known", {}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto plan = PunchAlgorithms::poolWindows(c.before, c.after, c.older, 4096);
        EXPECT_EQ(plan.windows, c.expected);
        std::size_t total = 0;
        for (const W& w : plan.windows) total += static_cast<std::size_t>(w.count);
        EXPECT_LE(plan.candidates.size(), total);
        for (const HostPort& hp : plan.candidates)
            EXPECT_TRUE(PunchAlgorithms::windowIndex(plan.windows, hp.ip, hp.port).has_value());
    }
}

TEST(PunchAlgorithmsTest, PoolCandidatesInterleaveSixteenAtATimeWithoutRepeats) {
    // Two jump windows: 16 of the first, 16 of the second, the next 16 of the first, ...
    const std::vector<HostPort> before = {{"198.51.100.21", 30000}, {"198.51.100.22", 40000}};
    const std::vector<HostPort> after = {{"198.51.100.21", 30400}, {"198.51.100.22", 40300}};
    const auto plan = PunchAlgorithms::poolWindows(before, after, {}, 4096);
    ASSERT_EQ(plan.windows.size(), 2u);
    ASSERT_EQ(plan.windows[0].kind, PoolWindowKind::jump);
    ASSERT_EQ(plan.windows[1].kind, PoolWindowKind::jump);
    ASSERT_EQ(plan.candidates.size(), 432u + 332u);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(plan.candidates[i],
                  (HostPort{"198.51.100.21", static_cast<std::uint16_t>(30001 + i)}));
        EXPECT_EQ(plan.candidates[16 + i],
                  (HostPort{"198.51.100.22", static_cast<std::uint16_t>(40001 + i)}));
        EXPECT_EQ(plan.candidates[32 + i],
                  (HostPort{"198.51.100.21", static_cast<std::uint16_t>(30017 + i)}));
    }
    // The shorter window runs out; the longer one goes on alone.
    EXPECT_EQ(plan.candidates.back(), (HostPort{"198.51.100.21", 30432}));

    // The cap stops the list at once.
    EXPECT_EQ(PunchAlgorithms::poolWindows(before, after, {}, 20).candidates.size(), 20u);
    EXPECT_TRUE(PunchAlgorithms::poolWindows(before, after, {}, 0).candidates.empty());

    // Overlapping windows of one address: a port taken in an earlier group is not repeated.
    const std::vector<HostPort> b2 = {{"198.51.100.21", 30000}};
    const std::vector<HostPort> o2 = {{"198.51.100.21", 30100}};
    const auto single = PunchAlgorithms::poolWindows(b2, {}, o2, 100000);
    ASSERT_EQ(single.windows.size(), 1u);  // before wins over older for the same address
    std::set<std::pair<std::string, std::uint16_t>> seen;
    for (const HostPort& hp : single.candidates) EXPECT_TRUE(seen.insert({hp.ip, hp.port}).second);
}

}  // namespace
}  // namespace kx
