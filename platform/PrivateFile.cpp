/*
 * Reads, replaces and deletes whole files, reporting failures as typed errors. write prepares the
 * folder, fills a temporary file beside the target and renames it into place; the order of its
 * steps is what makes the replacement hold across a crash. read checks the opened descriptor
 * rather than the path before it takes in any bytes. FileDescriptor closes on every way out,
 * throws included.
 */
#include "platform/PrivateFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kx::PrivateFile {
namespace {

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now and reports close's own failure (delayed write errors surface here).
    int close() {
        int result = ::close(fd_);
        // Cleared even when close failed, so the destructor cannot close the same number again
        // after another open has received it.
        fd_ = -1;
        return result;
    }

  private:
    int fd_;
};

void makeOneDirectory(const std::filesystem::path& folder) {
    // EEXIST also covers a plain file of that name; ensurePrivateDirectory finds that out at the
    // next mkdir or in its final stat.
    if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) return;
    throw PrivateFileError(privatefile::CannotCreateDirectory{folder.string(), errno});
}

bool writeAll(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than offered: with 10 to write and 4 taken, the next call
        // offers the last 6. On failure errno is left for the caller.
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

void ensurePrivateDirectory(const std::filesystem::path& folder) {
    const std::filesystem::path absolute = std::filesystem::absolute(folder).lexically_normal();
    std::filesystem::path partial;
    for (const auto& component : absolute) {
        partial /= component;
        // For /a/b the root is skipped, then /a and /a/b are made; a trailing slash yields an
        // empty last component, skipped too.
        if (component.empty() || partial == partial.root_path()) continue;
        makeOneDirectory(partial);
    }
    struct stat info {};
    if (::stat(absolute.c_str(), &info) != 0)
        throw PrivateFileError(privatefile::CannotCreateDirectory{absolute.string(), errno});
    if (!S_ISDIR(info.st_mode))
        throw PrivateFileError(privatefile::NotADirectory{absolute.string()});
    // 0755 & 077 is 055, so the folder is narrowed; 0700 gives 0 and is left alone. Existing
    // parents keep their modes.
    if ((info.st_mode & 077) != 0 && ::chmod(absolute.c_str(), 0700) != 0)
        throw PrivateFileError(privatefile::CannotCreateDirectory{absolute.string(), errno});
}

void write(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    const std::filesystem::path folder =
        path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    ensurePrivateDirectory(folder);
    // The same folder keeps the rename within one file system, as it must be; keys.bin is written
    // as .keys.bin.tmp.
    const std::filesystem::path temporary = folder / ("." + path.filename().string() + ".tmp");

    auto fail = [&](const std::filesystem::path& where, int code) {
        ::unlink(temporary.c_str());
        throw PrivateFileError(privatefile::CannotWrite{where.string(), code});
    };

    FileDescriptor file(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0) {
        // Leave a foreign object at the temporary name alone (a link we refused to follow).
        throw PrivateFileError(privatefile::CannotWrite{temporary.string(), errno});
    }
    // A leftover temporary file keeps its old mode through open, so the mode is set before any
    // byte is written.
    if (::fchmod(file.get(), 0600) != 0) fail(temporary, errno);
    if (!writeAll(file.get(), bytes)) fail(temporary, errno);
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // incomplete contents.
    if (::fsync(file.get()) != 0) fail(temporary, errno);
    if (file.close() != 0) fail(temporary, errno);
    if (::rename(temporary.c_str(), path.c_str()) != 0) fail(path, errno);

    FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The target is already replaced here: this failure means the rename may not survive a crash,
    // not that the old file is still in place.
    if (directory.get() < 0 || ::fsync(directory.get()) != 0)
        throw PrivateFileError(privatefile::CannotWrite{folder.string(), errno});
}

std::optional<std::vector<std::uint8_t>> read(const std::filesystem::path& path,
                                              std::size_t limit) {
    // O_NONBLOCK keeps the open from waiting for a writer on a FIFO, which the S_ISREG test then
    // turns away.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) {
        if (errno == ENOENT) return std::nullopt;
        if (errno == ELOOP) throw PrivateFileError(privatefile::NotARegularFile{path.string()});
        throw PrivateFileError(privatefile::CannotRead{path.string(), errno});
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        throw PrivateFileError(privatefile::CannotRead{path.string(), errno});
    if (!S_ISREG(info.st_mode)) throw PrivateFileError(privatefile::NotARegularFile{path.string()});
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size > limit) throw PrivateFileError(privatefile::FileTooLarge{path.string(), size, limit});

    std::vector<std::uint8_t> contents;
    contents.reserve(static_cast<std::size_t>(size));
    std::uint8_t buffer[8192];
    for (;;) {
        ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw PrivateFileError(privatefile::CannotRead{path.string(), errno});
        }
        if (n == 0) break;
        // The file can grow after fstat: with a limit of 10000, a size of 9000 passes above, but
        // reads of 8192 and then 3808 bytes make 12000 and throw.
        if (contents.size() + static_cast<std::size_t>(n) > limit)
            throw PrivateFileError(privatefile::FileTooLarge{
                path.string(), contents.size() + static_cast<std::uint64_t>(n), limit});
        contents.insert(contents.end(), buffer, buffer + n);
    }
    return contents;
}

void remove(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        throw PrivateFileError(privatefile::CannotRemove{path.string(), errno});
}

}  // namespace kx::PrivateFile
