#include "Vantorix_Host/HostLocation.hpp"

#include <cstdlib>

#include "Vantorix_Host/L10n.hpp"

namespace kx::HostLocation {
namespace {

namespace fs = std::filesystem;

bool set(const Environment& environment, const char* name) {
    const auto value = environment(name);
    return value && !value->empty();
}

}  // namespace

Environment processEnvironment() {
    return [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (!value) return std::nullopt;
        return std::string(value);
    };
}

fs::path programPath(const Environment& environment) {
    if (auto package = environment("APPIMAGE"); package && !package->empty()) return *package;
    std::error_code ec;
    auto self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : self;
}

bool isRunningFromTemporaryMount(const fs::path& program, const Environment& environment) {
    if (!set(environment, "APPIMAGE")) return false;
    const auto mount = environment("APPDIR");
    if (!mount || mount->empty()) return false;
    const fs::path root = fs::path(*mount).lexically_normal();
    const fs::path inside = program.lexically_normal().lexically_relative(root);
    return !inside.empty() && *inside.begin() != "..";
}

bool isWaylandSession(const Environment& environment) {
    return environment("XDG_SESSION_TYPE") == std::optional<std::string>("wayland") ||
           set(environment, "WAYLAND_DISPLAY");
}

std::string missingPermissionReason(HostPermission permission, const Environment& environment) {
    if (isWaylandSession(environment))
        return L10n::localized("需要 X11 桌面会话：在 Wayland 会话中无法共享屏幕或远程控制");
    if (!set(environment, "DISPLAY"))
        return L10n::localized("未找到 X 显示服务器（DISPLAY 未设置）");
    if (permission == HostPermission::screenRecording)
        return L10n::localized("X 显示服务器不支持共享内存截屏（MIT-SHM）");
    return L10n::localized("X 显示服务器不支持 XTEST 输入扩展");
}

}  // namespace kx::HostLocation
