/*
 * Drives the guard that decides whether a viewer's signed connect request is accepted. Requests
 * are built and signed by SessionHandshakeCrypto with freshly generated keys, then go through the
 * fixture's validate helper, which turns the outcome into text. The guard keeps state between
 * calls (paired keys, revoked ids and the sessions already seen), so the order of calls inside a
 * test matters. The clock is a parameter in milliseconds, which lets tests step over a time limit
 * without waiting.
 */
#include "crypto/ConnectRequestGuard.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "crypto/DeviceIdentity.hpp"
#include "crypto/SessionHandshakeCrypto.hpp"
#include "crypto/tests/CryptoErrorText.hpp"
#include "protocol/Base64URL.hpp"

namespace kx {
namespace {

using testing::text;
using testing::thrownText;
using Bytes = std::vector<std::uint8_t>;

constexpr std::int64_t now = 1767225600000;
constexpr std::int64_t skew = SessionHandshakeCrypto::maxConnectClockSkewMs;
constexpr std::int64_t retention = SessionHandshakeCrypto::replayRetentionWindowMs;

// Public members: the table rows below reach into the fixture.
class ConnectRequestGuardTest : public ::testing::Test {
  public:
    ConnectRequestGuardTest() {
        guard_.registerPairedViewer(viewer_.deviceId(), viewer_.publicKeyX963());
    }

    ConnectRequestMessage request(std::int64_t ts = now, std::string sessionId = "s-1") const {
        return SessionHandshakeCrypto::makeConnectRequest(viewer_, sessionId, host_.deviceId(),
                                                          ePubV_, ts, ConnectPurpose::session, {});
    }
    // Returns the error text, or "<no error>" on acceptance. The key comparison sits inside the
    // lambda, so it runs only when the guard returns; a refusal throws before it.
    std::string validate(const ConnectRequestMessage& r, std::int64_t at = now) {
        return thrownText(
            [&] { EXPECT_EQ(guard_.validateAndAccept(r, host_.deviceId(), at), ePubV_); });
    }

    const DeviceIdentity viewer_ = DeviceIdentity::generateSoftware();
    const DeviceIdentity host_ = DeviceIdentity::generateSoftware();
    const DeviceIdentity stranger_ = DeviceIdentity::generateSoftware();
    // Parentheses matter: this is 32 copies of 0x5a, while braces would make a two-byte vector,
    // which the length check refuses.
    const Bytes ePubV_ = Bytes(32, 0x5a);
    ConnectRequestGuard guard_;
};

// Each row breaks one step. The row's error wins also when every later step is broken as well.
TEST_F(ConnectRequestGuardTest, ChecksRunInOrder) {
    // A fault may lie in the guard's state or in the request, so breakIt receives both the fixture
    // and the request.
    struct Case {
        const char* name;
        std::function<void(ConnectRequestGuardTest&, ConnectRequestMessage&)> breakIt;
        KXCryptoError expected;
    };
    // The rows stand in the order in which the guard makes its checks. A new check needs its row
    // at the matching position, or the second half of the loop fails.
    const Case cases[] = {
        {"revoked", [](auto& t, auto&) { t.guard_.revokeViewer(t.viewer_.deviceId()); },
         cryptoerror::PeerRevoked{}},
        {"unknown viewer",
         [](auto& t, auto&) { t.guard_.refreshPairedViewers(ConnectRequestGuard{}); },
         cryptoerror::PeerNotPaired{}},
        {"another host", [](auto&, auto& r) { r.hostId = "00000000000000000000000000000000"; },
         cryptoerror::InvalidDeviceId{}},
        {"stored key is another device's",
         [](auto& t, auto&) {
             // Registering the same id again replaces its key. The id no longer derives from the
             // stored key, and that is reported before the signature is looked at.
             t.guard_.registerPairedViewer(t.viewer_.deviceId(), t.stranger_.publicKeyX963());
         },
         cryptoerror::InvalidDeviceId{}},
        {"ePubV not 32 bytes", [](auto&, auto& r) { r.ePubV = Base64URL::encode(Bytes(16)); },
         cryptoerror::InvalidPublicKeyFormat{}},
        {"signature", [](auto&, auto& r) { r.sigR[3] = r.sigR[3] == 'A' ? 'B' : 'A'; },
         cryptoerror::InvalidSignature{}},
        {"too old", [](auto& t, auto& r) { r = t.request(now - skew - 1); },
         cryptoerror::ClockSkewExceeded{}},
        {"replay",
         [](auto& t, auto& r) {
             // The guard has to accept one request for session "s-1" first. The second is built
             // anew with the same session id, which is what the guard remembers.
             t.guard_.validateAndAccept(t.request(), t.host_.deviceId(), now);
             r = t.request();
         },
         cryptoerror::ReplayedRequest{}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Earlier rows leave revocations, swapped keys and seen sessions behind, so every row
        // starts with a new guard.
        guard_ = ConnectRequestGuard{};
        guard_.registerPairedViewer(viewer_.deviceId(), viewer_.publicKeyX963());
        auto r = request();
        cases[i].breakIt(*this, r);
        EXPECT_EQ(validate(r), text(cases[i].expected)) << cases[i].name;

        // Again from scratch, breaking the later steps first (the replay needs a clean guard).
        guard_ = ConnectRequestGuard{};
        guard_.registerPairedViewer(viewer_.deviceId(), viewer_.publicKeyX963());
        r = request();
        // Runs from the last row down to row i: the test compares j before decrementing it, so the
        // body sees 7 first and i last. Going backwards also matters because the "replay" and "too
        // old" rows replace the whole request and would wipe out field edits made before them.
        for (std::size_t j = std::size(cases); j-- > i;) cases[j].breakIt(*this, r);
        EXPECT_EQ(validate(r), text(cases[i].expected))
            << cases[i].name << " with every later step broken too";
    }
}

TEST_F(ConnectRequestGuardTest, ClockSkewBoundaryBothWays) {
    // Both limits are inclusive. Each timestamp gets its own session id, so the replay check
    // cannot interfere.
    for (std::int64_t ts : {now - skew, now + skew})
        EXPECT_EQ(validate(request(ts, "ok-" + std::to_string(ts))), "<no error>") << ts;
    for (std::int64_t ts : {now - skew - 1, now + skew + 1})
        EXPECT_EQ(validate(request(ts, "late-" + std::to_string(ts))),
                  text(cryptoerror::ClockSkewExceeded{}))
            << ts;
    // Subtracting these two directly would overflow a signed 64-bit integer; the guard must still
    // find them too far apart.
    EXPECT_EQ(validate(request(std::numeric_limits<std::int64_t>::min()),
                       std::numeric_limits<std::int64_t>::max()),
              text(cryptoerror::ClockSkewExceeded{}));
}

TEST_F(ConnectRequestGuardTest, ReplayIsNeverAccepted) {
    const auto r = request();
    EXPECT_EQ(validate(r), "<no error>");
    EXPECT_EQ(guard_.seenSessions().at("s-1"), now);
    EXPECT_EQ(validate(r, now + 1), text(cryptoerror::ReplayedRequest{}));
    // Once the entry is pruned the request is long stale.
    EXPECT_EQ(validate(r, now + retention + 1), text(cryptoerror::ClockSkewExceeded{}));
    // Pruning is harmless only while retention is not shorter than the allowed skew. Otherwise an
    // entry could vanish while its request still had an acceptable timestamp.
    EXPECT_FALSE(guard_.seenSessions().contains("s-1"));
}

TEST_F(ConnectRequestGuardTest, ReplayAfterARebuildIsRefused) {
    const auto r = request();
    EXPECT_EQ(validate(r), "<no error>");

    // What the host does on a new signaling connection or after a pairing: a fresh guard from
    // the store, whose keys and revocations replace the old ones.
    ConnectRequestGuard rebuilt;
    rebuilt.registerPairedViewer(viewer_.deviceId(), viewer_.publicKeyX963());
    rebuilt.registerPairedViewer(stranger_.deviceId(), stranger_.publicKeyX963());
    // The refresh takes over the keys of the new guard, but the sessions already seen stay,
    // although the new guard has none.
    guard_.refreshPairedViewers(rebuilt);

    EXPECT_EQ(guard_.pairedPublicKeys(), rebuilt.pairedPublicKeys());
    EXPECT_EQ(validate(r, now + 30000), text(cryptoerror::ReplayedRequest{}));
    // A new session with the same timestamp passes at the same moment, so the refusal above came
    // from the replay check and not from the clock.
    EXPECT_EQ(validate(request(now, "s-2"), now + 30000), "<no error>");
}

TEST_F(ConnectRequestGuardTest, ARevocationSurvivesRefreshesUntilThePeerIsPairedAgain) {
    guard_.revokeViewer(viewer_.deviceId());
    EXPECT_EQ(validate(request()), text(cryptoerror::PeerRevoked{}));
    // A store that knows nothing of the viewer (not saved yet, or removed) keeps it revoked.
    ConnectRequestGuard withoutViewer;
    withoutViewer.registerPairedViewer(stranger_.deviceId(), stranger_.publicKeyX963());
    guard_.refreshPairedViewers(withoutViewer);
    // The incoming guard has no revocations of its own, so this id was carried over from the old
    // state.
    EXPECT_EQ(guard_.revokedViewerIds(), ConnectRequestGuard::ViewerIds{viewer_.deviceId()});
    EXPECT_EQ(validate(request()), text(cryptoerror::PeerRevoked{}));
    // Paired again: the rebuilt guard has its key, and the revocation is lifted.
    ConnectRequestGuard paired;
    paired.registerPairedViewer(viewer_.deviceId(), viewer_.publicKeyX963());
    guard_.refreshPairedViewers(paired);
    EXPECT_TRUE(guard_.revokedViewerIds().empty());
    EXPECT_EQ(validate(request()), "<no error>");
}

TEST_F(ConnectRequestGuardTest, RevokedWinsOverPairedAndRegistrationLiftsIt) {
    guard_ =
        ConnectRequestGuard({{viewer_.deviceId(), viewer_.publicKeyX963()}}, {viewer_.deviceId()});
    EXPECT_EQ(validate(request()), text(cryptoerror::PeerRevoked{}));
    guard_.registerPairedViewer(viewer_.deviceId(), viewer_.publicKeyX963());
    EXPECT_FALSE(guard_.revokedViewerIds().contains(viewer_.deviceId()));
    EXPECT_EQ(validate(request()), "<no error>");
    guard_.revokeViewer(viewer_.deviceId());
    // Revoking also drops the stored key, so lifting a revocation takes a registration that
    // supplies the key again.
    EXPECT_FALSE(guard_.pairedPublicKeys().contains(viewer_.deviceId()));
}

TEST_F(ConnectRequestGuardTest, RefusedRequestIsNotRememberedButPruningStays) {
    EXPECT_EQ(validate(request(now, "old"), now), "<no error>");
    // Exactly at the retention edge the entry stays; one millisecond later it goes, even though
    // the request that triggered the pruning is refused.
    auto late = request(now + retention, "new");
    // This is not Base64URL text, yet it is reported as an invalid signature like any other. The
    // refusal comes after pruning and before the session id is recorded.
    late.sigR = "*";
    EXPECT_EQ(validate(late, now + retention), text(cryptoerror::InvalidSignature{}));
    EXPECT_TRUE(guard_.seenSessions().contains("old"));
    EXPECT_FALSE(guard_.seenSessions().contains("new"));
    EXPECT_EQ(validate(late, now + retention + 1), text(cryptoerror::InvalidSignature{}));
    EXPECT_FALSE(guard_.seenSessions().contains("old"));
    // The refused session id may be retried with a good request.
    EXPECT_EQ(validate(request(now + retention, "new"), now + retention), "<no error>");
}

}  // namespace
}  // namespace kx
