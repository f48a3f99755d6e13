#include "Vantorix_Host/program/HostCommandLine.hpp"

#include <algorithm>
#include <iostream>

#include "Vantorix_Host/HostServerURL.hpp"
#include "Vantorix_Host/LoginItem.hpp"
#include "Vantorix_Host/program/InstallAudioDriver.hpp"

namespace kx {
namespace {

constexpr std::size_t usageWidth = 96;
constexpr std::size_t helpColumn = 22;  // where a flag's usage text starts, after "  "

// The flags both programs take, writing into `options`.
std::vector<HostFlag> sharedFlags(HostProgramOptions& options) {
    auto skipSingleInstance = [&options](const std::string&) { options.skipSingleInstance = true; };
    return {
        {"--server", "URL", "the signaling server (ws:// or wss://); once given, it is kept",
         [&options](const std::string& url) {
             // A refused address is never kept, not even for this run.
             if (const auto refused = HostServerURL::refusal(url))
                 throw HostUsageError("--server: " + *refused);
             options.server = url;
         }},
        {"--ca", "PEM", "certificates to trust for a wss:// server",
         [&options](const std::string& file) { options.caFile = std::filesystem::path(file); }},
        {"--loopback-only", "", "keep the network probes on loopback (test runs)",
         [&options](const std::string&) { options.loopbackOnly = true; }},
        {LoginItem::loginLaunchFlag, "", "started with the desktop session: no first window",
         [&options](const std::string&) { options.loginLaunch = true; }},
        {"--media-log", "FILE", "write each captured frame's grab and push times (test runs)",
         [&options](const std::string& file) { options.mediaLog = std::filesystem::path(file); }},
        {installAudioDriverFlag, "", "install the audio driver and exit",
         [](const std::string&) {
             throw HostUsageError(std::string(installAudioDriverFlag) + " stands alone");
         }},
        // Diagnostic runs: they only let a second copy run beside the first.
        {"--debug-menubar-status", "", "", skipSingleInstance},
        {"--capture-ui-snapshots", "", "", skipSingleInstance},
        {"--capture-16-4-snapshots", "", "", skipSingleInstance},
    };
}

std::string flagWithValue(const HostFlag& flag) {
    std::string text(flag.name);
    if (!flag.valueName.empty()) text += " " + std::string(flag.valueName);
    return text;
}

}  // namespace

std::optional<int> HostCommandLine::read(int argc, char** argv, HostProgramOptions& options,
                                         std::ostream& out, std::ostream& err) const {
    std::vector<HostFlag> rows = sharedFlags(options);
    rows.insert(rows.end(), flags.begin(), flags.end());
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg == "--help" || arg == "-h") {
                out << usage();
                return 0;
            }
            const auto row = std::find_if(rows.begin(), rows.end(),
                                          [&](const HostFlag& flag) { return flag.name == arg; });
            if (row == rows.end()) throw HostUsageError("unknown option: " + arg);
            std::string value;
            if (!row->valueName.empty()) {
                // A flag where its value should be means the value is missing: it is not taken
                // as the value, which would drop the flag unseen.
                if (i + 1 >= argc || std::string_view(argv[i + 1]).starts_with("--"))
                    throw HostUsageError(arg + " needs a value");
                value = argv[++i];
            }
            row->set(value);
        }
    } catch (const HostUsageError& error) {
        err << program << ": " << error.what() << "\n" << usage();
        return 2;
    }
    return std::nullopt;
}

std::string HostCommandLine::usage() const {
    HostProgramOptions unused;
    std::vector<HostFlag> rows = sharedFlags(unused);
    rows.insert(rows.end(), flags.begin(), flags.end());

    const std::string lead = "usage: " + program;
    std::string text = lead;
    std::size_t lineStart = 0;
    for (const HostFlag& flag : rows) {
        if (flag.help.empty() || flag.name == installAudioDriverFlag) continue;
        const std::string item = "[" + flagWithValue(flag) + "]";
        if (text.size() - lineStart + 1 + item.size() > usageWidth) {
            text += "\n";
            lineStart = text.size();
            text += std::string(lead.size(), ' ');
        }
        text += " " + item;
    }
    const std::string indent(std::string_view("usage: ").size(), ' ');
    text += "\n" + indent + program + " " + installAudioDriverFlag + "\n";
    text += indent + program + " --help\n";
    for (const HostFlag& flag : rows) {
        if (flag.help.empty()) continue;
        const std::string name = flagWithValue(flag);
        text += "  " + name +
                std::string(std::max(helpColumn, name.size() + 2) - name.size(), ' ') +
                std::string(flag.help) + "\n";
    }
    return text;
}

int hostProgramMain(const HostCommandLine& commandLine, int argc, char** argv,
                    HostProgramOptions& options, const std::function<int()>& run) {
    if (argc == 2 && std::string_view(argv[1]) == installAudioDriverFlag)
        return runInstallAudioDriver(argv[0]);
    if (const auto exitStatus = commandLine.read(argc, argv, options, std::cout, std::cerr))
        return *exitStatus;
    startInstalledAudioService(argv[0]);
    try {
        return run();
    } catch (const std::exception& error) {
        std::cerr << commandLine.program << ": " << error.what() << "\n";
        return 1;
    }
}

}  // namespace kx
