#pragma once
// Small text rules of the viewer core.

#include <string>

namespace kx::ViewerText {

// `text` without white space and line breaks at both ends.
inline std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n\v\f");
    return text.substr(first, last - first + 1);
}

}  // namespace kx::ViewerText
