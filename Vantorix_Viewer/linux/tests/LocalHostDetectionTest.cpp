/*
 * Tries host detection with scratch folders and an instance socket named for this process. The
 * first test adds the program, its execute permission and the desktop entry one by one and checks
 * after each step what counts as installed. The second holds a real SingleInstance, so that the
 * socket answers.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "Vantorix_Host/SingleInstance.hpp"
#include "Vantorix_Host/tests/TestFolder.hpp"
#include "Vantorix_Viewer/linux/LocalHostDetection.hpp"

namespace kx {
namespace {

using LocalHostDetection::Places;

TEST(LocalHostDetection, TheProgramOrItsDesktopEntryCountsAsInstalled) {
    TestFolder folder;
    const auto bin = folder.path() / "bin";
    const auto data = folder.path() / "share";
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(data / "applications");
    const std::string socket = "com.vantorix.viewer.test.host." + std::to_string(::getpid());
    Places places{bin, {bin}, {data}, socket};
    EXPECT_FALSE(LocalHostDetection::isPresent(places));

    std::ofstream(bin / "VantorixHost") << "#!/bin/sh\n";
    EXPECT_FALSE(LocalHostDetection::isInstalled(places));  // not executable
    std::filesystem::permissions(bin / "VantorixHost", std::filesystem::perms::owner_all);
    EXPECT_TRUE(LocalHostDetection::isInstalled(places));

    // Without any program folder, only the desktop entry can turn the answer to true; the empty
    // applications folder is not enough.
    Places entryOnly{std::nullopt, {}, {data}, socket};
    EXPECT_FALSE(LocalHostDetection::isInstalled(entryOnly));
    std::ofstream(data / "applications" / "com.vantorix.Host.desktop") << "[Desktop Entry]\n";
    EXPECT_TRUE(LocalHostDetection::isInstalled(entryOnly));
}

TEST(LocalHostDetection, ARunningHostIsOneWhoseInstanceSocketAccepts) {
    const std::string name = "com.vantorix.viewer.test.host." + std::to_string(::getpid());
    EXPECT_FALSE(LocalHostDetection::isRunning(name));
    SingleInstance host(name);
    ASSERT_TRUE(host.tryBecomePrimary());
    EXPECT_TRUE(LocalHostDetection::isRunning(name));
    // No folder is given here, so presence can come only from the running host's socket.
    EXPECT_TRUE(LocalHostDetection::isPresent(Places{std::nullopt, {}, {}, name}));
}

}  // namespace
}  // namespace kx
