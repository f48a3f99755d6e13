#pragma once
// The error of every operation of a BoundUDPSocket; system failures carry errno.

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/TypedError.hpp"

namespace kx {
namespace udp {

// A case that carries the errno of the failed system call.
template <class Tag>
struct ErrnoCase {
    static constexpr std::string_view name = Tag::name;
    std::int32_t code = 0;
    auto fields() const { return errorFields("errno", code); }
    bool operator==(const ErrnoCase&) const = default;
};

struct SocketCreationTag {
    static constexpr std::string_view name = "socketCreationFailed";
};
struct SetsockoptTag {
    static constexpr std::string_view name = "setsockoptFailed";
};
struct BindTag {
    static constexpr std::string_view name = "bindFailed";
};
struct SendTag {
    static constexpr std::string_view name = "sendFailed";
};
struct ReceiveTag {
    static constexpr std::string_view name = "receiveFailed";
};

using SocketCreationFailed = ErrnoCase<SocketCreationTag>;
using SetsockoptFailed = ErrnoCase<SetsockoptTag>;
using BindFailed = ErrnoCase<BindTag>;
using SendFailed = ErrnoCase<SendTag>;
using ReceiveFailed = ErrnoCase<ReceiveTag>;

struct InterfaceNotFound {
    static constexpr std::string_view name = "interfaceNotFound";
    std::string interfaceName;
    auto fields() const { return errorFields("name", interfaceName); }
    bool operator==(const InterfaceNotFound&) const = default;
};

struct InvalidAddress {
    static constexpr std::string_view name = "invalidAddress";
    std::string address;
    auto fields() const { return errorFields("address", address); }
    bool operator==(const InvalidAddress&) const = default;
};

struct Closed {
    static constexpr std::string_view name = "closed";
    bool operator==(const Closed&) const = default;
};

}  // namespace udp

struct UDPSocketError
    : TypedError<UDPSocketError, udp::SocketCreationFailed, udp::InterfaceNotFound,
                 udp::SetsockoptFailed, udp::BindFailed, udp::InvalidAddress, udp::SendFailed,
                 udp::ReceiveFailed, udp::Closed> {
    static constexpr std::string_view area = "UDPSocketError";
    using TypedError::TypedError;
};

}  // namespace kx
