#include "KXSession/PairingError.hpp"

#include "protocol/WireEnum.hpp"

namespace kx {

PairingError PairingError::transport(const WSErrorBody& body) {
    return pairing::TransportError{std::string(wireString(body.code)) + ": " + body.message};
}

}  // namespace kx
