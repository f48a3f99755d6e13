/*
 * Turns the datagrams of a network path and its relay into typed packets and back. Decoding has
 * two steps: checkLayout judges type and lengths, then parse reads fixed offsets without checks of
 * its own, so it must get only what checkLayout accepted. Encoding visits the packet with Encoder,
 * which refuses tags of the wrong length and totals above the limit. macInput and the encoder
 * share the same head helpers, so the bytes a mac covers are the bytes sent. Nothing here computes
 * or compares a mac; that is left to the caller.
 */
#include "protocol/PathPacket.hpp"

#include <type_traits>

#include "protocol/BigEndian.hpp"
#include "protocol/RecordHash.hpp"

namespace kx {
namespace {

using Failure = PathPacketError::Case;
using Span = std::span<const std::uint8_t>;

// Lengths are signed 64-bit like the numbers in the failure records, so checkLayout compares and
// reports them in one type. The offsets in parse imply a connTag of 8 bytes, which makes this 9
// and kRelayDataMin 18.
constexpr std::int64_t kDataHeader = 1 + PathPacket::connTagLength;  // type + connTag
constexpr std::int64_t kRelayBindHeader = 3;                         // type + token length
constexpr std::int64_t kRelayDataHeader = 9;                         // type + allocationId
constexpr std::int64_t kRelayDataMin = kRelayDataHeader + kDataHeader;
constexpr std::int64_t kMax = PathPacket::maxLength;

template <class Bytes>
void appendBytes(PathBytes& out, const Bytes& bytes) {
    const std::uint8_t* first = bytes.data();  // raw pointers: one block copy
    // Empty bytes insert nothing, even where data() is null, since adding 0 to a null pointer is
    // defined.
    out.insert(out.end(), first, first + bytes.size());
}

PathTagBytes tagAt(const std::uint8_t* p, std::size_t length) {
    return PathTagBytes(p, p + length);
}

// The length rules of every kind, relay nesting included; the kind, or none with *failure set.
// Reads only the type byte and the relayBind length field, so it allocates nothing.
std::optional<PathPacketType> checkLayout(Span d, Failure& failure) {
    const auto n = static_cast<std::int64_t>(d.size());
    if (n == 0) {
        failure = pathpacket::EmptyPacket{};
        return std::nullopt;
    }
    // Judged before the type byte, so an oversized datagram is PacketTooLarge whatever it starts
    // with. Exactly kMax bytes pass.
    if (n > kMax) {
        failure = pathpacket::PacketTooLarge{n};
        return std::nullopt;
    }
    const auto type = pathPacketType(d[0]);
    if (!type) {
        failure = pathpacket::UnknownPacketType{d[0]};
        return std::nullopt;
    }
    const auto atLeast = [&](std::int64_t minimum) {
        if (n >= minimum) return true;
        failure = pathpacket::Truncated{minimum, n};
        return false;
    };
    // Too short and too long are different failures: for relayBindOk, 1 + 8 + 1 + 8 = 18 bytes, a
    // datagram of 17 is Truncated{18, 17} and one of 19 is UnexpectedLength{18, 19}.
    const auto exactly = [&](std::int64_t length) {
        if (!atLeast(length)) return false;
        if (n == length) return true;
        failure = pathpacket::UnexpectedLength{length, n};
        return false;
    };
    bool ok = false;
    switch (*type) {
        case PathPacketType::data:
            // A packet with an empty payload is valid; above that only the common size limit
            // applies.
            ok = atLeast(kDataHeader);
            break;
        case PathPacketType::probe:
        case PathPacketType::probeAck:
            ok = exactly(PathPacket::probeLength);
            break;
        case PathPacketType::close:
            ok = exactly(PathPacket::closeLength);
            break;
        case PathPacketType::relayBind:
            // The minimum must be checked first, as the length field can be read only when three
            // bytes are present. Length bytes 01 00 announce 256 token bytes and so demand 259 in
            // all; a length of 0 in a packet of 3 bytes passes.
            ok = atLeast(kRelayBindHeader) &&
                 exactly(kRelayBindHeader + readBigEndian<std::uint16_t>(&d[1]));
            break;
        case PathPacketType::relayBindOk:
            ok = exactly(PathPacket::relayBindOkLength);
            break;
        case PathPacketType::relayData: {
            // Leaves the inner packet at least a data header's worth of bytes, so it is never
            // empty below. Each level of recursion drops the nine relay bytes, which bounds its
            // depth.
            if (!atLeast(kRelayDataMin)) return std::nullopt;
            // The inner packet obeys every rule of its own; its failure is the packet's failure.
            const auto inner = checkLayout(d.subspan(kRelayDataHeader), failure);
            // The failure describes the inner packet alone, so its lengths do not count the nine
            // relay bytes.
            if (!inner) return std::nullopt;
            if (!isPeerToPeer(*inner)) {
                failure = pathpacket::InvalidRelayInnerPacket{typeByte(*inner)};
                return std::nullopt;
            }
            ok = true;
            break;
        }
    }
    return ok ? type : std::nullopt;
}

// Fields of a datagram that passed checkLayout.
PathPacket parse(PathPacketType type, Span d) {
    // In probe and probeAck, seq starts at 9, flags at 13, the time at 15 and the mac at 23; in
    // close the reason is at 13 and the mac at 15. These offsets must change together with the
    // append helpers below. Values such as flags, status and reason have not been checked by
    // checkLayout.
    const std::uint8_t* p = d.data();
    constexpr std::size_t tag = PathPacket::connTagLength;
    switch (type) {
        case PathPacketType::data:
            return PathPacket::Data{tagAt(p + 1, tag), PathBytes(d.begin() + kDataHeader, d.end())};
        case PathPacketType::probe:
            return PathPacket::Probe{tagAt(p + 1, tag), readBigEndian<std::uint32_t>(p + 9),
                                     PathFlags(readBigEndian<std::uint16_t>(p + 13)),
                                     readBigEndian<std::uint64_t>(p + 15),
                                     tagAt(p + 23, PathPacket::macLength)};
        case PathPacketType::probeAck:
            return PathPacket::ProbeAck{tagAt(p + 1, tag), readBigEndian<std::uint32_t>(p + 9),
                                        PathFlags(readBigEndian<std::uint16_t>(p + 13)),
                                        readBigEndian<std::uint64_t>(p + 15),
                                        tagAt(p + 23, PathPacket::macLength)};
        case PathPacketType::close:
            return PathPacket::Close{tagAt(p + 1, tag), readBigEndian<std::uint32_t>(p + 9),
                                     readBigEndian<std::uint16_t>(p + 13),
                                     tagAt(p + 15, PathPacket::macLength)};
        case PathPacketType::relayBind:
            return PathPacket::RelayBind{PathBytes(d.begin() + kRelayBindHeader, d.end())};
        case PathPacketType::relayBindOk:
            return PathPacket::RelayBindOk{readBigEndian<std::uint64_t>(p + 1), p[9],
                                           readBigEndian<std::uint64_t>(p + 10)};
        case PathPacketType::relayData:
            // Handled after the switch, so that every way out of the function returns a value.
            break;
    }
    // The inner packet stays as bytes and needs a decode of its own to be read as fields.
    return PathPacket::RelayData{readBigEndian<std::uint64_t>(p + 1),
                                 PathBytes(d.begin() + kRelayDataHeader, d.end())};
}

void requireLength(const PathTagBytes& bytes, std::string_view field, std::size_t expected) {
    // A tag one byte short would shift every later field against the offsets in parse, so it is
    // refused and not padded.
    if (bytes.size() != expected)
        throw PathPacketError(
            pathpacket::InvalidFieldLength{std::string(field), static_cast<std::int64_t>(expected),
                                           static_cast<std::int64_t>(bytes.size())});
}

void requireWithinLimit(std::size_t total) {
    if (total > PathPacket::maxLength)
        throw PathPacketError(pathpacket::PacketTooLarge{static_cast<std::int64_t>(total)});
}

// An output of `total` bytes (refused above the size limit), starting with the type byte.
PathBytes startPacket(PathPacketType type, std::size_t total) {
    // Checked before the reservation, so an oversized total allocates no buffer. The total counts
    // the type byte; the caller appends the rest.
    requireWithinLimit(total);
    PathBytes out;
    out.reserve(total);
    out.push_back(typeByte(type));
    return out;
}

// connTag | seq | flags | time: after the type byte, the authenticated head of probe and
// probeAck.
void appendProbeHead(PathBytes& out, const PathTagBytes& connTag, std::uint32_t seq,
                     PathFlags flags, std::uint64_t time) {
    appendBytes(out, connTag);
    appendBigEndian(out, seq);
    appendBigEndian(out, flags.rawValue);
    appendBigEndian(out, time);
}

// connTag | seq | reason: after the type byte, the authenticated head of close.
void appendCloseHead(PathBytes& out, const PathPacket::Close& c) {
    appendBytes(out, c.connTag);
    appendBigEndian(out, c.seq);
    appendBigEndian(out, c.reason);
}

// Shared by the three kinds that end in a mac; length is the whole packet, mac included. The mac
// is written as it stands in the packet, so it must have been set beforehand. A probeAck carries
// echoSentAt in the place where a probe has sentAtMicros.
template <class Case>
PathBytes encodeTagged(const Case& c, PathPacketType type, std::size_t length) {
    requireLength(c.connTag, "connTag", PathPacket::connTagLength);
    requireLength(c.mac, "mac", PathPacket::macLength);
    PathBytes out = startPacket(type, length);
    if constexpr (std::is_same_v<Case, PathPacket::Close>)
        appendCloseHead(out, c);
    else if constexpr (std::is_same_v<Case, PathPacket::Probe>)
        appendProbeHead(out, c.connTag, c.seq, c.flags, c.sentAtMicros);
    else
        appendProbeHead(out, c.connTag, c.seq, c.flags, c.echoSentAt);
    appendBytes(out, c.mac);
    return out;
}

// Has an overload for each kind, and std::visit needs them all: a new kind without one does not
// compile.
struct Encoder {
    PathBytes operator()(const PathPacket::Data& c) const {
        requireLength(c.connTag, "connTag", PathPacket::connTagLength);
        PathBytes out = startPacket(PathPacketType::data, kDataHeader + c.payload.size());
        appendBytes(out, c.connTag);
        appendBytes(out, c.payload);
        return out;
    }
    PathBytes operator()(const PathPacket::Probe& c) const {
        return encodeTagged(c, PathPacketType::probe, PathPacket::probeLength);
    }
    PathBytes operator()(const PathPacket::ProbeAck& c) const {
        return encodeTagged(c, PathPacketType::probeAck, PathPacket::probeLength);
    }
    PathBytes operator()(const PathPacket::Close& c) const {
        return encodeTagged(c, PathPacketType::close, PathPacket::closeLength);
    }
    PathBytes operator()(const PathPacket::RelayBind& c) const {
        PathBytes out = startPacket(PathPacketType::relayBind, kRelayBindHeader + c.token.size());
        // startPacket has run by now, so a token above the size limit never reaches this narrowing
        // to 16 bits.
        appendBigEndian(out, static_cast<std::uint16_t>(c.token.size()));
        appendBytes(out, c.token);
        return out;
    }
    PathBytes operator()(const PathPacket::RelayBindOk& c) const {
        PathBytes out = startPacket(PathPacketType::relayBindOk, PathPacket::relayBindOkLength);
        appendBigEndian(out, c.allocationId);
        out.push_back(c.status);
        appendBigEndian(out, c.remaining);
        return out;
    }
    PathBytes operator()(const PathPacket::RelayData& c) const {
        // The inner bytes must decode as a peer-to-peer packet before they are wrapped.
        Failure failure;
        // An empty inner packet fails here as EmptyPacket, whereas decoding the bare nine-byte
        // header reports Truncated{18, 9}.
        const auto inner = checkLayout(c.inner, failure);
        if (!inner) PathPacketError::raise(failure);
        if (!isPeerToPeer(*inner))
            throw PathPacketError(pathpacket::InvalidRelayInnerPacket{typeByte(*inner)});
        // The limit applies to the wrapped size: an inner packet of maxLength bytes can pass the
        // check above and is still refused here, being nine bytes over.
        PathBytes out = startPacket(PathPacketType::relayData, kRelayDataHeader + c.inner.size());
        appendBigEndian(out, c.allocationId);
        appendBytes(out, c.inner);
        return out;
    }
};

}  // namespace

void PathPacketError::raise(const Case& c) {
    // visit hands over the concrete record, and the exception is built from that. Callers go on to
    // dereference an empty optional if this returns, so every path must throw.
    std::visit([](const auto& v) { throw PathPacketError(v); }, c);
    throw PathPacketError(pathpacket::EmptyPacket{});  // unreachable: visit always throws
}

PathPacketType PathPacket::type() const {
    // The table must list the types in the order of the variant's alternatives, or packets would
    // report a wrong type.
    return allPathPacketTypes[value_.index()];
}

PathBytes PathPacket::encoded() const {
    return std::visit(Encoder{}, value_);
}

// Gives the encoded packet up to its mac, type byte included, so a probe and a probeAck with equal
// fields still have different input. The mac field is not looked at: a sender can call this before
// setting it, and a receiver can call it on a decoded packet. Kinds without a mac give no value; a
// connTag of the wrong length throws.
std::optional<PathBytes> PathPacket::macInput() const {
    constexpr std::size_t probeHead = probeLength - macLength;
    constexpr std::size_t closeHead = closeLength - macLength;
    if (const auto* p = as<Probe>()) {
        requireLength(p->connTag, "connTag", connTagLength);
        PathBytes out = startPacket(PathPacketType::probe, probeHead);
        appendProbeHead(out, p->connTag, p->seq, p->flags, p->sentAtMicros);
        return out;
    }
    if (const auto* a = as<ProbeAck>()) {
        requireLength(a->connTag, "connTag", connTagLength);
        PathBytes out = startPacket(PathPacketType::probeAck, probeHead);
        appendProbeHead(out, a->connTag, a->seq, a->flags, a->echoSentAt);
        return out;
    }
    if (const auto* c = as<Close>()) {
        requireLength(c->connTag, "connTag", connTagLength);
        PathBytes out = startPacket(PathPacketType::close, closeHead);
        appendCloseHead(out, *c);
        return out;
    }
    return std::nullopt;
}

std::optional<PathPacket> PathPacket::tryDecode(std::span<const std::uint8_t> datagram,
                                                PathPacketError::Case* failure) {
    Failure local;
    // The local record serves callers that pass no failure pointer. On success *failure keeps its
    // former content.
    const auto type = checkLayout(datagram, failure ? *failure : local);
    if (!type) return std::nullopt;
    return parse(*type, datagram);
}

PathPacket PathPacket::decode(std::span<const std::uint8_t> datagram) {
    Failure failure;
    const auto type = checkLayout(datagram, failure);
    // raise does not return, so type holds a value below.
    if (!type) PathPacketError::raise(failure);
    return parse(*type, datagram);
}

}  // namespace kx

// Equal packets must hash alike, so a field may be added here only if equality compares it too.
std::size_t std::hash<kx::PathPacket>::operator()(const kx::PathPacket& packet) const noexcept {
    using P = kx::PathPacket;
    kx::RecordHasher hasher;
    // The type goes in first, so a probe and a probeAck with the same fields feed the hasher
    // different input.
    hasher.add(kx::typeByte(packet.type()));
    std::visit(
        [&](const auto& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, P::Data>) {
                hasher.addBytes(c.connTag);
                hasher.addBytes(c.payload);
            } else if constexpr (std::is_same_v<C, P::Probe> || std::is_same_v<C, P::ProbeAck>) {
                hasher.addBytes(c.connTag);
                hasher.add(c.seq);
                hasher.add(c.flags.rawValue);
                if constexpr (std::is_same_v<C, P::Probe>)
                    hasher.add(c.sentAtMicros);
                else
                    hasher.add(c.echoSentAt);
                hasher.addBytes(c.mac);
            } else if constexpr (std::is_same_v<C, P::Close>) {
                hasher.addBytes(c.connTag);
                hasher.add(c.seq);
                hasher.add(c.reason);
                hasher.addBytes(c.mac);
            } else if constexpr (std::is_same_v<C, P::RelayBind>) {
                hasher.addBytes(c.token);
            } else if constexpr (std::is_same_v<C, P::RelayBindOk>) {
                hasher.add(c.allocationId);
                hasher.add(c.status);
                hasher.add(c.remaining);
            } else {
                // This branch is for relayData, the one kind not named above; a new kind needs a
                // branch of its own before it.
                hasher.add(c.allocationId);
                hasher.addBytes(c.inner);
            }
        },
        packet.value());
    return hasher.value();
}
