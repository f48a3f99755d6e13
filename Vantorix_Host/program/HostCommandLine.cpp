#include "Vantorix_Host/program/HostCommandLine.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "Vantorix_Host/HostServerURL.hpp"
#include "Vantorix_Host/LoginItem.hpp"
#include "Vantorix_Host/program/InstallAudioDriver.hpp"

namespace kx {
namespace {

// Flags of diagnostic runs: they only let a second copy run beside the first.
constexpr std::array<std::string_view, 3> singleInstanceSkippingFlags{
    "--debug-menubar-status", "--capture-ui-snapshots", "--capture-16-4-snapshots"};

}  // namespace

bool parseHostCommandLine(int argc, char** argv, HostProgramOptions& options,
                          const HostOwnFlag& own) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::function<std::string()> value = [&]() -> std::string {
            if (i + 1 >= argc) throw HostUsageError(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            return false;
        } else if (arg == "--server") {
            options.server = value();
            if (const auto refused = HostServerURL::refusal(*options.server))
                throw HostUsageError("--server: " + *refused);
        } else if (arg == "--ca") {
            options.caFile = std::filesystem::path(value());
        } else if (arg == "--loopback-only") {
            options.loopbackOnly = true;
        } else if (arg == LoginItem::loginLaunchFlag) {
            options.loginLaunch = true;
        } else if (std::find(singleInstanceSkippingFlags.begin(), singleInstanceSkippingFlags.end(),
                             arg) != singleInstanceSkippingFlags.end()) {
            options.skipSingleInstance = true;
        } else if (arg == installAudioDriverFlag) {
            throw HostUsageError(arg + " stands alone");
        } else if (!own(arg, value)) {
            throw HostUsageError("unknown option: " + arg);
        }
    }
    return true;
}

}  // namespace kx
