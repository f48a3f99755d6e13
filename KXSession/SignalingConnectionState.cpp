/*
 * Prints a signaling state as short text by visiting its variant, with the device id or the
 * failure reason in brackets where there is one.
 */
#include "KXSession/SignalingConnectionState.hpp"

#include <ostream>

namespace kx {

std::ostream& operator<<(std::ostream& out, const SignalingConnectionState& state) {
    // There is no catch-all overload, so a new alternative in the variant won't compile until it
    // is given its text here.
    struct Writer {
        std::ostream& out;
        void operator()(const SignalingConnectionState::Authenticated& s) const {
            out << "authenticated(" << s.authOk.deviceId << ")";
        }
        void operator()(const SignalingConnectionState::Failed& s) const {
            out << "failed(" << s.reason << ")";
        }
        void operator()(const SignalingConnectionState::Disconnected&) const {
            out << "disconnected";
        }
        void operator()(const SignalingConnectionState::Connecting&) const { out << "connecting"; }
    };
    std::visit(Writer{out}, state.value);
    return out;
}

}  // namespace kx
