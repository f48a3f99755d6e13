#include "protocol/ControlChannelMessage.hpp"

#include "protocol/KXJSONCoding.hpp"

namespace kx {
namespace {
constexpr std::string_view kRedacted = "<redacted>";
}  // namespace

std::ostream& operator<<(std::ostream& out, const ControlUnlockScreen&) {
    return out << "ControlUnlockScreen(password: " << kRedacted << ")";
}

std::ostream& operator<<(std::ostream& out, const ControlChannelMessage& message) {
    out << "ControlChannelMessage";
    if (message.get<ControlChannelKind::unlockScreen>()) {
        const auto shown = ControlChannelMessage::unlockScreen({std::string(kRedacted)});
        return out << KXJSONCoding::encode(shown);
    }
    try {
        return out << KXJSONCoding::encode(message);
    } catch (const EncodingError&) {
        // A statistics value that is not finite: the kind is all there is to show.
        return out << "(t: \"" << message.kindString() << "\", unencodable)";
    }
}

}  // namespace kx
