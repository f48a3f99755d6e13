// Arbitrary bytes as a scanned or pasted pairing link. Whatever parses must build a link that
// parses back to the same payload, and its description must not show the secret.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string_view>

#include "protocol/Base64URL.hpp"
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
    std::ostringstream description;
    description << *payload;
    if (description.str().find(kx::Base64URL::encode(payload->secretKey())) != std::string::npos)
        std::abort();
    return 0;
}
