#pragma once
// FileTransferReceiver: writes one incoming file into a hidden part file of the destination
// folder, "." + tid + ".kxpart", and on the sender's digest moves it to its final name.
//
// Everything that touches the files runs on the receiver's own serial executor (one per
// transfer), so frames, finish and abort apply one at a time and never on the caller's
// thread. The digest grows with every frame; finish does not read the file again.
//
// Safety of the destination folder: the id must pass isValidTransferId and the peer's name is
// reduced by PeerFileName::sanitize before anything is created. The part file is opened
// relative to the folder, never through a symbolic link, as a regular file with mode 0600.
// Frames are written at the bytes received so far (a failed write is cut back off); nothing
// may pass the offered size, and an offer larger than the free space less a margin is refused.
// A failed flush or close ends the transfer for good and removes the part file. The final name
// is taken without replacing anything that appeared meanwhile.
//
// An interrupted transfer resumes from its part file only when the new offer has the same
// name, size and modification time as the one the part file was started for (recorded in an
// extended attribute of the part file; where the file system has none, it starts over).

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "protocol/FileTransferMessages.hpp"
#include "runtime/Actor.hpp"
#include "runtime/Task.hpp"
#include "transfer/FileTransferError.hpp"
#include "transfer/FileTransferProgress.hpp"
#include "transfer/SHA256Hasher.hpp"

namespace kx {

struct FileTransferReceiverOptions {
    // Bytes that must stay free on the destination's file system beyond the offered file.
    std::uint64_t freeSpaceMargin = 32ull * 1024 * 1024;
    // Where the receiver's work runs; null: a serial executor of its own.
    std::shared_ptr<Executor> executor;
};

struct FileTransferOutcome {
    std::filesystem::path finalPath;
    FileResultMessage result;
};

class FileTransferReceiver final : public Actor {
    struct Passkey {};

  public:
    // Checks the offer, creates the folder and the part file (or resumes it) and hashes what
    // the part file already holds. Throws FileTransferError (or the frame's errors).
    static Task<std::shared_ptr<FileTransferReceiver>> open(
        FileOfferMessage offer, std::filesystem::path destinationDirectory,
        FileConflictPolicy conflictPolicy, FileTransferReceiverOptions options = {});

    FileTransferReceiver(Passkey, std::shared_ptr<Executor> executor, FileOfferMessage offer,
                         std::string fileName, std::filesystem::path destinationDirectory,
                         FileConflictPolicy conflictPolicy, std::uint64_t freeSpaceMargin);
    ~FileTransferReceiver();

    const std::string& tid() const noexcept { return offer_.tid; }
    const std::string& fileName() const noexcept { return fileName_; }
    std::uint64_t expectedSize() const noexcept { return offer_.size; }
    std::filesystem::path partPath() const { return destinationDirectory_ / partName_; }

    // Any thread.
    std::uint64_t currentReceivedBytes() const;
    // offset = the bytes received so far, target = the stored name.
    FileAcceptMessage acceptMessage() const;

    // One encoded FileDataFrame. Throws its decoding errors, unexpectedOffset,
    // beyondOfferedSize, cancelled after finish or abort, systemError for a failed write (the
    // part file then holds exactly the bytes received before).
    Task<FileTransferProgress> receive(std::vector<std::uint8_t> frame);

    // Flushes and closes the part file, checks size and digest (any letter case) and moves the
    // file to its final name. The part file stays when the size or digest differs.
    Task<FileTransferOutcome> finish(std::string expectedSha256);

    // Closes and deletes the part file; frames afterwards throw cancelled. Never throws.
    Task<void> abort();

    // Closes the part file and leaves it for a later offer of the same file to resume; frames,
    // finish and abort afterwards find nothing to do (cancelled). Never throws.
    Task<void> release();

  private:
    enum class State { opening, open, closed, finished, aborted, failed, released };

    Task<void> prepare();
    void openPartFile();
    void closePartFile();  // throws; the transfer has failed for good then
    std::string placeFinalFile();
    bool renameNoReplace(const std::string& to);
    std::string offerRecord() const;

    const FileOfferMessage offer_;
    const std::string fileName_;
    const std::filesystem::path destinationDirectory_;
    const std::string partName_;
    const FileConflictPolicy conflictPolicy_;
    const std::uint64_t freeSpaceMargin_;

    // On the executor only.
    State state_ = State::opening;
    int directoryFd_ = -1;
    int partFd_ = -1;
    SHA256Hasher hasher_;
    std::optional<std::string> digest_;
    std::exception_ptr failure_;

    mutable std::mutex mutex_;
    std::uint64_t receivedBytes_ = 0;  // written on the executor, read anywhere
};

}  // namespace kx
