/*
 * Decides which signaling server URL the host uses. choose trims the stored text, compares it with
 * the retired addresses and has refusal test it with the parser; if it fails at any of these
 * steps, the caller's default is used. The built-in default is checked by its text at compile
 * time, while isAcceptableDefault parses the URL at run time. Nothing is saved here: the result
 * tells the caller whether to save.
 */
#include "Vantorix_Host/HostServerURL.hpp"

#include <array>

#include "KXSession/SignalingServerURL.hpp"
#include "KXSession/WebSocketSignalingClientError.hpp"

#ifndef KX_DEFAULT_SERVER_URL
#define KX_DEFAULT_SERVER_URL "wss://signal.vantorix.invalid:8080/v1/ws"
#endif

namespace kx::HostServerURL {
namespace {

// Development servers of earlier builds: a stored one of these is replaced by the default.
constexpr std::array<std::string_view, 3> retiredDevelopmentURLs{
    "ws://127.0.0.1:8080/v1/ws",
    "ws://localhost:8080/v1/ws",
    "ws://192.168.1.2:8080/v1/ws",
};

}  // namespace

bool isAcceptableDefault(std::string_view url) {
    // Text the parser throws on counts as not acceptable, so the caller needs no handling of its
    // own.
    try {
        const auto parsed = SignalingServerURL::parse(url);
        return parsed.secure || SignalingServerURL::isLoopbackHost(parsed.host);
    } catch (const std::exception&) {
        return false;
    }
}

std::optional<std::string> refusal(std::string_view url) {
    try {
        SignalingServerURL::parse(url);
        return std::nullopt;
    } catch (const WebSocketSignalingClientError& error) {
        // The reason in brackets appears only when the error carries one. Exceptions of other
        // types are not caught here and reach the caller.
        const auto* invalid = error.as<signalingclient::InvalidServerURL>();
        return "\"" + std::string(url) + "\" is no signaling server address" +
               (invalid ? " (" + invalid->reason + ")" : "") +
               ": give wss://HOST[:PORT][/PATH], or ws://HOST[:PORT][/PATH] with a loopback "
               "HOST (127.0.0.1, [::1] or localhost)";
    }
}

std::string builtInDefault() {
    static_assert(isAcceptableDefaultLiteral(KX_DEFAULT_SERVER_URL),
                  "the built-in server URL must be wss://, or ws:// to a loopback address");
    return KX_DEFAULT_SERVER_URL;
}

Choice choose(const std::optional<std::string>& stored, const std::string& defaultURL) {
    if (!stored) return {defaultURL, true, std::nullopt};
    const std::string_view blanks = " \t\r\n";
    const auto first = stored->find_first_not_of(blanks);
    if (first == std::string::npos) return {defaultURL, true, std::nullopt};
    // The blank check above ensures that both searches find a character. For "  abc " the first is
    // at 2 and the last at 4, so 4 + 1 - 2 = 3 characters are kept.
    const std::string url = stored->substr(first, stored->find_last_not_of(blanks) + 1 - first);
    // Compared as a whole after trimming, and before the refusal check, so a retired address is
    // replaced without a refusal text.
    for (auto retired : retiredDevelopmentURLs)
        if (url == retired) return {defaultURL, true, std::nullopt};
    if (auto refused = refusal(url)) return {defaultURL, true, std::move(refused)};
    // The stored address is used. It counts as replaced only when trimming changed it, so that the
    // trimmed form gets saved.
    return {url, url != *stored, std::nullopt};
}

std::string refusedStoredNotice(std::string_view refused) {
    return "the saved address was refused, so the built-in default is used: " +
           std::string(refused);
}

}  // namespace kx::HostServerURL
