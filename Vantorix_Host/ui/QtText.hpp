#pragma once
// UTF-8 texts of the host's rules as Qt strings.

#include <QString>
#include <string>
#include <string_view>

namespace kx {

inline QString q(const std::string& text) {
    return QString::fromStdString(text);
}

inline QString q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace kx
