/*
 * Appends the four grants in a fixed order, so equal grants give equal text, such as
 * access=view;mic=0;clipboard=0;files=1.
 */
#include "protocol/SessionGrants.hpp"

namespace kx {

std::string SessionGrants::canonicalString() const {
    const auto digit = [](bool b) { return b ? "1" : "0"; };
    std::string text = "access=";
    // Any value other than control is written as view.
    text += access == AccessLevel::control ? "control" : "view";
    text += ";mic=";
    text += digit(mic);
    text += ";clipboard=";
    text += digit(clipboard);
    text += ";files=";
    text += digit(files);
    return text;
}

}  // namespace kx
