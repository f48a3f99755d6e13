#pragma once
// KXAppVersionInfo: the application version and build number that a device announces to the
// signaling server. Linux has no application bundle: the build sets both values (the project
// version and KX_BUILD_NUMBER), and AppBundleInfo::current() hands them out.

#include <optional>
#include <string>
#include <string_view>

namespace kx {

// What the running program knows of its own version; a value may be missing.
struct AppBundleInfo {
    std::optional<std::string> shortVersionString;
    std::optional<std::string> bundleVersion;

    static AppBundleInfo current();
};

struct AppVersion {
    std::string version;
    std::string build;
    bool operator==(const AppVersion&) const = default;
};

namespace KXAppVersionInfo {
inline constexpr std::string_view fallbackVersion = "0.1.0";
inline constexpr std::string_view fallbackBuild = "1";

// Each value trimmed of white space and line breaks; a missing or blank value takes its
// fallback, the two independently.
AppVersion resolve(const AppBundleInfo& bundle, std::string_view fallbackVersion,
                   std::string_view fallbackBuild);

// resolve(AppBundleInfo::current(), "0.1.0", "1").
AppVersion resolveCurrent();
}  // namespace KXAppVersionInfo

// Trims white space and line breaks (ASCII and Unicode) from both ends of UTF-8 text.
std::string trimWhitespaceAndNewlines(std::string_view text);

}  // namespace kx
