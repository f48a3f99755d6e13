#pragma once
// The signaling server URL the host uses: the built-in default and the rule for a stored one.

#include <optional>
#include <string>
#include <string_view>

namespace kx::HostServerURL {

// Settings key of the owner's server URL.
inline constexpr std::string_view settingsKey = "host.serverURL";

// The built-in default (a build setting). It must be a wss:// URL, or a ws:// URL to a
// loopback address; anything else is refused at build time and here.
std::string builtInDefault();

// True for a wss:// URL, or a ws:// URL whose host is a loopback address.
bool isAcceptableDefault(std::string_view url);

// The same rule on the text alone, for the build's static checks of its URL defines.
constexpr bool isAcceptableDefaultLiteral(std::string_view url) {
    return url.starts_with("wss://") || url.starts_with("ws://127.") ||
           url.starts_with("ws://[::1]") || url.starts_with("ws://localhost");
}

// Why the text is no signaling server address, as a sentence with the rules of a valid one;
// none when it is one. What is refused here is never to be stored.
std::optional<std::string> refusal(std::string_view url);

// The URL to use for a stored value: the stored one, white space around it trimmed, when present,
// not empty, a valid address and not one of the retired development URLs; otherwise the
// default. `replaced` means the caller saves the chosen URL; `refused` says why a stored
// address that is no valid one was not used.
struct Choice {
    std::string url;
    bool replaced = false;
    std::optional<std::string> refused;
};
Choice choose(const std::optional<std::string>& stored, const std::string& defaultURL);

// What a program says when the saved address was refused at start (`refused` from choose).
std::string refusedStoredNotice(std::string_view refused);

}  // namespace kx::HostServerURL
