#pragma once
// The two-process file transfer runs, whatever carries them: a sending process offers a
// patterned file to a receiving process it starts, kills that receiver at about 40 %, starts a
// new one that resumes from the part file, and prints both sides' digests. The channel between
// them is a DemoChannel: control messages ("file.offer", "file.accept", "file.end",
// "file.result") and encoded data frames, as the session's control and file channels carry
// them.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "protocol/ControlChannelMessage.hpp"
#include "runtime/Task.hpp"
#include "transfer/FileTransferReceiver.hpp"
#include "transfer/FileTransferSender.hpp"

namespace kx::transferdemo {

using Bytes = std::vector<std::uint8_t>;

// The transfer id of every run (its frames travel on "file-" + this id).
inline constexpr const char* transferId = "tx-demo-1";

// What arrives from the other side: a control message or one encoded data frame.
using Incoming = std::variant<ControlChannelMessage, Bytes>;

class DemoChannel {
  public:
    virtual ~DemoChannel() = default;
    // Throw when the other side is gone.
    virtual void sendControl(const ControlChannelMessage& message) = 0;
    virtual Task<void> sendFrame(Bytes frame) = 0;
    // Returns once every frame sent so far has left this side.
    virtual Task<void> flush() = 0;
    // The next message in arrival order; none when the other side has gone away (or stayed
    // silent past the channel's patience).
    virtual std::optional<Incoming> next() = 0;
};

// Takes one offer, writes the file into destination (resuming from its part file), and
// answers the end with the result once every byte is in. Throws when the transfer fails.
Task<FileTransferOutcome> receiveFile(DemoChannel* channel, std::filesystem::path destination);

// The receiving process: takes one offer, writes the file into destination (resuming from its
// part file), and answers the end with the result once every byte is in: frames and control
// messages may travel on different channels, so the end can overtake the last frames.
// Returns the process's exit status (0: the file was stored).
int runReceiver(DemoChannel& channel, const std::filesystem::path& destination);

struct Attempt {
    std::uint64_t acceptedOffset = 0;
    std::optional<std::string> digest;  // the sender's digest once every frame was sent
    std::optional<FileResultMessage> result;
    std::string failure;
    double seconds = 0;  // from the accept to the result (or the failure)
};

// Offers the file, sends it from the accepted offset, flushes, ends it and waits for the
// result. Failures end up in the attempt, never thrown.
Task<Attempt> sendFile(std::shared_ptr<FileTransferSender> sender, DemoChannel* channel,
                       FileTransferSender::ProgressHandler progress = {});

// A private folder made under the system's temporary folder (prefix + random letters), removed
// with everything in it on destruction unless kept.
class TemporaryFolder {
  public:
    explicit TemporaryFolder(const std::string& prefix);
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }
    void keep() { keep_ = true; }

  private:
    std::filesystem::path path_;
    bool keep_ = false;
};

// A child process by its id: killed with SIGKILL and reaped at most once; one still running
// when this is destroyed is killed.
class ChildProcess {
  public:
    explicit ChildProcess(int pid) : pid_(pid) {}
    ~ChildProcess() { kill(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    void kill();
    // Waits for the process to end; true when it exited with 0.
    bool exitedCleanly();

  private:
    int pid_;
    int status_ = -1;
};

// A receiving process the sender started.
class ReceiverProcess {
  public:
    virtual ~ReceiverProcess() = default;
    virtual DemoChannel& channel() = 0;
    // SIGKILL, reaped; the channel refuses to send afterwards.
    virtual void kill() = 0;
    // Waits for the process to end; true when it exited with 0.
    virtual bool exitedCleanly() = 0;
};

using StartReceiver =
    std::function<std::unique_ptr<ReceiverProcess>(const std::filesystem::path& destination)>;

// Fills a file with a pattern that differs at every offset.
void writePatterned(const std::filesystem::path& path, std::uint64_t size);

struct SenderOptions {
    std::uint64_t mib = 64;  // the file's size
    bool keep = false;       // leave the temporary folder
};

// "[--mib N] [--keep]"; none after printing the usage for anything else.
std::optional<SenderOptions> senderOptions(int argc, char** argv, const char* program);

// The sending process, in a private temporary folder: the patterned file, the interrupted
// attempt and the resumed one. Prints each step, the digests, "digests match" and the resumed
// part's goodput; returns the exit status (1 when the transfer failed, did not resume, or the
// digests differ).
int runSender(const SenderOptions& options, const StartReceiver& startReceiver);

}  // namespace kx::transferdemo
