#pragma once
// The two STUN messages of the Binding method that the system uses: a Binding Request without
// attributes and a Binding Success Response carrying XOR-MAPPED-ADDRESS or MAPPED-ADDRESS.
// Stateless and safe from any thread; parsing never throws, every mismatch gives nothing.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kx {

// A public address as a STUN server reports it: dotted IPv4 or inet_ntop IPv6 text, and port.
struct STUNMappedAddress {
    std::string ip;
    std::uint16_t port = 0;

    bool operator==(const STUNMappedAddress&) const = default;
};

struct STUNBindingRequest {
    std::vector<std::uint8_t> transactionId;  // 12 bytes
    std::vector<std::uint8_t> bytes;          // the 20-byte request
};

class STUNCodec {
  public:
    STUNCodec() = delete;

    static constexpr std::uint32_t magicCookie = 0x2112A442;
    static constexpr std::uint16_t bindingRequestType = 0x0001;
    static constexpr std::uint16_t bindingSuccessType = 0x0101;
    static constexpr std::uint16_t mappedAddressType = 0x0001;
    static constexpr std::uint16_t xorMappedAddressType = 0x0020;
    static constexpr std::size_t headerSize = 20;
    static constexpr std::size_t transactionIdSize = 12;

    // A Binding Request with the given id when it is exactly 12 bytes, else with 12 fresh
    // random bytes.
    static STUNBindingRequest bindingRequest(
        std::optional<std::span<const std::uint8_t>> transactionId = std::nullopt);

    // The mapped address of a Binding Success Response to the request with that id.
    // XOR-MAPPED-ADDRESS wins wherever it stands; otherwise the first MAPPED-ADDRESS that
    // decodes.
    static std::optional<STUNMappedAddress> parseBindingResponse(
        std::span<const std::uint8_t> datagram, std::span<const std::uint8_t> transactionId);

    // One address attribute value: reserved, family, port, address; XORed as in
    // XOR-MAPPED-ADDRESS when `xored`.
    static std::optional<STUNMappedAddress> decodeAddress(
        std::span<const std::uint8_t> value, bool xored,
        std::span<const std::uint8_t> transactionId);

    // The server side, for responders: the transaction id of a Binding Request (header only is
    // enough; attributes are ignored), or nothing for anything else.
    static std::optional<std::vector<std::uint8_t>> bindingRequestTransactionId(
        std::span<const std::uint8_t> datagram);

    // A Binding Success Response carrying one XOR-MAPPED-ADDRESS; nothing when the id is not
    // 12 bytes or the address text is not numeric.
    static std::optional<std::vector<std::uint8_t>> bindingSuccessResponse(
        std::span<const std::uint8_t> transactionId, const STUNMappedAddress& mapped);
};

}  // namespace kx
