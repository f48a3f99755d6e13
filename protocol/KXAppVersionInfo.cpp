#include "protocol/KXAppVersionInfo.hpp"

#include <array>

#ifndef KX_APP_VERSION
#error "KX_APP_VERSION is set by the build"
#endif
#ifndef KX_APP_BUILD
#error "KX_APP_BUILD is set by the build"
#endif

namespace kx {
namespace {

// UTF-8 forms of the Unicode white-space and line-break characters beyond ASCII.
constexpr std::array<std::string_view, 19> kUnicodeSpaces = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
    "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A",
    "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
};

std::size_t spaceAt(std::string_view text, bool fromEnd) {
    if (text.empty()) return 0;
    const char c = fromEnd ? text.back() : text.front();
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    auto matches = [&](std::string_view s) {
        return fromEnd ? text.ends_with(s) : text.starts_with(s);
    };
    for (auto s : kUnicodeSpaces)
        if (matches(s)) return s.size();
    return 0;
}

std::string resolveOne(const std::optional<std::string>& value, std::string_view fallback) {
    if (value) {
        std::string trimmed = trimWhitespaceAndNewlines(*value);
        if (!trimmed.empty()) return trimmed;
    }
    return std::string(fallback);
}

}  // namespace

std::string trimWhitespaceAndNewlines(std::string_view text) {
    while (std::size_t n = spaceAt(text, false)) text.remove_prefix(n);
    while (std::size_t n = spaceAt(text, true)) text.remove_suffix(n);
    return std::string(text);
}

AppBundleInfo AppBundleInfo::current() { return {KX_APP_VERSION, KX_APP_BUILD}; }

AppVersion KXAppVersionInfo::resolve(const AppBundleInfo& bundle, std::string_view fallbackVersion,
                                     std::string_view fallbackBuild) {
    return {resolveOne(bundle.shortVersionString, fallbackVersion),
            resolveOne(bundle.bundleVersion, fallbackBuild)};
}

AppVersion KXAppVersionInfo::resolveCurrent() {
    return resolve(AppBundleInfo::current(), fallbackVersion, fallbackBuild);
}

}  // namespace kx
