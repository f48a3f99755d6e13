#include "KXSession/Base64Data.hpp"

#include "crypto/StandardBase64.hpp"

namespace kx {

std::string Base64Data::base64() const { return StandardBase64::encode(bytes); }

std::optional<Base64Data> Base64Data::fromBase64(std::string_view text) {
    auto bytes = StandardBase64::decode(text);
    if (!bytes) return std::nullopt;
    return Base64Data{std::move(*bytes)};
}

}  // namespace kx
