/*
 * Turns bytes from KXRandom::fill into identifiers, codes and bounded integers. hexID and bytes
 * take them directly, while sixDigitCode goes through uniform, which uses four bytes per draw.
 * systemFill is the kernel-backed source and throws on failure, so a partly filled buffer is not
 * passed off as complete.
 */
#include "crypto/KXRandom.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "crypto/KXCryptoError.hpp"
#include "protocol/HexEncoding.hpp"

namespace kx {
namespace {

std::uint32_t draw32() {
    std::uint8_t raw[4];
    KXRandom::fill(raw);
    std::uint32_t value = 0;
    std::memcpy(&value, raw, sizeof value);
    return value;
}

}  // namespace

namespace KXRandom {

void systemFill(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        // getrandom may deliver fewer bytes than asked, so each round resumes at done.
        ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw KXCryptoError(cryptoerror::RandomGenerationFailed{});
        }
        done += static_cast<std::size_t>(n);
    }
}

std::vector<std::uint8_t> bytes(int count) {
    if (count <= 0) return {};
    std::vector<std::uint8_t> out(static_cast<std::size_t>(count));
    fill(out);
    return out;
}

std::string hexID() {
    return HexEncoding::encode(bytes(16));
}

std::string sixDigitCode() {
    char text[16];
    std::snprintf(text, sizeof text, "%06u", static_cast<unsigned>(uniform(1000000)));
    return text;
}

std::uint32_t uniform(std::uint32_t bound) {
    // The high word is the result: with bound 10, draw 0x80000001 gives 5 * 2^32 + 10, so 5. Draw
    // 0x80000000 leaves low 0, under the threshold 6, and is redrawn to avoid bias.
    std::uint64_t m = std::uint64_t{draw32()} * bound;
    auto low = static_cast<std::uint32_t>(m);
    if (low < bound) {
        // 2^32 mod bound, computed in 32 bits: (0 - bound) wraps to 2^32 - bound.
        const std::uint32_t threshold = (0u - bound) % bound;
        while (low < threshold) {
            m = std::uint64_t{draw32()} * bound;
            low = static_cast<std::uint32_t>(m);
        }
    }
    return static_cast<std::uint32_t>(m >> 32);
}

}  // namespace KXRandom

}  // namespace kx
