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

// A receiver process in a session of its own with a new loopback peer of the sender's.
class SessionReceiver final : public ReceiverProcess {
  public:
    explicit SessionReceiver(const fs::path& destination) {
        int toChild[2], fromChild[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        const std::string in = std::to_string(toChild[0]), out = std::to_string(fromChild[1]);
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only the child's two ends stay open across exec.
            ::fcntl(toChild[0], F_SETFD, 0);
            ::fcntl(fromChild[1], F_SETFD, 0);
            ::execl("/proc/self/exe", "kx-transfer-run", "--receive", destination.c_str(),
                    in.c_str(), out.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        if (pid_ < 0) throw std::runtime_error("fork failed");
        pipe_ = std::make_unique<LinePipe>(fromChild[0], toChild[1]);
        peer_ = std::make_unique<LoopbackPeer>(DeviceRole::viewer);
        link_ = std::make_unique<DataChannelDemoLink>(*peer_, transferId);
        if (!peer_->connect(*pipe_)) throw std::runtime_error("the channels did not open");
    }
    // A receiver still running is killed: nothing waits for one that waits for frames.
    ~SessionReceiver() override {
        kill();
        link_.reset();
        peer_.reset();
    }
    DemoChannel& channel() override { return *link_; }
    void kill() override {
        if (link_) link_->close();
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        exitedCleanly();
    }
    bool exitedCleanly() override {
        if (pid_ > 0) {
            ::waitpid(pid_, &status_, 0);
            pid_ = -1;
        }
        return WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
    }

  private:
    pid_t pid_ = -1;
    int status_ = -1;
    std::unique_ptr<LinePipe> pipe_;
    std::unique_ptr<LoopbackPeer> peer_;
    std::unique_ptr<DataChannelDemoLink> link_;
};

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);  // a dead receiver's pipe fails the write instead
    try {
        if (argc == 5 && std::string_view(argv[1]) == "--receive")
            return receiverMain(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
        std::uint64_t mib = 64;
        bool keep = false;
        for (int i = 1; i < argc; ++i) {
            const std::string_view arg = argv[i];
            if (arg == "--keep")
                keep = true;
            else if (arg == "--mib" && i + 1 < argc)
                mib = std::strtoull(argv[++i], nullptr, 10);
            else {
                std::cerr << "usage: kx-transfer-run [--mib N] [--keep]" << std::endl;
                return 2;
            }
        }
        return runSender(mib, keep, [](const fs::path& destination) {
            return std::make_unique<SessionReceiver>(destination);
        });
    } catch (const std::exception& e) {
        std::cerr << "kx-transfer-run: " << e.what() << std::endl;
        return 1;
    }
}
