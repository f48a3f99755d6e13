/*
 * Feeds argument lists to the host's command line reader and checks the options, the output and
 * the exit status that come back. The parse helper builds an argv, runs the reader with two flags
 * of the test's own and gathers the results in one Parsed value. An empty exit status means the
 * program should go on running, 0 means help was printed, and 2 means the line was refused.
 */
#include "Vantorix_Host/program/HostCommandLine.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace kx {
namespace {

// A program with one switch and one flag with a value of its own.
struct Parsed {
    HostProgramOptions options;
    bool own = false;
    std::optional<std::string> file;
    std::optional<int> exitStatus;
    std::string out, err;
};

// The callbacks write into p by reference, so the returned command line must not outlive it.
HostCommandLine commandLine(Parsed& p) {
    return {"prog",
            {
                {"--own", "", "an own switch", [&p](const std::string&) { p.own = true; }},
                {"--file", "FILE", "an own flag with a value",
                 [&p](const std::string& value) { p.file = value; }},
            }};
}

Parsed parse(std::vector<std::string> args) {
    Parsed p;
    // The program name has to be in place before the pointers are taken, since an insertion moves
    // the strings that argv points into.
    args.insert(args.begin(), "prog");
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    std::ostringstream out, err;
    p.exitStatus =
        commandLine(p).read(static_cast<int>(argv.size()), argv.data(), p.options, out, err);
    p.out = out.str();
    p.err = err.str();
    return p;
}

TEST(HostCommandLine, SharedAndOwnFlagsAreReadAndTheProgramRuns) {
    const Parsed p =
        parse({"--server", "ws://127.0.0.1:9/v1/ws", "--ca", "trust.pem", "--loopback-only",
               "--login-launch", "--media-log", "frames.log", "--own", "--file", "a.txt"});
    EXPECT_FALSE(p.exitStatus);
    EXPECT_EQ(p.options.server, "ws://127.0.0.1:9/v1/ws");
    EXPECT_EQ(p.options.caFile, std::filesystem::path("trust.pem"));
    EXPECT_TRUE(p.options.loopbackOnly);
    EXPECT_TRUE(p.options.loginLaunch);
    EXPECT_EQ(p.options.mediaLog, std::filesystem::path("frames.log"));
    EXPECT_FALSE(p.options.skipSingleInstance);
    EXPECT_TRUE(p.own);
    EXPECT_EQ(p.file, "a.txt");
    EXPECT_EQ(p.out + p.err, "");

    // The diagnostic switch also turns off the single instance check, which the ordinary flags
    // above leave on.
    const Parsed diagnostic = parse({"--capture-ui-snapshots"});
    EXPECT_FALSE(diagnostic.exitStatus);
    EXPECT_TRUE(diagnostic.options.skipSingleInstance);
}

TEST(HostCommandLine, HelpPrintsTheUsageOfEveryListedFlag) {
    for (const char* help : {"--help", "-h"}) {
        // Help wins as soon as it is reached: the unknown flag after it causes no error, and the
        // status is 0 with nothing on the error stream.
        const Parsed p = parse({"--own", help, "--no-such-flag"});
        EXPECT_EQ(p.exitStatus, 0);
        EXPECT_EQ(p.err, "");
        EXPECT_TRUE(p.out.starts_with("usage: prog [--server URL] [--ca PEM]")) << p.out;
        for (const char* line :
             {"\n       prog --install-audio-driver\n", "\n  --file FILE           an own flag",
              "\n  --own                 an own switch\n", "\n  --server URL          the",
              "\n  --install-audio-driver  install the audio driver and exit\n"})
            EXPECT_NE(p.out.find(line), std::string::npos) << line;
        // The diagnostic switch is accepted by the reader but kept out of the usage.
        EXPECT_EQ(p.out.find("--capture-ui-snapshots"), std::string::npos);
        std::istringstream lines(p.out);
        // Keeps each usage line within 96 characters, own flags included.
        for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 96u) << line;
    }
}

TEST(HostCommandLine, AnUnusableCommandLineIsNamedWithExitStatusTwo) {
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"--no-such-flag"}, "prog: unknown option: --no-such-flag\n"},
        {{"--own", "stray"}, "prog: unknown option: stray\n"},
        {{"--file"}, "prog: --file needs a value\n"},
        {{"--server"}, "prog: --server needs a value\n"},
        // The next flag is not taken as the missing value.
        {{"--file", "--own"}, "prog: --file needs a value\n"},
        {{"--ca", "--loopback-only"}, "prog: --ca needs a value\n"},
        {{"--media-log", "--own"}, "prog: --media-log needs a value\n"},
        {{"--loopback-only", "--install-audio-driver"},
         "prog: --install-audio-driver stands alone\n"},
        {{"--server", "http://127.0.0.1:9/v1/ws"}, "prog: --server: "},
    };
    // An error goes to the error stream as its message followed by the usage, and the output
    // stream stays empty. For the refused address just the prefix is compared, as the reason
    // follows it.
    for (const auto& c : cases) {
        const Parsed p = parse(c.args);
        SCOPED_TRACE(c.args.front());
        EXPECT_EQ(p.exitStatus, 2);
        EXPECT_TRUE(p.err.starts_with(c.error)) << p.err;
        EXPECT_NE(p.err.find("\nusage: prog "), std::string::npos);
        EXPECT_EQ(p.out, "");
        EXPECT_FALSE(p.options.server);  // a refused address is not kept
        // Neither a missing value nor a flag standing in its place, as in "--file --own", may
        // reach the callback.
        EXPECT_FALSE(p.file);
    }
}

}  // namespace
}  // namespace kx
