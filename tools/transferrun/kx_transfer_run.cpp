// kx-transfer-run: the resumed file transfer between two processes over the real data channel.
// The sending process (the viewer's side) offers a patterned file (64 MiB unless --mib N) to a
// receiving process (the host's side) it starts; each pair of processes is a session of its
// own: engines, loopback bridges and a direct path on 127.0.0.1, offer and answer over two
// pipes. The first receiver is killed at about 40 %; a second one, in a new session, resumes
// from the part file, and both sides print their digests and the resumed part's goodput.
// Exits 1 when the transfer fails, does not resume, or the digests differ. --keep leaves the
// private temporary folder. The same run over a Unix socket: kx-transfer-demo.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include "tools/loopback/LoopbackPeer.hpp"
#include "tools/transferrun/DataChannelDemoLink.hpp"
#include "transfer/tools/TransferDemo.hpp"

namespace {

using namespace kx;
using namespace kx::transferdemo;
namespace fs = std::filesystem;

int receiverMain(const char* destination, int in, int out) {
    LinePipe pipe(in, out);
    LoopbackPeer peer(DeviceRole::host);
    DataChannelDemoLink link(peer, transferId);
    if (!peer.connect(pipe)) {
        std::cerr << "receiver: the channels did not open" << std::endl;
        return 1;
    }
    return runReceiver(link, destination);
}

// The receiver's process, its ends of the two pipes given by number.
pid_t startReceiverProcess(const fs::path& destination, int in, int out) {
    const std::string inText = std::to_string(in), outText = std::to_string(out);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only the child's two ends stay open across exec.
        ::fcntl(in, F_SETFD, 0);
        ::fcntl(out, F_SETFD, 0);
        ::execl("/proc/self/exe", "kx-transfer-run", "--receive", destination.c_str(),
                inText.c_str(), outText.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(in);
    ::close(out);
    if (pid < 0) throw std::runtime_error("fork failed");
    return pid;
}

struct Pipes {
    int toChild[2];
    int fromChild[2];
    Pipes() {
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
    }
};

// A receiver process in a session of its own with a new loopback peer of the sender's.
class SessionReceiver final : public ReceiverProcess {
  public:
    explicit SessionReceiver(const fs::path& destination, Pipes pipes = Pipes())
        : child_(startReceiverProcess(destination, pipes.toChild[0], pipes.fromChild[1])),
          pipe_(pipes.fromChild[0], pipes.toChild[1]),
          peer_(DeviceRole::viewer),
          link_(peer_, transferId) {
        if (!peer_.connect(pipe_)) throw std::runtime_error("the channels did not open");
    }
    ~SessionReceiver() override { kill(); }
    DemoChannel& channel() override { return link_; }
    void kill() override {
        link_.close();
        child_.kill();
    }
    bool exitedCleanly() override { return child_.exitedCleanly(); }

  private:
    ChildProcess child_;
    LinePipe pipe_;
    LoopbackPeer peer_;
    DataChannelDemoLink link_;
};

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);  // a dead receiver's pipe fails the write instead
    try {
        if (argc == 5 && std::string_view(argv[1]) == "--receive")
            return receiverMain(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
        const auto options = senderOptions(argc, argv, "kx-transfer-run");
        if (!options) return 2;
        return runSender(*options, [](const fs::path& destination) {
            return std::make_unique<SessionReceiver>(destination);
        });
    } catch (const std::exception& e) {
        std::cerr << "kx-transfer-run: " << e.what() << std::endl;
        return 1;
    }
}
