#include "net/STUNCodec.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "crypto/KXRandom.hpp"

namespace kx {
namespace {

constexpr std::array<std::uint8_t, 4> kCookieBytes{0x21, 0x12, 0xA4, 0x42};
constexpr std::uint16_t kPortXor = 0x2112;
constexpr std::uint8_t kFamilyIPv4 = 0x01;
constexpr std::uint8_t kFamilyIPv6 = 0x02;

std::uint16_t readU16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

void appendU16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

std::vector<std::uint8_t> header(std::uint16_t type, std::uint16_t length,
                                 std::span<const std::uint8_t> transactionId) {
    std::vector<std::uint8_t> out;
    out.reserve(STUNCodec::headerSize + length);
    appendU16(out, type);
    appendU16(out, length);
    out.insert(out.end(), kCookieBytes.begin(), kCookieBytes.end());
    out.insert(out.end(), transactionId.begin(), transactionId.end());
    return out;
}

// The 16 bytes an IPv6 address is XORed with: cookie followed by transaction id.
std::array<std::uint8_t, 16> ipv6XorMask(std::span<const std::uint8_t> transactionId) {
    std::array<std::uint8_t, 16> mask{};
    std::copy(kCookieBytes.begin(), kCookieBytes.end(), mask.begin());
    std::copy_n(transactionId.begin(), std::min<std::size_t>(transactionId.size(), 12),
                mask.begin() + 4);
    return mask;
}

}  // namespace

STUNBindingRequest STUNCodec::bindingRequest(
    std::optional<std::span<const std::uint8_t>> transactionId) {
    STUNBindingRequest request;
    if (transactionId && transactionId->size() == transactionIdSize) {
        request.transactionId.assign(transactionId->begin(), transactionId->end());
    } else {
        request.transactionId = KXRandom::bytes(static_cast<int>(transactionIdSize));
    }
    request.bytes = header(bindingRequestType, 0, request.transactionId);
    return request;
}

std::optional<STUNMappedAddress> STUNCodec::parseBindingResponse(
    std::span<const std::uint8_t> d, std::span<const std::uint8_t> tid) {
    if (d.size() < headerSize || tid.size() != transactionIdSize) return std::nullopt;
    if (readU16(d, 0) != bindingSuccessType) return std::nullopt;
    const std::size_t length = readU16(d, 2);
    if (d.size() < headerSize + length) return std::nullopt;
    if (!std::equal(kCookieBytes.begin(), kCookieBytes.end(), d.begin() + 4)) return std::nullopt;
    if (!std::equal(tid.begin(), tid.end(), d.begin() + 8)) return std::nullopt;
    if (length <= 3) return std::nullopt;

    const std::size_t end = headerSize + length;
    std::optional<STUNMappedAddress> mapped;
    std::size_t offset = headerSize;
    while (offset + 4 <= end) {
        const std::uint16_t type = readU16(d, offset);
        const std::size_t valueLength = readU16(d, offset + 2);
        const std::size_t valueEnd = offset + 4 + valueLength;
        if (valueEnd > end) break;
        const auto value = d.subspan(offset + 4, valueLength);
        if (type == xorMappedAddressType) {
            if (auto address = decodeAddress(value, true, tid)) return address;
        } else if (type == mappedAddressType && !mapped) {
            mapped = decodeAddress(value, false, tid);
        }
        offset = (valueEnd + 3) & ~std::size_t{3};
    }
    return mapped;
}

std::optional<STUNMappedAddress> STUNCodec::decodeAddress(std::span<const std::uint8_t> v,
                                                          bool xored,
                                                          std::span<const std::uint8_t> tid) {
    if (v.size() < 4) return std::nullopt;
    const std::uint8_t family = v[1];
    std::uint16_t port = readU16(v, 2);
    if (xored) port ^= kPortXor;

    if (family == kFamilyIPv6 && v.size() >= 20) {
        std::array<std::uint8_t, 16> address{};
        std::copy_n(v.begin() + 4, 16, address.begin());
        if (xored) {
            const auto mask = ipv6XorMask(tid);
            for (std::size_t i = 0; i < 16; ++i) address[i] ^= mask[i];
        }
        char text[46] = {};
        if (inet_ntop(AF_INET6, address.data(), text, sizeof text) == nullptr) return std::nullopt;
        return STUNMappedAddress{text, port};
    }
    if (family == kFamilyIPv4 && v.size() >= 8) {
        std::string text;
        for (std::size_t i = 0; i < 4; ++i) {
            std::uint8_t byte = v[4 + i];
            if (xored) byte ^= kCookieBytes[i];
            if (i) text += '.';
            text += std::to_string(byte);
        }
        return STUNMappedAddress{text, port};
    }
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> STUNCodec::bindingRequestTransactionId(
    std::span<const std::uint8_t> d) {
    if (d.size() < headerSize || readU16(d, 0) != bindingRequestType) return std::nullopt;
    if (!std::equal(kCookieBytes.begin(), kCookieBytes.end(), d.begin() + 4)) return std::nullopt;
    const std::size_t length = readU16(d, 2);
    if (length % 4 != 0 || d.size() < headerSize + length) return std::nullopt;
    return std::vector<std::uint8_t>(d.begin() + 8, d.begin() + headerSize);
}

std::optional<std::vector<std::uint8_t>> STUNCodec::bindingSuccessResponse(
    std::span<const std::uint8_t> tid, const STUNMappedAddress& mapped) {
    if (tid.size() != transactionIdSize) return std::nullopt;
    std::array<std::uint8_t, 16> address{};
    std::size_t addressSize = 4;
    std::uint8_t family = kFamilyIPv4;
    if (inet_pton(AF_INET, mapped.ip.c_str(), address.data()) == 1) {
        for (std::size_t i = 0; i < 4; ++i) address[i] ^= kCookieBytes[i];
    } else if (inet_pton(AF_INET6, mapped.ip.c_str(), address.data()) == 1) {
        family = kFamilyIPv6;
        addressSize = 16;
        const auto mask = ipv6XorMask(tid);
        for (std::size_t i = 0; i < 16; ++i) address[i] ^= mask[i];
    } else {
        return std::nullopt;
    }
    const auto valueLength = static_cast<std::uint16_t>(4 + addressSize);
    auto out = header(bindingSuccessType, static_cast<std::uint16_t>(4 + valueLength), tid);
    appendU16(out, xorMappedAddressType);
    appendU16(out, valueLength);
    out.push_back(0);
    out.push_back(family);
    appendU16(out, static_cast<std::uint16_t>(mapped.port ^ kPortXor));
    out.insert(out.end(), address.begin(), address.begin() + static_cast<long>(addressSize));
    return out;
}

}  // namespace kx
