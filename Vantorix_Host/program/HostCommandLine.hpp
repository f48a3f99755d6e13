#pragma once
// The command line of the host programs: the flags both take ("--server URL", "--ca PEM",
// "--loopback-only", "--login-launch" and the diagnostic flags that only skip the
// single-instance check) and each program's own.

#include <functional>
#include <stdexcept>
#include <string>

#include "Vantorix_Host/program/HostProgram.hpp"

namespace kx {

// A command line the program cannot run: the reason names the flag.
struct HostUsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads one of the program's own flags, taking its value with value() (which throws when there
// is none); false for a flag it does not know.
using HostOwnFlag =
    std::function<bool(const std::string& flag, const std::function<std::string()>& value)>;

// Reads the shared flags into `options` and hands every other one to `own`; false for --help.
// Throws HostUsageError for an unknown flag, a missing value or a refused server address.
bool parseHostCommandLine(int argc, char** argv, HostProgramOptions& options,
                          const HostOwnFlag& own);

// The usage lines of the shared flags.
inline constexpr const char* sharedHostFlagsUsage =
    "  --server URL          the signaling server (ws:// or wss://); once given, it is kept\n"
    "  --ca PEM              certificates to trust for a wss:// server\n"
    "  --loopback-only       keep the network probes on loopback (test runs)\n"
    "  --login-launch        started with the desktop session: no first window\n"
    "  --install-audio-driver  install the audio driver and exit\n";

}  // namespace kx
