#include "protocol/PathPacket.hpp"

#include <type_traits>

namespace kx {
namespace {

using Failure = PathPacketError::Case;
using Span = std::span<const std::uint8_t>;

constexpr std::int64_t kDataHeader = 1 + PathPacket::connTagLength;  // type + connTag
constexpr std::int64_t kRelayBindHeader = 3;                         // type + token length
constexpr std::int64_t kRelayDataHeader = 9;                         // type + allocationId
constexpr std::int64_t kRelayDataMin = kRelayDataHeader + kDataHeader;
constexpr std::int64_t kMax = PathPacket::maxLength;

std::uint16_t readU16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
std::uint32_t readU32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}
std::uint64_t readU64(const std::uint8_t* p) {
    return (std::uint64_t{readU32(p)} << 32) | readU32(p + 4);
}

template <class U>
void append(PathBytes& out, U value) {
    for (int shift = 8 * (static_cast<int>(sizeof(U)) - 1); shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}
template <class Bytes>
void appendBytes(PathBytes& out, const Bytes& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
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
    const auto exactly = [&](std::int64_t length) {
        if (!atLeast(length)) return false;
        if (n == length) return true;
        failure = pathpacket::UnexpectedLength{length, n};
        return false;
    };
    bool ok = false;
    switch (*type) {
        case PathPacketType::data:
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
            ok = atLeast(kRelayBindHeader) && exactly(kRelayBindHeader + readU16(&d[1]));
            break;
        case PathPacketType::relayBindOk:
            ok = exactly(PathPacket::relayBindOkLength);
            break;
        case PathPacketType::relayData: {
            if (!atLeast(kRelayDataMin)) return std::nullopt;
            // The inner packet obeys every rule of its own; its failure is the packet's failure.
            const auto inner = checkLayout(d.subspan(kRelayDataHeader), failure);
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
    const std::uint8_t* p = d.data();
    constexpr std::size_t tag = PathPacket::connTagLength;
    switch (type) {
        case PathPacketType::data:
            return PathPacket::Data{tagAt(p + 1, tag), PathBytes(d.begin() + kDataHeader, d.end())};
        case PathPacketType::probe:
            return PathPacket::Probe{tagAt(p + 1, tag), readU32(p + 9), PathFlags(readU16(p + 13)),
                                     readU64(p + 15), tagAt(p + 23, PathPacket::macLength)};
        case PathPacketType::probeAck:
            return PathPacket::ProbeAck{tagAt(p + 1, tag), readU32(p + 9),
                                        PathFlags(readU16(p + 13)), readU64(p + 15),
                                        tagAt(p + 23, PathPacket::macLength)};
        case PathPacketType::close:
            return PathPacket::Close{tagAt(p + 1, tag), readU32(p + 9), readU16(p + 13),
                                     tagAt(p + 15, PathPacket::macLength)};
        case PathPacketType::relayBind:
            return PathPacket::RelayBind{PathBytes(d.begin() + kRelayBindHeader, d.end())};
        case PathPacketType::relayBindOk:
            return PathPacket::RelayBindOk{readU64(p + 1), p[9], readU64(p + 10)};
        case PathPacketType::relayData:
            break;
    }
    return PathPacket::RelayData{readU64(p + 1), PathBytes(d.begin() + kRelayDataHeader, d.end())};
}

void requireLength(const PathTagBytes& bytes, std::string_view field, std::size_t expected) {
    if (bytes.size() != expected)
        throw PathPacketError(
            pathpacket::InvalidFieldLength{std::string(field), static_cast<std::int64_t>(expected),
                                           static_cast<std::int64_t>(bytes.size())});
}

void requireWithinLimit(std::size_t total) {
    if (total > PathPacket::maxLength)
        throw PathPacketError(pathpacket::PacketTooLarge{static_cast<std::int64_t>(total)});
}

// type | connTag | seq | flags | time: the authenticated head of probe and probeAck.
void appendProbeHead(PathBytes& out, PathPacketType type, const PathTagBytes& connTag,
                     std::uint32_t seq, PathFlags flags, std::uint64_t time) {
    out.push_back(typeByte(type));
    appendBytes(out, connTag);
    append(out, seq);
    append(out, flags.rawValue);
    append(out, time);
}

// type | connTag | seq | reason: the authenticated head of close.
void appendCloseHead(PathBytes& out, const PathPacket::Close& c) {
    out.push_back(typeByte(PathPacketType::close));
    appendBytes(out, c.connTag);
    append(out, c.seq);
    append(out, c.reason);
}

template <class Case>
PathBytes encodeTagged(const Case& c, PathPacketType type, std::size_t length) {
    requireLength(c.connTag, "connTag", PathPacket::connTagLength);
    requireLength(c.mac, "mac", PathPacket::macLength);
    PathBytes out;
    out.reserve(length);
    if constexpr (std::is_same_v<Case, PathPacket::Close>)
        appendCloseHead(out, c);
    else if constexpr (std::is_same_v<Case, PathPacket::Probe>)
        appendProbeHead(out, type, c.connTag, c.seq, c.flags, c.sentAtMicros);
    else
        appendProbeHead(out, type, c.connTag, c.seq, c.flags, c.echoSentAt);
    appendBytes(out, c.mac);
    return out;
}

struct Encoder {
    PathBytes operator()(const PathPacket::Data& c) const {
        requireLength(c.connTag, "connTag", PathPacket::connTagLength);
        const std::size_t total = kDataHeader + c.payload.size();
        requireWithinLimit(total);
        PathBytes out;
        out.reserve(total);
        out.push_back(typeByte(PathPacketType::data));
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
        const std::size_t total = kRelayBindHeader + c.token.size();
        requireWithinLimit(total);
        PathBytes out;
        out.reserve(total);
        out.push_back(typeByte(PathPacketType::relayBind));
        append(out, static_cast<std::uint16_t>(c.token.size()));
        appendBytes(out, c.token);
        return out;
    }
    PathBytes operator()(const PathPacket::RelayBindOk& c) const {
        PathBytes out;
        out.reserve(PathPacket::relayBindOkLength);
        out.push_back(typeByte(PathPacketType::relayBindOk));
        append(out, c.allocationId);
        out.push_back(c.status);
        append(out, c.remaining);
        return out;
    }
    PathBytes operator()(const PathPacket::RelayData& c) const {
        // The inner bytes must decode as a peer-to-peer packet before they are wrapped.
        Failure failure;
        const auto inner = checkLayout(c.inner, failure);
        if (!inner) PathPacketError::raise(failure);
        if (!isPeerToPeer(*inner))
            throw PathPacketError(pathpacket::InvalidRelayInnerPacket{typeByte(*inner)});
        const std::size_t total = kRelayDataHeader + c.inner.size();
        requireWithinLimit(total);
        PathBytes out;
        out.reserve(total);
        out.push_back(typeByte(PathPacketType::relayData));
        append(out, c.allocationId);
        appendBytes(out, c.inner);
        return out;
    }
};

}  // namespace

void PathPacketError::raise(const Case& c) {
    std::visit([](const auto& v) { throw PathPacketError(v); }, c);
    throw PathPacketError(pathpacket::EmptyPacket{});  // unreachable: visit always throws
}

PathPacketType PathPacket::type() const {
    return allPathPacketTypes[value_.index()];
}

PathBytes PathPacket::encoded() const {
    return std::visit(Encoder{}, value_);
}

std::optional<PathBytes> PathPacket::macInput() const {
    constexpr std::size_t probeHead = probeLength - macLength;
    constexpr std::size_t closeHead = closeLength - macLength;
    PathBytes out;
    if (const auto* p = as<Probe>()) {
        requireLength(p->connTag, "connTag", connTagLength);
        out.reserve(probeHead);
        appendProbeHead(out, PathPacketType::probe, p->connTag, p->seq, p->flags, p->sentAtMicros);
    } else if (const auto* a = as<ProbeAck>()) {
        requireLength(a->connTag, "connTag", connTagLength);
        out.reserve(probeHead);
        appendProbeHead(out, PathPacketType::probeAck, a->connTag, a->seq, a->flags, a->echoSentAt);
    } else if (const auto* c = as<Close>()) {
        requireLength(c->connTag, "connTag", connTagLength);
        out.reserve(closeHead);
        appendCloseHead(out, *c);
    } else {
        return std::nullopt;
    }
    return out;
}

std::optional<PathPacket> PathPacket::tryDecode(std::span<const std::uint8_t> datagram,
                                                PathPacketError::Case* failure) {
    Failure local;
    const auto type = checkLayout(datagram, failure ? *failure : local);
    if (!type) return std::nullopt;
    return parse(*type, datagram);
}

PathPacket PathPacket::decode(std::span<const std::uint8_t> datagram) {
    Failure failure;
    const auto type = checkLayout(datagram, failure);
    if (!type) PathPacketError::raise(failure);
    return parse(*type, datagram);
}

}  // namespace kx

namespace {

struct Hasher {
    std::size_t h = 0xcbf29ce484222325ULL;
    void mix(std::uint64_t v) { h = (h ^ v) * 0x100000001b3ULL; }
    template <class Bytes>
    void bytes(const Bytes& b) {
        mix(b.size());
        for (const std::uint8_t x : b) mix(x);
    }
};

}  // namespace

std::size_t std::hash<kx::PathPacket>::operator()(const kx::PathPacket& packet) const noexcept {
    using P = kx::PathPacket;
    Hasher hasher;
    hasher.mix(kx::typeByte(packet.type()));
    std::visit(
        [&](const auto& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, P::Data>) {
                hasher.bytes(c.connTag);
                hasher.bytes(c.payload);
            } else if constexpr (std::is_same_v<C, P::Probe> || std::is_same_v<C, P::ProbeAck>) {
                hasher.bytes(c.connTag);
                hasher.mix(c.seq);
                hasher.mix(c.flags.rawValue);
                if constexpr (std::is_same_v<C, P::Probe>)
                    hasher.mix(c.sentAtMicros);
                else
                    hasher.mix(c.echoSentAt);
                hasher.bytes(c.mac);
            } else if constexpr (std::is_same_v<C, P::Close>) {
                hasher.bytes(c.connTag);
                hasher.mix(c.seq);
                hasher.mix(c.reason);
                hasher.bytes(c.mac);
            } else if constexpr (std::is_same_v<C, P::RelayBind>) {
                hasher.bytes(c.token);
            } else if constexpr (std::is_same_v<C, P::RelayBindOk>) {
                hasher.mix(c.allocationId);
                hasher.mix(c.status);
                hasher.mix(c.remaining);
            } else {
                hasher.mix(c.allocationId);
                hasher.bytes(c.inner);
            }
        },
        packet.value());
    return hasher.h;
}
