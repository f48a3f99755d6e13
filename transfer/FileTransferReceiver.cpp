/*
 * Receives one offered file: open sanitizes the name and prepares the part file, receive appends
 * frames in order, and finish flushes, verifies and renames. state_ decides which calls still
 * work, while the hasher and receivedBytes_ must always describe the same prefix of the part file.
 * File operations go through directoryFd_, so they stay in the folder that was opened even if its
 * path is renamed. abort deletes the part file, whereas release and the destructor leave it in
 * place.
 */
#include "transfer/FileTransferReceiver.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "protocol/FileDataFrame.hpp"
#include "protocol/TransferId.hpp"
#include "runtime/SerialExecutor.hpp"
#include "transfer/FileChecksum.hpp"
#include "transfer/PeerFileName.hpp"

namespace kx {
namespace {

// The offer a part file was started for.
constexpr const char* offerAttribute = "user.vantorix.offer";

[[noreturn]] void fail(std::string message) {
    throw FileTransferError(filetransfer::IoError{std::move(message)});
}

// The lambda takes unsigned char because std::tolower is undefined for negative char values.
std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Setting the descriptor to -1 makes a second call do nothing, so abort or release can be followed
// by the destructor without closing a reused descriptor number.
void closeQuietly(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

Task<std::shared_ptr<FileTransferReceiver>> FileTransferReceiver::open(
    FileOfferMessage offer, std::filesystem::path destinationDirectory,
    FileConflictPolicy conflictPolicy, FileTransferReceiverOptions options) {
    // Decided before anything is created.
    if (!isValidTransferId(offer.tid))
        throw FileTransferError(filetransfer::InvalidTransferId{offer.tid.size()});
    std::string fileName = PeerFileName::sanitize(offer.name);
    std::shared_ptr<Executor> executor = options.executor;
    if (!executor) executor = std::make_shared<SerialExecutor>("com.vantorix.file-receive");
    auto receiver = std::make_shared<FileTransferReceiver>(
        Passkey{}, std::move(executor), std::move(offer), std::move(fileName),
        std::move(destinationDirectory), conflictPolicy, options.freeSpaceMargin);
    // The constructor only stores values; the file work happens here. If it throws, the caller
    // gets no receiver and the destructor closes whatever was opened.
    co_await receiver->prepare();
    co_return receiver;
}

FileTransferReceiver::FileTransferReceiver(Passkey, std::shared_ptr<Executor> executor,
                                           FileOfferMessage offer, std::string fileName,
                                           std::filesystem::path destinationDirectory,
                                           FileConflictPolicy conflictPolicy,
                                           std::uint64_t freeSpaceMargin)
    : Actor(std::move(executor)),
      offer_(std::move(offer)),
      fileName_(std::move(fileName)),
      destinationDirectory_(std::move(destinationDirectory)),
      partName_("." + offer_.tid + ".kxpart"),
      conflictPolicy_(conflictPolicy),
      freeSpaceMargin_(freeSpaceMargin) {}

FileTransferReceiver::~FileTransferReceiver() {
    // The part file stays for a later resume.
    closeQuietly(partFd_);
    closeQuietly(directoryFd_);
}

std::uint64_t FileTransferReceiver::currentReceivedBytes() const {
    std::lock_guard lock(mutex_);
    return receivedBytes_;
}

FileAcceptMessage FileTransferReceiver::acceptMessage() const {
    return FileAcceptMessage{offer_.tid, currentReceivedBytes(), fileName_};
}

// Size 5, mtime 1700 and name a.txt give "1\n5\n1700\na.txt". The name comes last, after purely
// numeric fields, so no character in it can be confused with a separator.
std::string FileTransferReceiver::offerRecord() const {
    return "1\n" + std::to_string(offer_.size) + "\n" + std::to_string(offer_.mtime) + "\n" +
           fileName_;
}

Task<void> FileTransferReceiver::prepare() {
    openPartFile();
    state_ = State::open;
    co_return;
}

// Leaves the part file cut to resumeAt bytes, with the hasher and receivedBytes_ at that same
// point. The type check comes before the truncation, so nothing but a regular file is ever cut.
void FileTransferReceiver::openPartFile() {
    std::error_code ec;
    std::filesystem::create_directories(destinationDirectory_, ec);
    if (ec) {
        // throwSystemError reads errno, which the error_code overload does not promise to set.
        errno = ec.value();
        throwSystemError("createDirectory");
    }
    directoryFd_ = ::open(destinationDirectory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directoryFd_ < 0) throwSystemError("openDirectory");

    // Never through a symbolic link, never anything but a regular file; O_NONBLOCK keeps a
    // FIFO planted at the name from blocking the open.
    const int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    // O_EXCL tells a new file from one that was already there; only the latter is considered for
    // resuming.
    bool created = true;
    partFd_ = ::openat(directoryFd_, partName_.c_str(), flags | O_CREAT | O_EXCL, 0600);
    if (partFd_ < 0 && errno == EEXIST) {
        created = false;
        partFd_ = ::openat(directoryFd_, partName_.c_str(), flags);
    }
    if (partFd_ < 0) throwSystemError("openPartFile");
    struct stat st {};
    if (::fstat(partFd_, &st) != 0) throwSystemError("stat");
    if (!S_ISREG(st.st_mode)) {
        closeQuietly(partFd_);
        fail("Part file is not a regular file");
    }
    // O_NONBLOCK was needed only for the open; it is cleared once the file is known to be regular.
    const int status = ::fcntl(partFd_, F_GETFL);
    if (status < 0 || ::fcntl(partFd_, F_SETFL, status & ~O_NONBLOCK) != 0)
        throwSystemError("fcntl");
    // An existing part file may carry another mode, since 0600 in openat applies only on creation.
    if (::fchmod(partFd_, 0600) != 0) throwSystemError("fchmod");

    // Resume only what was started for this very offer.
    const std::string record = offerRecord();
    std::uint64_t resumeAt = 0;
    if (!created) {
        // A stored record one byte longer fits the buffer and fails the length test; a longer one
        // still makes the call fail. Either way resumeAt stays 0.
        std::string stored(record.size() + 1, '\0');
        const ssize_t n = ::fgetxattr(partFd_, offerAttribute, stored.data(), stored.size());
        if (n == static_cast<ssize_t>(record.size()) &&
            stored.compare(0, record.size(), record) == 0)
            resumeAt = std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), offer_.size);
    }
    // With resumeAt 0 this discards the content of another offer; otherwise it only cuts bytes
    // beyond the offered size.
    if (::ftruncate(partFd_, static_cast<off_t>(resumeAt)) != 0) throwSystemError("truncate");
    // Without extended attributes the transfer simply cannot resume later.
    if (resumeAt == 0) (void)::fsetxattr(partFd_, offerAttribute, record.data(), record.size(), 0);

    struct statvfs fs {};
    if (::fstatvfs(partFd_, &fs) != 0) throwSystemError("statvfs");
    const std::uint64_t available = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
    // Cannot wrap, because resumeAt is at most the offered size. With 40 of 100 MiB present and a
    // 32 MiB margin, 92 MiB must be available.
    const std::uint64_t remaining = offer_.size - resumeAt;
    // A sum that would overflow becomes UINT64_MAX, so a huge offer is refused instead of wrapping
    // to a small requirement.
    const std::uint64_t required =
        remaining > UINT64_MAX - freeSpaceMargin_ ? UINT64_MAX : remaining + freeSpaceMargin_;
    if (required > available) {
        closeQuietly(partFd_);
        // A part file with resumable bytes is kept for a later try, when there may be more space.
        if (resumeAt == 0) ::unlinkat(directoryFd_, partName_.c_str(), 0);
        throw FileTransferError(filetransfer::InsufficientSpace{required, available});
    }

    // The final digest covers the whole file, so the bytes already held must enter the hasher
    // before the next frame does.
    FileChecksum::hashRange(partFd_, 0, resumeAt, hasher_);
    std::lock_guard lock(mutex_);
    receivedBytes_ = resumeAt;
}

Task<FileTransferProgress> FileTransferReceiver::receive(std::vector<std::uint8_t> bytes) {
    const FileDataFrame frame = FileDataFrame::decode(bytes);
    const std::uint64_t received = currentReceivedBytes();
    if (frame.offset != received)
        throw FileTransferError(filetransfer::UnexpectedOffset{received, frame.offset});
    if (state_ != State::open) throw FileTransferError(filetransfer::Cancelled{});
    // With 8 of 10 bytes received, a frame of 3 gives end 11 and is refused before anything is
    // written.
    const std::uint64_t end = received + frame.data.size();
    if (end > offer_.size)
        throw FileTransferError(filetransfer::BeyondOfferedSize{offer_.size, end});

    std::size_t written = 0;
    // pwrite may take only part of the frame; the loop continues after the bytes that landed.
    while (written < frame.data.size()) {
        const ssize_t n =
            ::pwrite(partFd_, frame.data.data() + written, frame.data.size() - written,
                     static_cast<off_t>(received + written));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // errno is saved because ftruncate may change it. A write of zero bytes sets no errno
            // and is reported as ENOSPC.
            const int code = n < 0 ? errno : ENOSPC;
            // Whatever part of the frame did land must not count or linger.
            (void)::ftruncate(partFd_, static_cast<off_t>(received));
            errno = code;
            throwSystemError("write");
        }
        written += static_cast<std::size_t>(n);
    }
    // Hashed only once the whole frame is written, so a failed write leaves the hasher and the
    // count at the old offset.
    hasher_.update(frame.data);
    {
        std::lock_guard lock(mutex_);
        receivedBytes_ = end;
    }
    // Receivers live on the host: their progress is always towards it.
    co_return FileTransferProgress{offer_.tid, fileName_, FileDirection::toHost, end, offer_.size};
}

// Removes the offer record before flushing, so the finished file does not carry it. A part file
// left after a failed check therefore no longer matches an offer and starts over at 0.
void FileTransferReceiver::closePartFile() {
    // Linux may answer a second fsync after a failed one with success although the data
    // never reached the disk: the first error is final.
    (void)::fremovexattr(partFd_, offerAttribute);
    int code = 0;
    if (::fsync(partFd_) != 0) code = errno;
    // Close runs even after a failed fsync so that the descriptor is not leaked; the earlier error
    // is the one reported.
    if (::close(partFd_) != 0 && code == 0) code = errno;
    partFd_ = -1;
    if (code != 0) {
        ::unlinkat(directoryFd_, partName_.c_str(), 0);
        state_ = State::failed;
        errno = code;
        try {
            throwSystemError("flush");
        } catch (...) {
            // Kept so that a later finish throws this same error again instead of trying another
            // flush.
            failure_ = std::current_exception();
            throw;
        }
    }
    state_ = State::closed;
    // The hasher is finalized once; a repeated finish compares against the stored digest.
    digest_ = hasher_.finalizeHex();
}

// A size mismatch, a wrong digest or a failed placement leaves the state at closed. finish may
// then be called again and goes straight to the checks, without flushing or closing a second time.
Task<FileTransferOutcome> FileTransferReceiver::finish(std::string expectedSha256) {
    if (state_ == State::failed) std::rethrow_exception(failure_);
    if (state_ != State::open && state_ != State::closed)
        throw FileTransferError(filetransfer::Cancelled{});
    if (state_ == State::open) closePartFile();

    const std::uint64_t received = currentReceivedBytes();
    if (received != offer_.size)
        throw FileTransferError(filetransfer::SizeMismatch{offer_.size, received});
    // Only the expected digest needs lowering, since finalizeHex already yields lower-case
    // characters.
    if (lowercased(expectedSha256) != *digest_)
        throw FileTransferError(filetransfer::ChecksumMismatch{expectedSha256, *digest_});

    const std::string finalName = placeFinalFile();
    (void)::fsync(directoryFd_);  // the data itself is already on disk
    state_ = State::finished;
    co_return FileTransferOutcome{destinationDirectory_ / finalName,
                                  FileResultMessage{offer_.tid, true, *digest_}};
}

// Returns false only when the name is taken, so callers can choose another step; other failures
// throw.
bool FileTransferReceiver::renameNoReplace(const std::string& to) {
    if (::renameat2(directoryFd_, partName_.c_str(), directoryFd_, to.c_str(), RENAME_NOREPLACE) ==
        0)
        return true;
    if (errno == EEXIST) return false;
    if (errno != EINVAL && errno != ENOSYS) throwSystemError("rename");
    // File systems without the flag: a hard link fails just as well when the name is taken.
    if (::linkat(directoryFd_, partName_.c_str(), directoryFd_, to.c_str(), 0) != 0) {
        if (errno == EEXIST) return false;
        throwSystemError("link");
    }
    ::unlinkat(directoryFd_, partName_.c_str(), 0);
    // Both names pointed to the same file after the link, so dropping the part name completes the
    // move.
    return true;
}

std::string FileTransferReceiver::placeFinalFile() {
    switch (conflictPolicy_) {
        case FileConflictPolicy::fail:
            if (!renameNoReplace(fileName_)) fail("Destination file already exists");
            return fileName_;
        case FileConflictPolicy::overwrite:
            for (;;) {
                // The non-replacing rename comes first; the type check below is needed only when
                // something holds the name.
                if (renameNoReplace(fileName_)) return fileName_;
                // Replace a regular file only, never a folder, link or other special file.
                struct stat st {};
                if (::fstatat(directoryFd_, fileName_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    if (errno == ENOENT) continue;  // gone meanwhile: try the free name again
                    throwSystemError("stat");
                }
                if (!S_ISREG(st.st_mode)) fail("Destination file already exists");
                // A plain rename swaps the old file out in one step, so the name is never missing
                // in between.
                if (::renameat(directoryFd_, partName_.c_str(), directoryFd_, fileName_.c_str()) !=
                    0)
                    throwSystemError("rename");
                return fileName_;
            }
        case FileConflictPolicy::autoRename:
            // Tries the candidates in order, with maxConflictNumber included, and takes the first
            // free name. Each try is itself the rename, so no gap lies between checking and taking
            // a name.
            for (unsigned n = 0; n <= PeerFileName::maxConflictNumber; ++n) {
                const std::string candidate = PeerFileName::conflictCandidate(fileName_, n);
                if (renameNoReplace(candidate)) return candidate;
            }
            fail("Too many conflicting files");
    }
    // Reached only if the policy holds none of the listed values, as each case above returns or
    // throws.
    fail("Destination file already exists");
}

// After finish the final file is left alone and the state stays finished. In the closed state this
// removes the part file that a failed check left behind.
Task<void> FileTransferReceiver::abort() {
    // A released part file belongs to whichever receiver resumes it now.
    if (state_ == State::released) co_return;
    closeQuietly(partFd_);
    if (state_ != State::finished && directoryFd_ >= 0)
        ::unlinkat(directoryFd_, partName_.c_str(), 0);
    if (state_ != State::finished) state_ = State::aborted;
    co_return;
}

// Acts only on an open transfer. The offer record stays on the part file, which is what lets a
// later offer resume it.
Task<void> FileTransferReceiver::release() {
    if (state_ == State::open) {
        closeQuietly(partFd_);
        state_ = State::released;
    }
    co_return;
}

}  // namespace kx
