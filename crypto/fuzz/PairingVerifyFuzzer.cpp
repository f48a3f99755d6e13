// Pairing messages are relayed by the server from whoever joined the invite. Every payload that
// decodes goes through the check the receiving coordinator would run; a refusal must be a
// KXCryptoError, and nothing unsigned by the expected keys may pass.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "crypto/KXCryptoError.hpp"
#include "crypto/PairingCrypto.hpp"
#include "protocol/KXJSONCoding.hpp"

namespace {

const std::vector<std::uint8_t>& keyOfFixedIdentity() {
    static const auto identity = kx::DeviceIdentity(std::vector<std::uint8_t>(32, 7));
    return identity.publicKeyX963();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::optional<kx::PairPayload> payload;
    try {
        payload = kx::KXJSONCoding::decode<kx::PairPayload>(
            std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const std::exception&) {
        return 0;
    }
    const std::vector<std::uint8_t> secret(32, 0x11), nonce(32, 0x22), commit(32, 0x33);
    const std::string_view invite = "00112233445566778899aabbccddeeff";
    const auto& pub = keyOfFixedIdentity();
    const auto id = kx::DeviceIdentity::deriveDeviceId(pub);
    try {
        if (const auto* h = payload->get<kx::PairHelloQR>()) {
            kx::PairingCrypto::verifyHelloQR(*h, invite, secret);
        } else if (const auto* c = payload->get<kx::PairHelloCode>()) {
            kx::PairingCrypto::verifyHelloCode(*c, invite);
            return 0;  // a self-signed hello may pass: anyone may ask to pair
        } else if (const auto* m = payload->get<kx::PairHostMessage>()) {
            if ((size & 1) != 0)
                kx::PairingCrypto::verifyHostQR(*m, invite, id, secret, pub, nonce);
            else
                kx::PairingCrypto::verifyHostCode(*m, invite, id, pub, commit);
        } else if (const auto* r = payload->get<kx::PairRevealMessage>()) {
            kx::PairingCrypto::verifyRevealCode(*r, pub, commit);
        } else if (const auto* f = payload->get<kx::PairConfirmMessage>()) {
            kx::PairingCrypto::verifyConfirm(*f, invite, id, pub, id, nonce, nonce);
        } else if (const auto* a = payload->get<kx::PairAckMessage>()) {
            kx::PairingCrypto::verifyAck(*a, invite, id, id, pub, nonce, nonce);
        } else {
            return 0;
        }
        __builtin_trap();  // passed without the secret, the key or the nonce
    } catch (const kx::KXCryptoError&) {
    }
    return 0;
}
