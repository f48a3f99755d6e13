#pragma once
// FileTransferSender: sends one local file as FileDataFrames of 16384 bytes to a chunk sink,
// from the offset the receiver accepted, and answers the SHA-256 of exactly the bytes offered:
// the first totalSize bytes, the resumed prefix included, read once.
//
// The file is pinned at creation by its size and modification time: a file that has changed
// by the time it is sent, or that ends early, fails the transfer instead of being reported as
// sent. The send runs on the sender's own serial executor; cancel and the rate limit may be
// changed from any thread while it runs.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "protocol/FileTransferMessages.hpp"
#include "runtime/Actor.hpp"
#include "runtime/CancelToken.hpp"
#include "runtime/Task.hpp"
#include "runtime/Timers.hpp"
#include "transfer/FileTransferError.hpp"
#include "transfer/FileTransferProgress.hpp"

namespace kx {

class FileTransferSender final : public Actor {
    struct Passkey {};

  public:
    using BufferedAmount = std::function<std::int64_t()>;
    using ChunkSink = std::function<Task<void>(std::vector<std::uint8_t>)>;
    using ProgressHandler = std::function<void(const FileTransferProgress&)>;

    // Pauses while the sink holds more than this many unsent bytes, asking every 10 ms.
    static constexpr std::int64_t bufferedLimit = 1'048'576;
    static constexpr std::int64_t bufferedPollMs = 10;

    // Reads the file's size and modification time (systemError when it cannot); a file whose
    // name is not UTF-8 cannot be offered (invalidFileName "notUTF8"). timers must
    // outlive the sender; executor null: a serial executor of its own.
    static std::shared_ptr<FileTransferSender> make(std::string tid, std::filesystem::path file,
                                                    FileDirection direction,
                                                    std::optional<std::uint64_t> rateLimit,
                                                    Timers& timers,
                                                    std::shared_ptr<Executor> executor = nullptr);

    FileTransferSender(Passkey, std::shared_ptr<Executor> executor, std::string tid,
                       std::filesystem::path file, FileDirection direction,
                       std::optional<std::uint64_t> rateLimit, Timers& timers);

    const std::string& tid() const noexcept { return tid_; }
    const std::string& fileName() const noexcept { return fileName_; }
    std::uint64_t totalSize() const noexcept { return totalSize_; }
    std::int64_t mtimeMs() const noexcept { return mtimeMs_; }

    FileOfferMessage makeOffer(std::optional<std::string> target) const;

    // Any thread. A running send stops before its next chunk or wait with cancelled.
    void cancel();
    // None and 0 both mean unlimited.
    std::optional<std::uint64_t> rateLimit() const;
    void setRateLimit(std::optional<std::uint64_t> bytesPerSecond);

    // Sends [startOffset, totalSize) (nothing for a start at or past the end) and answers the
    // lower-case hex SHA-256 of [0, totalSize). Throws ioError when the file changed or ended
    // early, systemError for failed reads, cancelled, and the sink's errors unchanged.
    Task<std::string> send(std::uint64_t startOffset, BufferedAmount bufferedAmount, ChunkSink sink,
                           ProgressHandler progress = {});

  private:
    bool isCancelled() const;

    const std::string tid_;
    const std::filesystem::path file_;
    const std::string fileName_;
    const FileDirection direction_;
    std::uint64_t totalSize_ = 0;
    std::int64_t mtimeMs_ = 0;
    Timers& timers_;
    const CancelToken cancelToken_;

    mutable std::mutex mutex_;
    std::optional<std::uint64_t> rateLimit_;
    bool cancelled_ = false;
};

}  // namespace kx
