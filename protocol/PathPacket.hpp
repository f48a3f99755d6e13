#pragma once
// PathPacket: the binary UDP packet of a managed path, direct between the devices or through a
// relay. Every integer is big-endian; every datagram starts with its type byte and is at most
// 1400 bytes long.
//
//   data         D1 | connTag(8) | payload (rest, possibly empty)
//   probe        D2 | connTag(8) | seq(4) | flags(2) | sentAtMicros(8) | mac(16)   = 39 bytes
//   probeAck     D3 | connTag(8) | seq(4) | flags(2) | echoSentAt(8)   | mac(16)   = 39 bytes
//   close        D5 | connTag(8) | seq(4) | reason(2) | mac(16)                    = 31 bytes
//   relayBind    DA | token length(2) | token
//   relayBindOk  DB | allocationId(8) | status(1) | remaining(8)                   = 18 bytes
//   relayData    DC | allocationId(8) | one complete data/probe/probeAck/close packet
//
// decode/encoded throw PathPacketError; the receive loops use tryDecode, which reports the same
// error case without throwing and allocates nothing but the payload (or token, or inner) copy:
// the connection tag and the tag (mac) are kept inline.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "protocol/KXProtocolInfo.hpp"
#include "runtime/TypedError.hpp"

namespace kx {

// The type byte of each kind. The first four are the peer-to-peer kinds, the only ones that may
// travel inside relayData.
enum class PathPacketType : std::uint8_t {
    data = 0xD1,
    probe = 0xD2,
    probeAck = 0xD3,
    close = 0xD5,
    relayBind = 0xDA,
    relayBindOk = 0xDB,
    relayData = 0xDC,
};

inline constexpr PathPacketType allPathPacketTypes[] = {
    PathPacketType::data,      PathPacketType::probe,     PathPacketType::probeAck,
    PathPacketType::close,     PathPacketType::relayBind, PathPacketType::relayBindOk,
    PathPacketType::relayData,
};

constexpr std::uint8_t typeByte(PathPacketType type) {
    return static_cast<std::uint8_t>(type);
}

// The kind of a type byte; none for every other byte (0xD4, 0xD6 to 0xD9, ...).
constexpr std::optional<PathPacketType> pathPacketType(std::uint8_t byte) {
    for (const PathPacketType t : allPathPacketTypes)
        if (typeByte(t) == byte) return t;
    return std::nullopt;
}

constexpr bool isPeerToPeer(PathPacketType type) {
    return type == PathPacketType::data || type == PathPacketType::probe ||
           type == PathPacketType::probeAck || type == PathPacketType::close;
}

// Flag bits of probes and probe acknowledgements. Undefined bits survive decoding and encoding.
struct PathFlags {
    std::uint16_t rawValue = 0;

    static const PathFlags punch;     // set by the hole-punch engine on its probes and acks
    static const PathFlags nominate;  // a nomination probe, or an ack confirming one
    static const PathFlags viaRelay;  // sent over a relay path

    constexpr PathFlags() = default;
    constexpr explicit PathFlags(std::uint16_t raw) : rawValue(raw) {}
    constexpr PathFlags(std::initializer_list<PathFlags> members) {
        for (const PathFlags m : members) rawValue |= m.rawValue;
    }

    constexpr bool isEmpty() const { return rawValue == 0; }
    constexpr bool contains(PathFlags other) const {
        return (rawValue & other.rawValue) == other.rawValue;
    }
    constexpr bool isSubset(PathFlags of) const { return of.contains(*this); }
    constexpr bool isSuperset(PathFlags of) const { return contains(of); }
    constexpr void insert(PathFlags other) { rawValue |= other.rawValue; }
    constexpr void remove(PathFlags other) {
        rawValue &= static_cast<std::uint16_t>(~other.rawValue);
    }

    friend constexpr PathFlags operator|(PathFlags a, PathFlags b) {
        return PathFlags(static_cast<std::uint16_t>(a.rawValue | b.rawValue));
    }
    friend constexpr PathFlags operator&(PathFlags a, PathFlags b) {
        return PathFlags(static_cast<std::uint16_t>(a.rawValue & b.rawValue));
    }
    friend constexpr PathFlags operator^(PathFlags a, PathFlags b) {
        return PathFlags(static_cast<std::uint16_t>(a.rawValue ^ b.rawValue));
    }
    // Subtraction: the members of a that are not in b.
    friend constexpr PathFlags operator-(PathFlags a, PathFlags b) {
        return PathFlags(static_cast<std::uint16_t>(a.rawValue & ~b.rawValue));
    }
    friend constexpr bool operator==(PathFlags, PathFlags) = default;
};

inline constexpr PathFlags PathFlags::punch{std::uint16_t{1}};
inline constexpr PathFlags PathFlags::nominate{std::uint16_t{2}};
inline constexpr PathFlags PathFlags::viaRelay{std::uint16_t{4}};

namespace pathpacket {
struct PacketTooLarge {
    static constexpr std::string_view name = "packetTooLarge";
    std::int64_t size = 0;
    auto fields() const { return errorFields("size", size); }
    bool operator==(const PacketTooLarge&) const = default;
};
struct UnknownPacketType {
    static constexpr std::string_view name = "unknownPacketType";
    std::uint8_t type = 0;
    auto fields() const { return errorFields("type", type); }
    bool operator==(const UnknownPacketType&) const = default;
};
struct Truncated {
    static constexpr std::string_view name = "truncated";
    std::int64_t expectedAtLeast = 0;
    std::int64_t actual = 0;
    auto fields() const {
        return errorFields("expectedAtLeast", expectedAtLeast, "actual", actual);
    }
    bool operator==(const Truncated&) const = default;
};
struct UnexpectedLength {
    static constexpr std::string_view name = "unexpectedLength";
    std::int64_t expected = 0;
    std::int64_t actual = 0;
    auto fields() const { return errorFields("expected", expected, "actual", actual); }
    bool operator==(const UnexpectedLength&) const = default;
};
// Only encoding raises it: "connTag" (expected 8) or "mac" (expected 16).
struct InvalidFieldLength {
    static constexpr std::string_view name = "invalidFieldLength";
    std::string field;
    std::int64_t expected = 0;
    std::int64_t actual = 0;
    auto fields() const {
        return errorFields("field", field, "expected", expected, "actual", actual);
    }
    bool operator==(const InvalidFieldLength&) const = default;
};
// The inner packet of a relayData is itself a relay kind.
struct InvalidRelayInnerPacket {
    static constexpr std::string_view name = "invalidRelayInnerPacket";
    std::uint8_t type = 0;
    auto fields() const { return errorFields("type", type); }
    bool operator==(const InvalidRelayInnerPacket&) const = default;
};
struct EmptyPacket {
    static constexpr std::string_view name = "emptyPacket";
    bool operator==(const EmptyPacket&) const = default;
};
}  // namespace pathpacket

struct PathPacketError : TypedError<PathPacketError, pathpacket::PacketTooLarge,
                                    pathpacket::UnknownPacketType, pathpacket::Truncated,
                                    pathpacket::UnexpectedLength, pathpacket::InvalidFieldLength,
                                    pathpacket::InvalidRelayInnerPacket, pathpacket::EmptyPacket> {
    static constexpr std::string_view area = "PathPacketError";
    using TypedError::TypedError;
    // Throws the error of one case (the failure that tryDecode reports).
    [[noreturn]] static void raise(const Case& c);
};

// Raw bytes of a packet field or a whole datagram.
using PathBytes = std::vector<std::uint8_t>;
// A connection tag or an authentication tag: held inline, so decoding them never allocates.
using PathTagBytes = boost::container::small_vector<std::uint8_t, 16>;

class PathPacket {
  public:
    static constexpr std::size_t connTagLength = 8;
    static constexpr std::size_t macLength = 16;
    static constexpr std::size_t probeLength = 39;
    static constexpr std::size_t closeLength = 31;
    static constexpr std::size_t relayBindOkLength = 18;
    static constexpr std::size_t maxLength = KXProtocolInfo::maxPathPacketBytes;

    // One datagram of the session's media transport, passed through unchanged.
    struct Data {
        PathTagBytes connTag;
        PathBytes payload;
        bool operator==(const Data&) const = default;
    };
    struct Probe {
        PathTagBytes connTag;
        std::uint32_t seq = 0;
        PathFlags flags;
        std::uint64_t sentAtMicros = 0;
        PathTagBytes mac;
        bool operator==(const Probe&) const = default;
    };
    // seq is the acknowledging side's own sequence number; echoSentAt the probe's sentAtMicros.
    struct ProbeAck {
        PathTagBytes connTag;
        std::uint32_t seq = 0;
        PathFlags flags;
        std::uint64_t echoSentAt = 0;
        PathTagBytes mac;
        bool operator==(const ProbeAck&) const = default;
    };
    struct Close {
        PathTagBytes connTag;
        std::uint32_t seq = 0;
        std::uint16_t reason = 0;
        PathTagBytes mac;
        bool operator==(const Close&) const = default;
    };
    // Client to relay: bind this socket to the allocation the token grants.
    struct RelayBind {
        PathBytes token;
        bool operator==(const RelayBind&) const = default;
    };
    // Relay to client: status 0 means bound; remaining is the allocation's quota left in bytes.
    struct RelayBindOk {
        std::uint64_t allocationId = 0;
        std::uint8_t status = 0;
        std::uint64_t remaining = 0;
        bool operator==(const RelayBindOk&) const = default;
    };
    // A complete peer-to-peer packet, exactly as encoded on a direct path, wrapped for a relay.
    struct RelayData {
        std::uint64_t allocationId = 0;
        PathBytes inner;
        bool operator==(const RelayData&) const = default;
    };

    // Alternatives in the order of PathPacketType.
    using Value = std::variant<Data, Probe, ProbeAck, Close, RelayBind, RelayBindOk, RelayData>;

    template <class Case>
    requires std::is_constructible_v<Value, Case&&> PathPacket(
        Case&& c)  // NOLINT(google-explicit-constructor): a case is a packet
        : value_(std::forward<Case>(c)) {}

    const Value& value() const { return value_; }
    Value& value() { return value_; }
    template <class Case>
    const Case* as() const {
        return std::get_if<Case>(&value_);
    }
    PathPacketType type() const;

    // The complete datagram. Throws PathPacketError; produces nothing on failure.
    PathBytes encoded() const;

    // The bytes the authentication tag covers: every byte before mac (23 for probe and
    // probeAck, 15 for close); none for the kinds without a tag. mac itself plays no part.
    std::optional<PathBytes> macInput() const;

    // Parses one complete datagram. Throws PathPacketError.
    static PathPacket decode(std::span<const std::uint8_t> datagram);

    // The same parse without throwing: the packet, or none with the reason in *failure (when
    // given). Allocates only the copy of the payload, token or inner packet.
    static std::optional<PathPacket> tryDecode(std::span<const std::uint8_t> datagram,
                                               PathPacketError::Case* failure = nullptr);

    bool operator==(const PathPacket&) const = default;

  private:
    Value value_;
};

}  // namespace kx

template <>
struct std::hash<kx::PathPacket> {
    std::size_t operator()(const kx::PathPacket& packet) const noexcept;
};
