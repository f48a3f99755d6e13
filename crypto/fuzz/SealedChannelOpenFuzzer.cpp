// Sealed envelopes arrive from the signaling server, which anyone on the path may tamper with.
// The input picks the sequence number and either the ct text as sent or the raw bytes behind it;
// opening must refuse with a KXCryptoError and leave the channel as it was.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "crypto/KXCryptoError.hpp"
#include "crypto/SealedChannel.hpp"
#include "protocol/Base64URL.hpp"
#include "protocol/BigEndian.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 9) return 0;
    const std::span input(data, size);
    const auto seq = kx::readBigEndian<std::uint64_t>(input.subspan(1));
    const auto rest = input.subspan(9);
    const std::string ct =
        (input[0] & 1) != 0 ? kx::Base64URL::encode(rest)
                            : std::string(reinterpret_cast<const char*>(rest.data()), rest.size());

    const kx::SessionKeys keys{std::vector<std::uint8_t>(32, 1), std::vector<std::uint8_t>(32, 2),
                               std::vector<std::uint8_t>(32, 3), std::vector<std::uint8_t>(32, 4),
                               std::vector<std::uint8_t>(8, 5)};
    kx::SealedChannel host("sess", kx::DeviceRole::host, "host", "viewer", keys);
    try {
        host.openRaw(kx::SealedEnvelope{"sess", seq, ct});
        __builtin_trap();  // an unkeyed input never authenticates
    } catch (const kx::KXCryptoError&) {
    }
    if (host.lastAcceptedRecvSeq() != 0) __builtin_trap();
    return 0;
}
