#include "KXSession/ActivePairingInvite.hpp"

#include <ostream>

namespace kx {

std::ostream& operator<<(std::ostream& out, const ActivePairingInvite& invite) {
    return out << "ActivePairingInvite(inviteId: " << invite.inviteId
               << ", expiresAtMs: " << invite.expiresAtMs << ", code, qrURI, secretS: <redacted>)";
}

}  // namespace kx
