#include "KXSession/Base64Data.hpp"

#include <algorithm>

#include "protocol/Base64URL.hpp"

namespace kx {
namespace {

// The two alphabets differ only in their last two characters.
char toStandard(char c) {
    return c == '-' ? '+' : c == '_' ? '/' : c;
}
char toURLSafe(char c) {
    return c == '+' ? '-' : c == '/' ? '_' : c;
}

}  // namespace

std::string Base64Data::base64() const {
    std::string text = Base64URL::encode(bytes);
    std::transform(text.begin(), text.end(), text.begin(), toStandard);
    text.append((4 - text.size() % 4) % 4, '=');
    return text;
}

std::optional<Base64Data> Base64Data::fromBase64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;
    std::string unpadded(text.substr(0, text.size() - padding));
    // '-' and '_' belong to the other alphabet; any other stray character (a third '=')
    // is refused by the decoder.
    if (unpadded.find_first_of("-_") != std::string::npos) return std::nullopt;
    std::transform(unpadded.begin(), unpadded.end(), unpadded.begin(), toURLSafe);
    try {
        return Base64Data{Base64URL::decode(unpadded)};
    } catch (const Base64URLError&) {
        return std::nullopt;
    }
}

}  // namespace kx
