#include "KXSession/SignalingTransport.hpp"

namespace kx {

Task<std::optional<std::int64_t>> SignalingTransport::estimatedServerTimeMs() {
    co_return std::nullopt;
}

}  // namespace kx
