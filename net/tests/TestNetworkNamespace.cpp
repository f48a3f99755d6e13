/*
 * Drives the ip tool to create, wire up and delete a network namespace named after the process id
 * and a suffix. Commands go through runProgram(), which reduces the outcome to a bool; only
 * enter() throws.
 */
#include "net/tests/TestNetworkNamespace.hpp"

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

namespace kx::test {

// argv must not be empty, since its first element names the program. The pointers in args borrow
// from argv, which outlives the spawn.
bool runProgram(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // Returns the error number itself instead of setting errno.
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    // A signal can interrupt the wait; giving up then would leave the child unreaped.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TestNetworkNamespace::TestNetworkNamespace(const std::string& suffix)
    : name_("kxt" + std::to_string(getpid()) + suffix) {
    // Clears a namespace left under the same name; failure is the normal case and is ignored.
    runProgram({"ip", "netns", "del", name_});
    ok_ = runProgram({"ip", "netns", "add", name_}) && ip({"link", "set", "lo", "up"});
}

TestNetworkNamespace::~TestNetworkNamespace() {
    runProgram({"ip", "netns", "del", name_});
}

bool TestNetworkNamespace::ip(std::vector<std::string> args) const {
    args.insert(args.begin(), {"ip", "-n", name_});
    return runProgram(args);
}

bool TestNetworkNamespace::addVeth(const std::string& local, const std::string& localCidr,
                                   const TestNetworkNamespace& peer, const std::string& remote,
                                   const std::optional<std::string>& remoteCidr) const {
    // Creating the link makes both ends, so it comes first. The chain stops at the first failure
    // without undoing earlier steps.
    return ip({"link", "add", local, "type", "veth", "peer", "name", remote, "netns",
               peer.name()}) &&
           ip({"addr", "add", localCidr, "dev", local}) &&
           (!remoteCidr || peer.ip({"addr", "add", *remoteCidr, "dev", remote})) &&
           peer.ip({"link", "set", remote, "up"}) && ip({"link", "set", local, "up"});
}

void TestNetworkNamespace::enter() const {
    int fd = open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open namespace " + name_);
    // Moves only the calling thread, which is why run() enters on a thread of its own.
    int rc = setns(fd, CLONE_NEWNET);
    close(fd);
    if (rc != 0) throw std::runtime_error("cannot enter namespace " + name_);
}

}  // namespace kx::test
