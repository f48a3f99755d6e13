#pragma once
// The command line of the host programs: the flags both take ("--server URL", "--ca PEM",
// "--loopback-only", "--login-launch", "--media-log FILE", "--install-audio-driver" and the
// diagnostic flags that only skip the single-instance check) and each program's own, one table row
// per flag, with the usage built from the rows. hostProgramMain is the frame of both programs'
// main.

#include <functional>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Vantorix_Host/program/HostProgram.hpp"

namespace kx {

// A command line the program cannot run: the reason names the flag.
struct HostUsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One flag: its name; the name of its value in the usage (empty for a switch); its usage line
// (empty: not in the usage, as for diagnostic flags); what it does with its value ("" for a
// switch), which may throw HostUsageError for a malformed one.
struct HostFlag {
    std::string_view name;
    std::string_view valueName;
    std::string_view help;
    std::function<void(const std::string& value)> set;
};

struct HostCommandLine {
    std::string program;          // the name in the usage and in error lines
    std::vector<HostFlag> flags;  // the program's own, in usage order

    // Reads argv: the shared flags into `options`, the program's own through their rows. None:
    // the program runs. Otherwise its exit status: 0 once --help has printed the usage on `out`,
    // 2 once an unknown flag, a missing value or a malformed one has been named on `err`, with
    // the usage after it.
    std::optional<int> read(int argc, char** argv, HostProgramOptions& options, std::ostream& out,
                            std::ostream& err) const;
    std::string usage() const;
};

// A host program's main: "--install-audio-driver" alone installs the driver and exits with its
// outcome; any other command line is read (see HostCommandLine::read), the installed
// microphone service is started and run() runs. An error escaping run() is printed, exit 1.
int hostProgramMain(const HostCommandLine& commandLine, int argc, char** argv,
                    HostProgramOptions& options, const std::function<int()>& run);

}  // namespace kx
