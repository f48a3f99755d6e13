// The send guard preloaded into a probe program that runs in a network namespace of its own,
// where every route leads to loopback: a refused send aborts the probe with the guard's line,
// and even a guard that let it through would reach nothing outside this machine.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "testsupport/LabAddresses.hpp"

extern char** environ;

namespace kx::test {
namespace {

struct Outcome {
    // Stays -1 when the pipe or the spawn failed. As a wait status -1 reads as neither exited nor
    // signalled, so the expectation fails for allowed and refused cases alike.
    int status = -1;
    std::string errors;
};

// Runs the probe under the guard in a fresh namespace (mapping root when not already root).
Outcome probe(const std::string& call, const std::string& address, const std::string& port) {
    std::vector<std::string> argv = {"unshare", "--net"};
    // Bringing lo up and adding routes takes administrative rights over the new namespace, which
    // an ordinary user gets by being mapped to root.
    if (geteuid() != 0) argv.push_back("--map-root-user");
    // `sh -c` takes the word after the script as $0, so the probe's path becomes $0 and call,
    // address and port become "$@". The exec replaces the shell, so an abort of the probe shows up
    // as SIGABRT in the status waited for, not as a shell's exit code.
    const std::vector<std::string> rest = {
        "--",
        "sh",
        "-c",
        R"(ip link set lo up && ip route add default dev lo && ip -6 route add default dev lo &&
           exec "$0" "$@")",
        KX_SEND_GUARD_PROBE,
        call,
        address,
        port};
    argv.insert(argv.end(), rest.begin(), rest.end());
    // The pointers lead into argv's own strings, so argv must not change from here until the
    // spawn.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);

    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0) environment.emplace_back(*e);
    // An inherited LD_PRELOAD was left out above, so this is the one entry. The child passes its
    // environment on, through unshare and sh, to the probe.
    environment.push_back(std::string("LD_PRELOAD=") + KX_SEND_GUARD_LIBRARY);
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    Outcome outcome;
    int fds[2];
    // Both ends close on exec; the copy that dup2 puts on stderr does not carry that flag and
    // stays open in the child.
    if (pipe2(fds, O_CLOEXEC) != 0) return outcome;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "unshare", &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The read loop below ends at end of file, which comes once the last writer is closed. With
    // this copy left open it would wait forever.
    close(fds[1]);
    if (spawned == 0) {
        // The output is read to its end before the wait, so a child that writes more than the pipe
        // holds is not left blocked while this side waits for it to exit.
        char chunk[512];
        for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;)
            outcome.errors.append(chunk, static_cast<std::size_t>(n));
        while (waitpid(pid, &outcome.status, 0) < 0 && errno == EINTR) {
        }
    }
    close(fds[0]);
    return outcome;
}

TEST(SendGuardTest, LoopbackAndTheLabPassEverythingElseAbortsNamingTheCall) {
    struct Case {
        const char* call;
        const char* address;
        const char* port;
        const char* refusedAs;  // the call the guard names; null: allowed
    };
    // The last column is the function the guard reports, which can differ from the probe's CALL
    // word: "send-connected" connects first and then calls send, so the guard names "send".
    const Case cases[] = {
        {"sendto", "127.0.0.1", "9", nullptr},
        {"sendto", "127.0.0.5", "9", nullptr},
        {"sendto", "::1", "9", nullptr},
        {"sendto", "::ffff:127.0.0.1", "9", nullptr},
        {"sendto", "10.0.1.2", "9", nullptr},
        {"sendmsg", "198.51.100.10", "3478", nullptr},
        {"send-connected", "10.0.2.2", "9", nullptr},
        {"connect-tcp", "127.0.0.1", "9", nullptr},
        // Connecting a datagram socket sends nothing (route probes do it towards public
        // addresses); sending on it is refused.
        {"connect-udp", "8.8.8.8", "53", nullptr},
        {"send-connected", "8.8.8.8", "53", "send"},
        {"write-connected", "9.9.9.9", "53", "write"},
        {"sendto", "192.0.2.1", "3478", "sendto"},
        {"sendto", "8.8.8.8", "53", "sendto"},
        {"sendto", "198.51.101.1", "3478", "sendto"},
        {"sendto", "192.168.1.1", "9", "sendto"},
        {"sendto", "2001:db8::1", "9", "sendto"},
        {"sendmsg", "1.1.1.1", "53", "sendmsg"},
        {"connect-tcp", "203.0.113.5", "443", "connect"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " " + c.address);
        const Outcome outcome = probe(c.call, c.address, c.port);
        // unshare starts its own messages with its name, so this prefix means that the namespace
        // could not be made and the probe did not run. The skip ends the whole test, not just this
        // case.
        if (outcome.errors.rfind("unshare:", 0) == 0)
            GTEST_SKIP() << "no network namespace here: " << outcome.errors;
        if (c.refusedAs == nullptr) {
            EXPECT_TRUE(WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 0)
                << outcome.status << " " << outcome.errors;
            // stderr is shared by unshare, sh, ip and the probe, so an allowed case also needs the
            // route setup to be silent.
            EXPECT_EQ(outcome.errors, "");
        } else {
            EXPECT_TRUE(WIFSIGNALED(outcome.status) && WTERMSIG(outcome.status) == SIGABRT)
                << outcome.status << " " << outcome.errors;
            EXPECT_EQ(outcome.errors.rfind(std::string("kx-send-guard: ") + c.refusedAs + " to " +
                                               c.address + " port " + c.port + " refused",
                                           0),
                      0u)
                << outcome.errors;
        }
    }
}

TEST(LabAddressesTest, RangeEdges) {
    struct Case {
        const char* address;
        bool lab;
    };
    const Case cases[] = {
        {"127.255.255.255", true},
        {"128.0.0.1", false},
        {"10.0.0.0", true},
        {"10.255.255.255", true},
        {"11.0.0.0", false},
        {"9.255.255.255", false},
        {"198.51.100.0", true},
        {"198.51.100.255", true},
        {"198.51.99.255", false},
        {"198.51.101.0", false},
        {"0.0.0.0", true},
        {"0.0.0.1", false},
        {"::1", true},
        {"::2", false},
        {"::ffff:10.0.0.1", true},
        {"::ffff:8.8.8.8", false},
        {"fe80::1", false},
        {"not an address", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isLabAddressText(c.address), c.lab) << c.address;
}

TEST(LabAddressesTest, AnIPv6AddressWithoutItsScopeIdIsStillChecked) {
    sockaddr_in6 outside{};
    outside.sin6_family = AF_INET6;
    // sockaddr_in6 is 28 bytes and its last 4 are the scope id, so a length of 24 still holds the
    // whole address while 23 does not. A guard that demanded the full 28 bytes before looking
    // would miss the 24-byte form.
    ASSERT_EQ(inet_pton(AF_INET6, "2001:db8::1", &outside.sin6_addr), 1);
    const auto* address = reinterpret_cast<const sockaddr*>(&outside);
    EXPECT_FALSE(isLabDestination(address, sizeof outside));
    EXPECT_FALSE(isLabDestination(address, 24));  // the kernel sends to this form too
    EXPECT_TRUE(isLabDestination(address, 23));   // and refuses this one by itself
}

}  // namespace
}  // namespace kx::test
