// Arbitrary bytes as a scanned or pasted pairing link. Whatever parses must build a link that
// parses back to the same payload, and its description must not depend on the secret.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string_view>

#include "protocol/PairingQRPayload.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::optional<kx::PairingQRPayload> payload;
    try {
        payload.emplace(kx::PairingQRPayload::parse(text));
    } catch (const kx::PairingQRPayload::Error&) {
        return 0;
    }
    const std::string link = payload->uriString();
    if (link.empty() || !(kx::PairingQRPayload::parse(link) == *payload)) std::abort();
    // The description does not depend on the secret at all.
    const auto describe = [](const kx::PairingQRPayload& p) {
        std::ostringstream out;
        out << p;
        return out.str();
    };
    kx::PairingQRPayload::SecretKey other = payload->secretKey();
    for (auto& byte : other) byte = static_cast<std::uint8_t>(~byte);
    const kx::PairingQRPayload otherSecret(payload->serverHost(), payload->inviteId(), other,
                                           payload->hostId());
    if (describe(otherSecret) != describe(*payload)) std::abort();
    return 0;
}
