// Arbitrary text as a signaling server address: it is refused with the client's error, or it
// parses into an address whose plain form can only reach a loopback host.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "KXSession/SignalingServerURL.hpp"
#include "KXSession/WebSocketSignalingClientError.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const auto url = kx::SignalingServerURL::parse(text);
        if (!url.secure && !kx::SignalingServerURL::isLoopbackHost(url.host)) std::abort();
        if (url.port == 0 || url.host.empty() || url.target.empty() || url.target.front() != '/')
            std::abort();
    } catch (const kx::WebSocketSignalingClientError&) {
    }
    return 0;
}
