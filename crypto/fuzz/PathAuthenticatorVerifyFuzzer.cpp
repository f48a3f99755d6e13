// Path packets arrive from the network. Every datagram that decodes is checked by an
// authenticator; a refusal must be a KXCryptoError that leaves the replay window unchanged, and
// only data packets carrying the session's tag can pass without the key.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "crypto/KXCryptoError.hpp"
#include "crypto/PathAuthenticator.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const kx::SessionKeys keys{
        std::vector<std::uint8_t>(32, 1), std::vector<std::uint8_t>(32, 2),
        std::vector<std::uint8_t>(32, 3), std::vector<std::uint8_t>(32, 4),
        std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}};
    const auto packet = kx::PathPacket::tryDecode(std::span(data, size));
    if (!packet) return 0;
    kx::PathAuthenticator authenticator(keys);
    authenticator.verify(authenticator.makeProbe(100, kx::PathFlags{}, 0));  // a window in use
    const auto before = authenticator.replayWindow();
    try {
        authenticator.verify(*packet);
        if (!packet->as<kx::PathPacket::Data>()) __builtin_trap();  // a forged control packet
    } catch (const kx::KXCryptoError&) {
        if (!(authenticator.replayWindow() == before)) __builtin_trap();
    }
    return 0;
}
