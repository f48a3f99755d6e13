/*
 * Checks how the host works out where it runs from and why a permission is missing, with the
 * process environment replaced by a lookup function over a map. The mount cases pair a program
 * path with such an environment and expect a yes just when the path lies inside the named mount.
 * The other tests cover the choice between package file and running program, and the order in
 * which reasons are picked.
 */
#include <gtest/gtest.h>

#include <map>

#include "Vantorix_Host/HostLocation.hpp"

namespace kx {
namespace {

// The returned function owns its copy of the map, so it may outlive the argument. An absent name
// gives no value, which differs from a variable set to an empty string.
HostLocation::Environment environment(std::map<std::string, std::string> values) {
    return [values = std::move(values)](const char* name) -> std::optional<std::string> {
        const auto it = values.find(name);
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
}

struct MountCase {
    const char* name;
    const char* program;
    std::map<std::string, std::string> environment;
    bool fromTemporaryMount;
};

class HostLocationMountTest : public ::testing::TestWithParam<MountCase> {};

TEST_P(HostLocationMountTest, OnlyAProgramInsideAPackagesMountCounts) {
    const auto& c = GetParam();
    EXPECT_EQ(HostLocation::isRunningFromTemporaryMount(c.program, environment(c.environment)),
              c.fromTemporaryMount);
}

// Both variables together describe a program started from a package: the package file and the
// folder it is mounted at.
const std::map<std::string, std::string> package{{"APPIMAGE", "/home/a/Vantorix.pkg"},
                                                 {"APPDIR", "/tmp/.mount_VantoX1"}};

// Comparing plain text prefixes would accept the two traps here: ".mount_VantoX1b" begins with the
// mount's name but is another folder, and ".." leads back out of it. The last two cases drop one
// variable each, and either loss alone gives false.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostLocationMountTest,
    ::testing::Values(MountCase{"InsideTheMount", "/tmp/.mount_VantoX1/usr/bin/VantorixHost",
                                package, true},
                      MountCase{"InstalledCopy", "/usr/bin/VantorixHost", package, false},
                      MountCase{"SiblingFolderWithTheSamePrefix",
                                "/tmp/.mount_VantoX1b/usr/bin/VantorixHost", package, false},
                      MountCase{"EscapesTheMount", "/tmp/.mount_VantoX1/../elsewhere/VantorixHost",
                                package, false},
                      MountCase{"NoPackage",
                                "/tmp/.mount_VantoX1/usr/bin/VantorixHost",
                                {{"APPDIR", "/tmp/.mount_VantoX1"}},
                                false},
                      MountCase{"NoMountNamed",
                                "/tmp/.mount_VantoX1/usr/bin/VantorixHost",
                                {{"APPIMAGE", "/home/a/Vantorix.pkg"}},
                                false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HostLocationTest, TheProgramIsThePackageFileWhenThereIsOne) {
    EXPECT_EQ(HostLocation::programPath(environment(package)), "/home/a/Vantorix.pkg");
    // With no package named, the path is that of the running process, here the test program
    // itself.
    const auto self = HostLocation::programPath(environment({}));
    EXPECT_EQ(self.filename(), "kx_host_app_tests");
}

TEST(HostLocationTest, MissingPermissionReasons) {
    const auto screen = HostPermission::screenRecording;
    // The Wayland reason comes first, even though DISPLAY is set here as well.
    EXPECT_EQ(HostLocation::missingPermissionReason(
                  screen, environment({{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":0"}})),
              "需要 X11 桌面会话：在 Wayland 会话中无法共享屏幕或远程控制");
    // WAYLAND_DISPLAY alone is enough to be taken as a Wayland session, with no session type
    // given.
    EXPECT_EQ(HostLocation::missingPermissionReason(
                  HostPermission::input, environment({{"WAYLAND_DISPLAY", "wayland-0"}})),
              "需要 X11 桌面会话：在 Wayland 会话中无法共享屏幕或远程控制");
    EXPECT_EQ(HostLocation::missingPermissionReason(screen, environment({})),
              "未找到 X 显示服务器（DISPLAY 未设置）");
    // With a display set and no sign of Wayland, the reason depends on the permission: shared
    // memory capture for the screen, the XTEST extension for input.
    EXPECT_EQ(HostLocation::missingPermissionReason(screen, environment({{"DISPLAY", ":0"}})),
              "X 显示服务器不支持共享内存截屏（MIT-SHM）");
    EXPECT_EQ(HostLocation::missingPermissionReason(HostPermission::input,
                                                    environment({{"DISPLAY", ":0"}})),
              "X 显示服务器不支持 XTEST 输入扩展");
}

}  // namespace
}  // namespace kx
