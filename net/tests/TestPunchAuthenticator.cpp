/*
 * Builds probes and acks tagged with a shared key and checks incoming packets against the same key
 * and connection tag. Both directions compute the tag through tagOf(), and verify() remembers
 * accepted sequence numbers, so its answer depends on earlier calls.
 */
#include "net/tests/TestPunchAuthenticator.hpp"

#include "crypto/KXHash.hpp"
#include "crypto/KXTConstantTime.hpp"

namespace kx {

TestPunchAuthenticator::TestPunchAuthenticator(std::vector<std::uint8_t> connTag,
                                               std::vector<std::uint8_t> pathKey)
    : connTag_(std::move(connTag)), pathKey_(std::move(pathKey)) {}

PathTagBytes TestPunchAuthenticator::tagOf(const PathPacket& packet) const {
    const auto input = packet.macInput();
    // A packet without MAC input gets an empty tag.
    if (!input) return {};
    const auto full = KXHash::hmacSHA256(pathKey_, *input);
    return PathTagBytes(full.begin(), full.begin() + 16);
}

std::optional<PathPacket> TestPunchAuthenticator::makeProbe(std::uint32_t seq, PathFlags flags,
                                                            std::uint64_t sentAtMicros) {
    // The packet is first built with a zero tag, because tagOf() needs a whole packet to work
    // from.
    PathPacket::Probe probe{PathTagBytes(connTag_.begin(), connTag_.end()), seq, flags,
                            sentAtMicros, PathTagBytes(16, 0)};
    probe.mac = tagOf(PathPacket(probe));
    return PathPacket(std::move(probe));
}

std::optional<PathPacket> TestPunchAuthenticator::makeProbeAck(std::uint32_t seq, PathFlags flags,
                                                               std::uint64_t echoSentAt) {
    PathPacket::ProbeAck ack{PathTagBytes(connTag_.begin(), connTag_.end()), seq, flags, echoSentAt,
                             PathTagBytes(16, 0)};
    ack.mac = tagOf(PathPacket(ack));
    return PathPacket(std::move(ack));
}

bool TestPunchAuthenticator::verify(const PathPacket& packet) {
    const auto check = [&](const auto& p) {
        if (!KXTConstantTime::equal(p.connTag, connTag_)) return false;
        // Sequence number 0 is refused. One set serves all three packet kinds, so an ack reusing
        // an accepted probe's number fails too.
        if (p.seq == 0 || accepted_.contains(p.seq)) return false;
        if (!KXTConstantTime::equal(p.mac, tagOf(packet))) return false;
        // Recorded only after the tag matched, so a packet with a wrong tag does not use up its
        // number.
        accepted_.insert(p.seq);
        return true;
    };
    if (const auto* p = packet.as<PathPacket::Probe>()) return check(*p);
    if (const auto* p = packet.as<PathPacket::ProbeAck>()) return check(*p);
    if (const auto* p = packet.as<PathPacket::Close>()) return check(*p);
    return false;
}

// Each call of the result builds an authenticator with an empty replay set. Arithmetic wraps at
// 256: seed 9 starts the tag at 279 - 256 = 23.
PunchAuthenticatorFactory TestPunchAuthenticator::factory(std::uint8_t seed) {
    return [seed] {
        std::vector<std::uint8_t> tag(8), key(32);
        for (std::size_t i = 0; i < tag.size(); ++i)
            tag[i] = static_cast<std::uint8_t>(seed * 31 + i);
        for (std::size_t i = 0; i < key.size(); ++i)
            key[i] = static_cast<std::uint8_t>(seed * 17 + 3 * i);
        return std::make_unique<TestPunchAuthenticator>(std::move(tag), std::move(key));
    };
}

}  // namespace kx
