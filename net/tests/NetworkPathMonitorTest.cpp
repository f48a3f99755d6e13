// The network signature on interface tables, and the monitor's thread on posted notifications.

#include "net/NetworkPathMonitor.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "net/tests/FakeNetworkInterfaceSource.hpp"
#include "platform/FakeNetworkChangeSource.hpp"

namespace kx {
namespace {

using test::FakeNetworkInterfaceSource;

// eth0 (wired, the default route's) with 10.0.0.5, eth1 (wired) with 10.1.0.5.
FakeNetworkInterfaceSource startingTable() {
    FakeNetworkInterfaceSource table;
    // The order matters: eth0 becomes entry 0, and the changes below reach it as (*t.entries)[0].
    table.address("eth0", "10.0.0.5").address("eth1", "10.1.0.5");
    table.link("eth0", test::wiredLink()).link("eth1", test::wiredLink());
    // The key is a destination and the value is the local address used towards it. This address,
    // not the order of the entries, is what makes eth0 the primary: the modem case moves only this
    // value and expects the signature to follow.
    table.routes["1.1.1.1"] = "10.0.0.5";
    return table;
}

// One edit of the starting table and its effect on the signature. The edit is a plain function
// pointer, so the lambdas below cannot capture anything.
struct SignatureCase {
    const char* name;
    void (*change)(FakeNetworkInterfaceSource&);
    std::optional<std::string> reported;  // the new signature, when one is reported
};

// A signature has three fields joined by '|': whether the primary is cellular, its interface name
// and its address. The first four cases touch something other than the primary's own interface and
// address, so they expect no report.
const SignatureCase signatureCases[] = {
    {"AddressOnAnotherInterface",
     [](FakeNetworkInterfaceSource& t) { t.address("eth1", "10.1.0.6"); }, std::nullopt},
    {"SecondAddressOnThePrimary",
     [](FakeNetworkInterfaceSource& t) { t.address("eth0", "10.0.0.9"); }, std::nullopt},
    {"IPv6OnThePrimary",
     [](FakeNetworkInterfaceSource& t) { t.address("eth0", "2001:db8::5"); }, std::nullopt},
    {"VPNComesUp",
     [](FakeNetworkInterfaceSource& t) {
         t.address("tun0", "10.8.0.2").link("tun0", test::tunLink());
     },
     std::nullopt},
    {"PrimaryAddressReplaced",
     [](FakeNetworkInterfaceSource& t) {
         (*t.entries)[0].address = "10.0.0.6";
         t.routes["1.1.1.1"] = "10.0.0.6";
     },
     "false|eth0|10.0.0.6"},
    {"PrimaryLinkDown",
     [](FakeNetworkInterfaceSource& t) {
         (*t.entries)[0].up = (*t.entries)[0].running = false;
         // With no route to name a local address, the expected primary is the interface that is
         // still up, eth1.
         t.routes.clear();
     },
     "false|eth1|10.1.0.5"},
    {"EveryLinkDown",
     [](FakeNetworkInterfaceSource& t) {
         // With no interface up the signature still has its three fields, with the name and
         // address empty: "false||". That differs from the starting one, so going offline counts
         // as a change.
         for (auto& entry : *t.entries) entry.up = entry.running = false;
         t.routes.clear();
     },
     "false||"},
    {"DefaultRouteMovesToAModem",
     [](FakeNetworkInterfaceSource& t) {
         // eth0 stays up with its address here. The route alone makes wwan0 the primary, and the
         // modem link turns the first field to true.
         t.address("wwan0", "100.64.3.4").link("wwan0", test::modemLink());
         t.routes["1.1.1.1"] = "100.64.3.4";
     },
     "true|wwan0|100.64.3.4"},
};

class NetworkSignatureWatchTest : public ::testing::TestWithParam<SignatureCase> {};

// Three steps per case: the first check records the baseline, the check after the edit reports the
// difference or nothing, and the repeated checks stay quiet because the new signature has become
// the baseline.
TEST_P(NetworkSignatureWatchTest, ReportsOnlyARealChangeAndOnlyOnce) {
    auto table = startingTable();
    // The watch reads this very table at each check, which is how the later edit reaches it, so
    // the table has to outlive the watch.
    NetworkSignatureWatch watch(table);
    EXPECT_FALSE(watch.check()) << "the first snapshot is only recorded";
    EXPECT_EQ(watch.lastSignature(), "false|eth0|10.0.0.5");

    GetParam().change(table);
    const auto change = watch.check();
    // This must be an ASSERT: it ends the test when only one side has a value, so the dereference
    // of reported below is reached only when it holds one.
    ASSERT_EQ(change.has_value(), GetParam().reported.has_value());
    if (change) {
        EXPECT_EQ(change->previousSignature, "false|eth0|10.0.0.5");
        EXPECT_EQ(change->signature, *GetParam().reported);
        EXPECT_EQ(change->onCellular, change->signature.starts_with("true"));
    }
    // The same state notified again, as netlink repeats address messages for lifetimes.
    EXPECT_FALSE(watch.check());
    EXPECT_FALSE(watch.check());
}

// The case name becomes part of the test's name, so it has to be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Changes, NetworkSignatureWatchTest, ::testing::ValuesIn(signatureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The table behind a lock, so that the test can change it while the monitor's thread reads.
class LockedInterfaceSource final : public NetworkInterfaceSource {
  public:
    explicit LockedInterfaceSource(FakeNetworkInterfaceSource table) : table_(std::move(table)) {}
    // Runs f with the lock held, so no single read sees a half-made edit. The three reads below
    // lock separately, though, so a snapshot could straddle an edit; the tests therefore finish
    // the edit before they post the notification.
    template <class F>
    void edit(F f) {
        std::lock_guard lock(mutex_);
        f(table_);
    }
    std::optional<std::vector<InterfaceAddressEntry>> interfaceAddresses() const override {
        std::lock_guard lock(mutex_);
        return table_.interfaceAddresses();
    }
    std::map<std::string, LinkFacts> links() const override {
        std::lock_guard lock(mutex_);
        return table_.links();
    }
    std::optional<std::string> localIPv4Towards(const std::string& destination) const override {
        std::lock_guard lock(mutex_);
        return table_.localIPv4Towards(destination);
    }

  private:
    // Mutable because the overridden reads are const and still have to lock.
    mutable std::mutex mutex_;
    FakeNetworkInterfaceSource table_;
};

// The signatures a monitor reported, waited for with a bound.
class ReportedChanges {
  public:
    // The returned handler keeps a pointer to this object and runs on the monitor's thread.
    // Declare this object before the monitor, so that it is destroyed after it.
    NetworkPathMonitor::Handler handler() {
        return [this](const NetworkPathChange& change) {
            std::lock_guard lock(mutex_);
            signatures_.push_back(change.previousSignature + " -> " + change.signature);
            arrived_.notify_all();
        };
    }
    // Returns a copy of all the reports so far once there are at least count of them. After ten
    // seconds it returns what has arrived, so a missing report fails the comparison instead of
    // hanging the test.
    std::vector<std::string> waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, std::chrono::seconds(10),
                          [&] { return signatures_.size() >= count; });
        return signatures_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::string> signatures_;
};

// Polls, for counters such as snapshots() that have no condition variable to wait on. Gives false
// after ten seconds.
bool waitUntil(const std::function<bool()>& condition) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(NetworkPathMonitorTest, ABurstOfNotificationsGivesOneReportAndNoiseNone) {
    FakeNetworkChangeSource source;
    LockedInterfaceSource interfaces(startingTable());
    ReportedChanges reported;
    NetworkPathMonitor monitor(source, interfaces, reported.handler(),
                               {.settle = std::chrono::milliseconds(20)});
    EXPECT_EQ(monitor.signature(), "false|eth0|10.0.0.5");

    // Noise: a notification that leaves the signature as it was.
    interfaces.edit([](auto& t) { t.address("eth1", "10.1.0.6"); });
    source.post();
    // Waiting here keeps the steps apart: without it the next edit could fall into the same
    // settling time, and the noise would never be judged alone. The count of 1 also shows that the
    // signature taken at construction is not counted as a snapshot.
    ASSERT_TRUE(waitUntil([&] { return monitor.snapshots() == 1; }));
    EXPECT_EQ(monitor.reports(), 0);

    // An address replaced: deletion and addition notified apart, judged together.
    interfaces.edit([](auto& t) {
        (*t.entries)[0].address = "10.0.0.6";
        t.routes["1.1.1.1"] = "10.0.0.6";
    });
    // Three posts in a row fall within the 20 ms settling time, so they are expected to give a
    // single snapshot and a single report.
    for (int i = 0; i < 3; ++i) source.post();
    EXPECT_EQ(reported.waitFor(1),
              std::vector<std::string>{"false|eth0|10.0.0.5 -> false|eth0|10.0.0.6"});

    interfaces.edit([](auto& t) {
        for (auto& entry : *t.entries) entry.up = entry.running = false;
        t.routes.clear();
    });
    source.post();
    // The left side is the signature reported last, not the one from the start, so each report
    // continues the previous one.
    EXPECT_EQ(reported.waitFor(2).back(), "false|eth0|10.0.0.6 -> false||");
    EXPECT_EQ(monitor.reports(), 2);
}

// Both time limits are an hour, so leaving the inner scope ends quickly only if destroying the
// monitor interrupts the wait. The pending change is dropped, not reported on the way out.
TEST(NetworkPathMonitorTest, StopsWhileABurstIsStillSettling) {
    FakeNetworkChangeSource source;
    LockedInterfaceSource interfaces(startingTable());
    // A plain int is enough because it is read only after the monitor has been destroyed.
    int reports = 0;
    {
        NetworkPathMonitor monitor(source, interfaces, [&](const auto&) { ++reports; },
                                   {.settle = std::chrono::hours(1),
                                    .longestBurst = std::chrono::hours(1)});
        interfaces.edit([](auto& t) { (*t.entries)[0].address = "10.0.0.6"; });
        source.post();
    }
    EXPECT_EQ(reports, 0);
}

}  // namespace
}  // namespace kx
