#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>

#include "KXSession/tests/SignalingTestSupport.hpp"
#include "Vantorix_Host/tests/TestFolder.hpp"
#include "Vantorix_Viewer/linux/ViewerIdentityStorage.hpp"

namespace kx {
namespace {

// Without a Secret Service on the bus the keyring cannot hold the key: the identity goes to the
// private file and the next start reads the same one back.
TEST(ViewerIdentityStorage, WithoutAKeyringTheFileKeepsOneIdentity) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kx-test-bus", 1);
    TestFolder folder;
    // Shared, so that a worker still handing a result over keeps it alive.
    auto executor = std::make_shared<test::PumpedExecutor>();
    const auto first =
        test::await(*executor, ViewerIdentityStorage::keyringAttempt(folder.path())());
    EXPECT_EQ(first.source, HostStartup::IdentitySource::file);
    const auto file = folder.path() / "host-viewer-identity.json";
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const auto again =
        test::await(*executor, ViewerIdentityStorage::keyringAttempt(folder.path())());
    EXPECT_EQ(again.identity.deviceId(), first.identity.deviceId());
}

}  // namespace
}  // namespace kx
