/*
 * Offers one local file and streams it as encoded data frames. Construction fixes the size and
 * modification time that makeOffer announces, and send compares the file with them before reading.
 * send then repeats one cycle: wait for the channel's buffer to drain, read and hash a chunk, hand
 * it to the sink, report progress and sleep if it is ahead of the rate limit. cancel and
 * setRateLimit share mutex-guarded fields with that loop, which looks at them again for each
 * chunk.
 */
#include "transfer/FileTransferSender.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "protocol/FileDataFrame.hpp"
#include "runtime/SerialExecutor.hpp"
#include "runtime/SleepFor.hpp"
#include "transfer/FileChecksum.hpp"
#include "transfer/PeerFileName.hpp"
#include "transfer/SHA256Hasher.hpp"

namespace kx {
namespace {

// Milliseconds since 1970, truncated towards zero.
std::int64_t modificationMs(const struct stat& st) {
    // Nanoseconds are computed in 128 bits because seconds times a billion can overflow 64. For 1
    // s and 999999999 ns the result is 1999.
    const __int128 ns =
        static_cast<__int128>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    return static_cast<std::int64_t>(ns / 1'000'000);
}

// Closes the file on every way out of send, including exceptions. Copying is deleted because two
// handles would close the same descriptor.
struct ReadHandle {
    int fd = -1;
    explicit ReadHandle(const std::filesystem::path& path)
        : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (fd < 0) throwSystemError("open");
    }
    ~ReadHandle() { ::close(fd); }
    ReadHandle(const ReadHandle&) = delete;
    ReadHandle& operator=(const ReadHandle&) = delete;
};

// Fills chunk from offset; a file that ends first is an error, never a short transfer.
void readChunk(int fd, std::uint64_t offset, std::vector<std::uint8_t>& chunk) {
    // pread may return fewer bytes than asked, so reading continues behind what is already filled.
    std::size_t filled = 0;
    while (filled < chunk.size()) {
        const ssize_t n = ::pread(fd, chunk.data() + filled, chunk.size() - filled,
                                  static_cast<off_t>(offset + filled));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throwSystemError("read");
        if (n == 0)
            throw FileTransferError(filetransfer::IoError{"File ended before its offered size"});
        filled += static_cast<std::size_t>(n);
    }
}

}  // namespace

std::shared_ptr<FileTransferSender> FileTransferSender::make(
    std::string tid, std::filesystem::path file, FileDirection direction,
    std::optional<std::uint64_t> rateLimit, Timers& timers, std::shared_ptr<Executor> executor) {
    if (!executor) executor = std::make_shared<SerialExecutor>("com.vantorix.file-send");
    return std::make_shared<FileTransferSender>(Passkey{}, std::move(executor), std::move(tid),
                                                std::move(file), direction, rateLimit, timers);
}

// Throws if the name or file is unsuitable, so no sender exists for a file that cannot be offered.
FileTransferSender::FileTransferSender(Passkey, std::shared_ptr<Executor> executor, std::string tid,
                                       std::filesystem::path file, FileDirection direction,
                                       std::optional<std::uint64_t> rateLimit, Timers& timers)
    : Actor(std::move(executor)),
      tid_(std::move(tid)),
      file_(std::move(file)),
      fileName_(file_.filename().string()),
      direction_(direction),
      timers_(timers),
      rateLimit_(rateLimit) {
    // The offer could not be sent: the receiver would wait for it in vain.
    if (!PeerFileName::isUTF8(fileName_))
        throw FileTransferError(filetransfer::InvalidFileName{"notUTF8"});
    struct stat st {};
    if (::stat(file_.c_str(), &st) != 0) throwSystemError("stat");
    if (!S_ISREG(st.st_mode)) throw FileTransferError(filetransfer::IoError{"Not a regular file"});
    totalSize_ = static_cast<std::uint64_t>(st.st_size);
    mtimeMs_ = modificationMs(st);
}

FileOfferMessage FileTransferSender::makeOffer(std::optional<std::string> target) const {
    return FileOfferMessage{tid_, fileName_, totalSize_, mtimeMs_, direction_, std::move(target)};
}

// The flag is set before the token fires, so code woken by the token already finds isCancelled
// true. The mutex is released first because that code may need it.
void FileTransferSender::cancel() {
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    cancelToken_.cancel();
}

bool FileTransferSender::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

std::optional<std::uint64_t> FileTransferSender::rateLimit() const {
    std::lock_guard lock(mutex_);
    return rateLimit_;
}

void FileTransferSender::setRateLimit(std::optional<std::uint64_t> bytesPerSecond) {
    std::lock_guard lock(mutex_);
    rateLimit_ = bytesPerSecond;
}

Task<std::string> FileTransferSender::send(std::uint64_t startOffset, BufferedAmount bufferedAmount,
                                           ChunkSink sink, ProgressHandler progress) {
    const ReadHandle file(file_);
    struct stat st {};
    // Checks the opened descriptor, not the path, so the file examined is the one that is read.
    if (::fstat(file.fd, &st) != 0) throwSystemError("stat");
    // A larger file with an unchanged modification time passes; only the offered totalSize_ bytes
    // are sent.
    if (static_cast<std::uint64_t>(st.st_size) < totalSize_ || modificationMs(st) != mtimeMs_)
        throw FileTransferError(filetransfer::IoError{"File changed since it was offered"});

    // The digest covers exactly the offered bytes: the prefix the receiver holds, then each
    // chunk as it goes out.
    SHA256Hasher hasher;
    // A start at or past the end sends nothing.
    const std::uint64_t start = startOffset < totalSize_ ? startOffset : totalSize_;
    // For a 100-byte file and a start of 40, bytes 0 to 39 are only hashed and 60 bytes are sent.
    FileChecksum::hashRange(file.fd, 0, start, hasher);

    // The window counts the bytes sent since windowStartMs under one rate; pacing compares that
    // total with the elapsed time.
    std::optional<std::uint64_t> windowRate = rateLimit();
    std::int64_t windowStartMs = timers_.nowMs();
    std::uint64_t windowBytes = 0;
    std::uint64_t offset = start;
    while (offset < totalSize_) {
        if (isCancelled()) throw FileTransferError(filetransfer::Cancelled{});
        // An empty bufferedAmount skips this wait. Cancellation is tested on each round, so a full
        // buffer cannot hold up a cancelled transfer.
        while (bufferedAmount && bufferedAmount() > bufferedLimit) {
            if (isCancelled()) throw FileTransferError(filetransfer::Cancelled{});
            co_await sleepFor(timers_, bufferedPollMs, cancelToken_);
        }
        if (isCancelled()) throw FileTransferError(filetransfer::Cancelled{});

        const std::uint64_t left = totalSize_ - offset;
        std::vector<std::uint8_t> chunk(
            left < FileDataFrame::maxChunkLength ? left : FileDataFrame::maxChunkLength);
        readChunk(file.fd, offset, chunk);
        hasher.update(chunk);
        // Taken before the chunk is moved into the frame, after which its size can no longer be
        // relied on.
        const std::size_t length = chunk.size();
        co_await sink(FileDataFrame(offset, std::move(chunk)).encoded());
        offset += length;
        if (progress)
            progress(FileTransferProgress{tid_, fileName_, direction_, offset, totalSize_});

        const std::optional<std::uint64_t> rate = rateLimit();
        // A changed rate starts a new window; otherwise bytes sent under the old rate would be
        // charged at the new one and cause a long pause or a burst.
        if (rate != windowRate) {
            windowRate = rate;
            windowStartMs = timers_.nowMs();
            windowBytes = 0;
        }
        // No rate and a rate of 0 both mean unlimited, which also avoids dividing by zero.
        if (!rate || *rate == 0) continue;
        windowBytes += length;
        // At 1000 bytes per second, 500 bytes should take 0.5 s; if 0.2 s have passed, the loop
        // sleeps 300 ms.
        const double expectedSec = static_cast<double>(windowBytes) / static_cast<double>(*rate);
        const double elapsedSec = static_cast<double>(timers_.nowMs() - windowStartMs) / 1000.0;
        if (expectedSec > elapsedSec) {
            const auto waitMs =
                static_cast<std::int64_t>(std::llround((expectedSec - elapsedSec) * 1000.0));
            // A wait that rounds to 0 ms is skipped but not lost, since the window's totals carry
            // it into the next chunk.
            if (waitMs >= 1) co_await sleepFor(timers_, waitMs, cancelToken_);
        }
    }
    // Covers the prefix and every chunk sent, so it can be compared with the digest of the
    // receiver's complete file.
    co_return hasher.finalizeHex();
}

}  // namespace kx
