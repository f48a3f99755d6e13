#pragma once
// RequiredGrant: which right of the session a data-channel message or file frame needs before a
// side sends it or acts on it. The session controllers apply it; the families only say it.
//
//   if (!isGranted(InputChannelMessage::grantToSend(message.kind()), session.grants)) return;

#include "protocol/SessionGrants.hpp"

namespace kx {

enum class RequiredGrant {
    none,        // allowed in every session
    control,     // access level "control"
    microphone,  // the microphone grant
    clipboard,   // the clipboard grant
    files,       // the files grant
};

constexpr bool isGranted(RequiredGrant required, const SessionGrants& grants) {
    switch (required) {
        case RequiredGrant::none:
            return true;
        case RequiredGrant::control:
            return grants.access == AccessLevel::control;
        case RequiredGrant::microphone:
            return grants.mic;
        case RequiredGrant::clipboard:
            return grants.clipboard;
        case RequiredGrant::files:
            return grants.files;
    }
    return false;
}

}  // namespace kx
