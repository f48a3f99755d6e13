#include "protocol/KXAppVersionInfo.hpp"

#include <gtest/gtest.h>

namespace kx {
namespace {

TEST(KXAppVersionInfo, TrimsAndFallsBackIndependently) {
    struct Case {
        std::optional<std::string> version, build;
        AppVersion expected;
    } cases[] = {
        {" 2.3.1\n", "42", {"2.3.1", "42"}},
        {"2.3.1", "   ", {"2.3.1", "1"}},
        {std::nullopt, std::nullopt, {"0.1.0", "1"}},
        {"\t\r\n", "\u00A07\u3000", {"0.1.0", "7"}},
        {"", std::nullopt, {"0.1.0", "1"}},
        {"1.0 beta", " 9 ", {"1.0 beta", "9"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KXAppVersionInfo::resolve({c.version, c.build}, "0.1.0", "1"), c.expected)
            << c.version.value_or("<none>");
    }
}

TEST(KXAppVersionInfo, CurrentBuildAnnouncesTheProjectVersion) {
    const AppVersion current = KXAppVersionInfo::resolveCurrent();
    EXPECT_FALSE(current.version.empty());
    EXPECT_FALSE(current.build.empty());
    EXPECT_EQ(current.version, *AppBundleInfo::current().shortVersionString);
}

}  // namespace
}  // namespace kx
