// The pairing link as the viewer reads it from the host's link file: white space around the
// link (as an editor or `echo` leaves it) is removed, the link's own characters stay as written.

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tools/session/SessionProgram.hpp"

namespace kx::program {
namespace {

constexpr const char* kLink = "vantorix://pair?v=1&h=host%20id&k=AbC-_9";

TEST(PairingLinkFileTest, WhiteSpaceAroundTheLinkIsRemoved) {
    const struct {
        std::string text, link;
    } cases[] = {
        {kLink, kLink},
        {std::string(kLink) + "\n", kLink},
        {std::string(kLink) + "\r\n", kLink},
        {std::string("  \t") + kLink + "   \n\n", kLink},
        {"\n" + std::string(kLink), kLink},
        {"a b\tc", "a b\tc"},  // white space inside is the link's own
        {" \n\t ", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(linkFromFileText(c.text), c.link) << "'" << c.text << "'";
}

TEST(PairingLinkFileTest, TheLinkFileIsReadWithoutItsTrailingNewline) {
    const auto file = std::filesystem::temp_directory_path() /
                      ("kx-pairing-link-test-" + std::to_string(getpid()));
    std::ofstream(file) << kLink << " \n";
    const auto link = waitForPairingLink(file, 1);
    std::filesystem::remove(file);
    ASSERT_TRUE(link.has_value());
    EXPECT_EQ(*link, kLink);
}

}  // namespace
}  // namespace kx::program
