/*
 * Runs FileTransferReceiver on real temporary folders and checks what it leaves on disk as well as
 * what it returns. A transfer opens with an offer, appends frames to a hidden part file in the
 * order of their offsets, and ends with finish, abort or release. The part file is the state that
 * one receiver hands to the next: the same offer, opened again, continues at its length. Tests
 * wait for success with blockingWait and fetch an expected error with failureOf. Faults come from
 * the system itself: a swapped descriptor, a small tmpfs or a file-size limit.
 */
#include "transfer/FileTransferReceiver.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <future>
#include <limits>
#include <set>
#include <thread>

#include "transfer/tests/TransferTestSupport.hpp"

namespace kx {
namespace {

using namespace kx::testing;
namespace fs = std::filesystem;

// The fixed default id and mtime matter: two calls with the same name and size describe the same
// offer, which is what allows a resume.
FileOfferMessage offerOf(std::string name, std::uint64_t size, std::string tid = "tx-1",
                         std::int64_t mtime = 1'700'000'000'000) {
    return FileOfferMessage{std::move(tid), std::move(name),       size,
                            mtime,          FileDirection::toHost, std::nullopt};
}

class FileTransferReceiverTest : public ::testing::Test {
  protected:
    // The free-space margin is 0 unless a test asks for one, so the result depends less on how
    // full the test machine's disk is.
    std::shared_ptr<FileTransferReceiver> open(
        FileOfferMessage offer, FileConflictPolicy policy = FileConflictPolicy::autoRename,
        std::uint64_t margin = 0) {
        FileTransferReceiverOptions options;
        options.freeSpaceMargin = margin;
        return blockingWait(
            FileTransferReceiver::open(std::move(offer), folder.path(), policy, options));
    }
    // Sends bytes [from, to) of content in 16384-byte frames.
    static void send(FileTransferReceiver& receiver, const Bytes& content, std::size_t from,
                     std::size_t to) {
        // The last frame may be shorter: 40'000 bytes go as 16384, 16384 and 7232. The value of
        // from must be the receiver's current length, or the first frame is refused.
        for (std::size_t at = from; at < to; at += 16384) {
            const std::size_t n = std::min<std::size_t>(16384, to - at);
            blockingWait(
                receiver.receive(frame(at, Bytes(content.begin() + at, content.begin() + at + n))));
        }
    }
    fs::path finishAll(const std::string& name, const Bytes& content, std::string tid = "tx-1") {
        auto receiver = open(offerOf(name, content.size(), std::move(tid)));
        send(*receiver, content, 0, content.size());
        return blockingWait(receiver->finish(sha256Hex(content))).finalPath;
    }
    // The iterator also lists names that begin with a dot, so a part file left behind shows up
    // here.
    std::set<std::string> names() const {
        std::set<std::string> out;
        for (const auto& entry : fs::directory_iterator(folder.path()))
            out.insert(entry.path().filename());
        return out;
    }

    // A fixture member, so it outlives the receivers that are local to a test body.
    TempFolder folder;
};

TEST_F(FileTransferReceiverTest, WritesThePartFileAndMovesItToTheOfferedName) {
    const Bytes content = patterned(40'000);
    // Whatever direction the offer names, a receiver's progress is towards the host.
    FileOfferMessage offer = offerOf("../notes.txt", content.size());
    offer.dir = FileDirection::toViewer;
    auto receiver = open(offer);
    // Only the last component of ../notes.txt is kept, so the file cannot land outside the folder.
    // The sender learns the name in use and the offset to start from, 0 for a new file.
    EXPECT_EQ(receiver->acceptMessage(), (FileAcceptMessage{"tx-1", 0, "notes.txt"}));
    struct stat st {};
    // lstat looks at the entry itself, so a symlink at this name would not pass with the mode of
    // its target.
    ASSERT_EQ(::lstat(receiver->partPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(receiver->partPath().filename(), ".tx-1.kxpart");

    // The loop is written out instead of calling send, because the progress returned for the last
    // frame is checked below.
    FileTransferProgress last;
    for (std::size_t at = 0; at < content.size(); at += 16384) {
        const std::size_t n = std::min<std::size_t>(16384, content.size() - at);
        last = blockingWait(
            receiver->receive(frame(at, Bytes(content.begin() + at, content.begin() + at + n))));
    }
    EXPECT_EQ(last,
              (FileTransferProgress{"tx-1", "notes.txt", FileDirection::toHost, 40'000, 40'000}));

    // An upper-case digest must match too, while the result message carries it in the form
    // sha256Hex writes.
    std::string upper = sha256Hex(content);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const FileTransferOutcome outcome = blockingWait(receiver->finish(upper));
    EXPECT_EQ(outcome.finalPath, folder / "notes.txt");
    EXPECT_EQ(outcome.result, (FileResultMessage{"tx-1", true, sha256Hex(content)}));
    EXPECT_EQ(readAll(outcome.finalPath), content);
    EXPECT_EQ(names(), std::set<std::string>{"notes.txt"});
    // With no buffer getxattr only asks for the size. It gives -1 when the attribute is absent,
    // and also on a file system without user attributes.
    EXPECT_EQ(::getxattr(outcome.finalPath.c_str(), "user.vantorix.offer", nullptr, 0), -1);
}

TEST_F(FileTransferReceiverTest, RefusesUnsafeOffersBeforeCreatingAnything) {
    // The id becomes part of the part file's name, so it is refused when it holds a path separator
    // or a NUL, is empty, or is longer than a file name can be. The NUL case passes its length, as
    // the string would otherwise end after the first letter. The name .tx-2.kxpart has the form of
    // another transfer's part file. The largest 64-bit size would wrap round if a margin were
    // simply added to it.
    const struct {
        FileOfferMessage offer;
        std::string_view error;
    } cases[] = {
        {offerOf("a.txt", 1, "../escape"), "invalidTransferId"},
        {offerOf("a.txt", 1, ""), "invalidTransferId"},
        {offerOf("a.txt", 1, std::string(10'000, 'x')), "invalidTransferId"},
        {offerOf("a.txt", 1, std::string("a\0b", 3)), "invalidTransferId"},
        {offerOf("..", 1), "invalidFileName"},
        {offerOf(".tx-2.kxpart", 1), "invalidFileName"},
        {offerOf("a.txt", std::numeric_limits<std::uint64_t>::max()), "insufficientSpace"},
    };
    for (const auto& c : cases) {
        const auto error = failureOf(
            FileTransferReceiver::open(c.offer, folder.path(), FileConflictPolicy::autoRename));
        // Shows the length of the id, since the id itself may be 10'000 characters long or contain
        // a NUL.
        ASSERT_TRUE(error) << c.offer.tid.size();
        EXPECT_EQ(error->caseName(), c.error);
    }
    EXPECT_TRUE(names().empty());
}

TEST_F(FileTransferReceiverTest, FramesMustContinueTheFileAndStayWithinTheOffer) {
    auto receiver = open(offerOf("a.bin", 20'000));
    // The error holds the expected offset first, then the one received. Gaps are refused here and
    // repeated frames below, so the part file is always a prefix of the file.
    EXPECT_EQ(failureOf(receiver->receive(frame(16384, patterned(10)))),
              FileTransferError(filetransfer::UnexpectedOffset{0, 16384}));
    blockingWait(receiver->receive(frame(0, patterned(16384))));
    EXPECT_EQ(failureOf(receiver->receive(frame(0, patterned(16384)))),
              FileTransferError(filetransfer::UnexpectedOffset{16384, 0}));
    // The offset is right, but 16384 + 16384 = 32768 passes the offered 20'000. The frame is
    // refused whole: not even the 3616 bytes that would still fit are written.
    EXPECT_EQ(failureOf(receiver->receive(frame(16384, patterned(16384, 16384)))),
              FileTransferError(filetransfer::BeyondOfferedSize{20'000, 32768}));
    EXPECT_EQ(receiver->currentReceivedBytes(), 16384u);
    EXPECT_EQ(fs::file_size(receiver->partPath()), 16384u);
    // A malformed frame raises a type of its own, so a caller that handles only FileTransferError
    // would miss it.
    EXPECT_THROW(blockingWait(receiver->receive(Bytes{1, 2, 3})), FileDataFrameError);
}

TEST_F(FileTransferReceiverTest, FinishKeepsThePartFileWhenSizeOrDigestDiffer) {
    const Bytes content = patterned(30'000);
    auto shortOne = open(offerOf("a.bin", content.size(), "tx-short"));
    send(*shortOne, content, 0, 16384);
    // The digest would not match either, but the size is reported first.
    EXPECT_EQ(failureOf(shortOne->finish(sha256Hex(content))),
              FileTransferError(filetransfer::SizeMismatch{30'000, 16384}));
    EXPECT_TRUE(fs::exists(shortOne->partPath()));
    // This frame has the next offset and would fit. It is refused because a failed finish ends the
    // transfer for this receiver, although the part file stays.
    EXPECT_EQ(failureOf(shortOne->receive(frame(16384, patterned(10))))->caseName(), "cancelled");

    auto wrong = open(offerOf("b.bin", content.size(), "tx-wrong"));
    send(*wrong, content, 0, content.size());
    // 64 digits are the length of a SHA-256 in hex, so the digest is well formed and fails only in
    // the comparison.
    const std::string zeros(64, '0');
    EXPECT_EQ(failureOf(wrong->finish(zeros)),
              FileTransferError(filetransfer::ChecksumMismatch{zeros, sha256Hex(content)}));
    EXPECT_TRUE(fs::exists(wrong->partPath()));
    EXPECT_FALSE(fs::exists(folder / "b.bin"));
}

// The descriptor of path among this process's open files, or -1.
int openDescriptorOf(const fs::path& path) {
    // The entries are symlinks holding the absolute path of each open file, so path must be
    // absolute and free of symlinks as well. A link that cannot be read gives an empty path, which
    // matches nothing.
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (fs::read_symlink(entry.path(), ec) == path) return std::stoi(entry.path().filename());
    }
    return -1;
}

TEST_F(FileTransferReceiverTest, AFailedFlushFailsTheTransferForGood) {
    const Bytes content = patterned(1000);
    auto receiver = open(offerOf("a.bin", content.size()));
    blockingWait(receiver->receive(frame(0, content)));
    // Put a descriptor whose flush fails (EINVAL) where the part file's was.
    const int fd = openDescriptorOf(receiver->partPath());
    ASSERT_GE(fd, 0);
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    // dup2 closes the part file's descriptor and puts /dev/null under the same number, so the
    // receiver goes on using it without noticing.
    ASSERT_EQ(::dup2(devNull, fd), fd);
    ::close(devNull);

    const auto failed = FileTransferError(filetransfer::SystemError{"flush", EINVAL});
    EXPECT_EQ(failureOf(receiver->finish(sha256Hex(content))), failed);
    // On Linux a second fsync can succeed after a failed one although the data was never written.
    // The first failure therefore has to be remembered, not tried again.
    EXPECT_EQ(failureOf(receiver->finish(sha256Hex(content))), failed) << "a retry must not pass";
    // Unlike after a wrong size or digest, the file is deleted, so a later offer cannot resume
    // from bytes that may not have reached the disk.
    EXPECT_FALSE(fs::exists(receiver->partPath())) << "its contents cannot be trusted";
    EXPECT_FALSE(fs::exists(folder / "a.bin"));
    // The byte would also pass the offered size, but the ended transfer is reported first.
    EXPECT_EQ(failureOf(receiver->receive(frame(1000, patterned(1)))),
              FileTransferError(filetransfer::Cancelled{}));
}

TEST_F(FileTransferReceiverTest, AbortDeletesThePartFileAndEndsTheTransfer) {
    auto receiver = open(offerOf("a.bin", 100));
    blockingWait(receiver->receive(frame(0, patterned(50))));
    blockingWait(receiver->abort());
    // A second abort does nothing and raises no error.
    blockingWait(receiver->abort());
    EXPECT_FALSE(fs::exists(receiver->partPath()));
    // Offset 50 is the next one expected, so only the ended transfer can be the reason for the
    // refusal.
    EXPECT_EQ(failureOf(receiver->receive(frame(50, patterned(10)))),
              FileTransferError(filetransfer::Cancelled{}));
    EXPECT_EQ(failureOf(receiver->finish(sha256Hex({}))),
              FileTransferError(filetransfer::Cancelled{}));
}

TEST_F(FileTransferReceiverTest, AReleasedPartFileStaysForTheNextOfferOfTheFile) {
    const Bytes content = patterned(40'000);
    auto first = open(offerOf("a.bin", content.size()));
    send(*first, content, 0, 16384);
    // Ends this receiver like abort does, but leaves the part file in place.
    blockingWait(first->release());
    // The old receiver neither writes nor deletes anything any more.
    EXPECT_EQ(failureOf(first->receive(frame(16384, patterned(10)))),
              FileTransferError(filetransfer::Cancelled{}));
    EXPECT_EQ(failureOf(first->finish(sha256Hex(content))),
              FileTransferError(filetransfer::Cancelled{}));
    auto second = open(offerOf("a.bin", content.size()));
    // Called after the second receiver has opened the same part file: a released receiver must not
    // delete it from under its successor.
    blockingWait(first->abort());
    EXPECT_EQ(second->acceptMessage().offset, 16384u);
    send(*second, content, 16384, content.size());
    // The digest covers the whole content, so the 16384 bytes written by the first receiver have
    // to be counted in by the second.
    EXPECT_EQ(readAll(blockingWait(second->finish(sha256Hex(content))).finalPath), content);
}

TEST_F(FileTransferReceiverTest, ResumesOnlyTheSameOffer) {
    const Bytes content = patterned(100'000);
    {
        auto first = open(offerOf("movie.mp4", content.size()));
        // Three full frames, 3 * 16384 = 49152 bytes, form the prefix that the resumes below look
        // for.
        send(*first, content, 0, 49152);
    }  // dropped without abort: the part file stays

    // All three offers use the id tx-1 and so meet the same part file. One property differs in
    // each, and that alone must stop the resume.
    const struct {
        const char* what;
        FileOfferMessage offer;
        std::uint64_t resumeAt;
    } cases[] = {
        {"other mtime", offerOf("movie.mp4", content.size(), "tx-1", 1), 0},
        {"other size", offerOf("movie.mp4", content.size() + 1), 0},
        {"other name", offerOf("film.mp4", content.size()), 0},
    };
    for (const auto& c : cases) {
        // Each refused resume starts the part file over; put the prefix back for the next one.
        auto again = open(offerOf("movie.mp4", content.size()));
        ASSERT_EQ(again->currentReceivedBytes(), 49152u) << c.what;
        // Dropped before the next open, so that only one receiver at a time has the part file.
        again.reset();
        auto other = open(c.offer);
        EXPECT_EQ(other->acceptMessage().offset, c.resumeAt) << c.what;
        // The file is cut to the resume offset, so no bytes of the earlier offer stay behind the
        // new ones.
        EXPECT_EQ(fs::file_size(other->partPath()), c.resumeAt) << c.what;
        other.reset();
        // The part file now belongs to the other offer, so the original one starts at 0 again. If
        // it did not, the first frame of send would be refused for its offset.
        auto restart = open(offerOf("movie.mp4", content.size()));
        send(*restart, content, 0, 49152);
    }

    auto resumed = open(offerOf("movie.mp4", content.size()));
    EXPECT_EQ(resumed->acceptMessage(), (FileAcceptMessage{"tx-1", 49152, "movie.mp4"}));
    send(*resumed, content, 49152, content.size());
    EXPECT_EQ(readAll(blockingWait(resumed->finish(sha256Hex(content))).finalPath), content);
}

TEST_F(FileTransferReceiverTest, APartFileWithoutARecordStartsOver) {
    // The name fits the transfer, but nothing records which offer these 5000 bytes came from, so
    // they are dropped instead of resumed.
    writeAll(folder / ".tx-1.kxpart", patterned(5000));
    auto receiver = open(offerOf("a.bin", 10'000));
    EXPECT_EQ(receiver->currentReceivedBytes(), 0u);
    EXPECT_EQ(fs::file_size(receiver->partPath()), 0u);
}

TEST_F(FileTransferReceiverTest, ASymlinkAtThePartFileNameIsRefused) {
    TempFolder elsewhere;
    const Bytes precious = patterned(100);
    writeAll(elsewhere / "precious", precious);
    // The link sits exactly where the part file will be opened. Following it would empty or
    // overwrite a file outside the destination folder.
    fs::create_symlink(elsewhere / "precious", folder / ".tx-1.kxpart");
    const auto error = failureOf(FileTransferReceiver::open(offerOf("a.bin", 100), folder.path(),
                                                            FileConflictPolicy::autoRename));
    ASSERT_TRUE(error);
    // ELOOP is what open reports for a symlink when told not to follow one.
    EXPECT_EQ(*error, FileTransferError(filetransfer::SystemError{"openPartFile", ELOOP}));
    EXPECT_EQ(readAll(elsewhere / "precious"), precious);
    EXPECT_TRUE(fs::is_symlink(folder / ".tx-1.kxpart"));

    fs::remove(folder / ".tx-1.kxpart");
    // A directory in that place must fail as well. Which error it gives is left open.
    fs::create_directory(folder / ".tx-1.kxpart");
    EXPECT_TRUE(failureOf(FileTransferReceiver::open(offerOf("a.bin", 100), folder.path(),
                                                     FileConflictPolicy::autoRename)));
}

TEST_F(FileTransferReceiverTest, ConflictPolicies) {
    const Bytes content = patterned(10);
    // Differs from content in length too, 7 bytes against 10, so a mix-up cannot go unnoticed.
    const Bytes old = patterned(7, 99);
    // In taken, a trailing / makes a directory and a trailing @ a symlink to a missing target;
    // other names become files with the old bytes. The number goes before the extension, or at the
    // end where there is none, and the first free one is used: with (1) taken the result is (2).
    // Overwrite replaces regular files only, so the directory and the symlink cases must fail. The
    // dangling link would look like a free name to a check that follows links.
    const struct {
        std::vector<std::string> taken;
        std::string offered;
        FileConflictPolicy policy;
        std::string result;  // "" when finish must fail
    } cases[] = {
        {{}, "report.pdf", FileConflictPolicy::fail, "report.pdf"},
        {{"report.pdf"}, "report.pdf", FileConflictPolicy::autoRename, "report (1).pdf"},
        {{"report.pdf", "report (1).pdf"},
         "report.pdf",
         FileConflictPolicy::autoRename,
         "report (2).pdf"},
        {{"README"}, "README", FileConflictPolicy::autoRename, "README (1)"},
        {{"report.pdf"}, "report.pdf", FileConflictPolicy::fail, ""},
        {{"report.pdf"}, "report.pdf", FileConflictPolicy::overwrite, "report.pdf"},
        {{"dir/"}, "dir", FileConflictPolicy::overwrite, ""},
        {{"link@"}, "link", FileConflictPolicy::overwrite, ""},
    };
    for (const auto& c : cases) {
        TempFolder dest;
        for (const std::string& name : c.taken) {
            if (name.ends_with("/"))
                fs::create_directory(dest / name.substr(0, name.size() - 1));
            else if (name.ends_with("@"))
                fs::create_symlink(dest / "nowhere", dest / name.substr(0, name.size() - 1));
            else
                writeAll(dest / name, old);
        }
        FileTransferReceiverOptions options;
        options.freeSpaceMargin = 0;
        auto receiver = blockingWait(FileTransferReceiver::open(offerOf(c.offered, content.size()),
                                                                dest.path(), c.policy, options));
        blockingWait(receiver->receive(frame(0, content)));
        // The conflict shows only at finish: open and receive have succeeded by now. The part file
        // stays, so the received bytes are not lost.
        if (c.result.empty()) {
            const auto error = failureOf(receiver->finish(sha256Hex(content)));
            EXPECT_EQ(error,
                      FileTransferError(filetransfer::IoError{"Destination file already exists"}))
                << c.offered;
            EXPECT_TRUE(fs::exists(receiver->partPath())) << c.offered;
            continue;
        }
        EXPECT_EQ(blockingWait(receiver->finish(sha256Hex(content))).finalPath, dest / c.result);
        EXPECT_EQ(readAll(dest / c.result), content) << c.result;
        // Files that were there before and were not the target must still hold their old bytes.
        // The cases with a directory or a link never get here, as they fail above.
        for (const std::string& name : c.taken)
            if (name != c.result) EXPECT_EQ(readAll(dest / name), old) << name;
    }
}

TEST_F(FileTransferReceiverTest, ConcurrentFinishesOfOneNameKeepEveryFile) {
    constexpr int count = 8;
    std::vector<std::shared_ptr<FileTransferReceiver>> receivers;
    std::vector<Bytes> contents;
    for (int i = 0; i < count; ++i) {
        // Size and pattern both depend on i, so a file that received another transfer's bytes
        // would differ.
        contents.push_back(patterned(20'000 + i, i * 1000));
        receivers.push_back(
            open(offerOf("same.txt", contents.back().size(), "tx-" + std::to_string(i))));
        // All transfers are filled before the first finish starts, so the finishes can compete for
        // the same name.
        send(*receivers.back(), contents.back(), 0, contents.back().size());
    }
    std::vector<std::future<FileTransferOutcome>> outcomes;
    // The async policy forces a thread for each finish. The default policy may put the work off
    // until get() and so run the finishes one after another.
    for (int i = 0; i < count; ++i)
        outcomes.push_back(std::async(std::launch::async, [&, i] {
            return blockingWait(receivers[i]->finish(sha256Hex(contents[i])));
        }));
    std::set<fs::path> placed;
    for (int i = 0; i < count; ++i) {
        const fs::path path = outcomes[i].get().finalPath;
        EXPECT_EQ(readAll(path), contents[i]);
        placed.insert(path);
    }
    // Two transfers given the same path would make this set smaller than 8.
    EXPECT_EQ(placed.size(), static_cast<std::size_t>(count));
    // Eight entries in all also means that no part file is left.
    EXPECT_EQ(names().size(), static_cast<std::size_t>(count));
}

// A full disk: a 1 MiB tmpfs when running as root, else a file-size limit.
class DiskFull : public FileTransferReceiverTest {
  protected:
    void SetUp() override {
        mountPoint = folder / "small";
        fs::create_directory(mountPoint);
        // Even root may be refused the mount, for instance in a container, so the result decides
        // which way is used.
        mounted =
            ::geteuid() == 0 && ::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=1m") == 0;
        // Beyond the limit a write raises SIGXFSZ, which ends the process by default. With the
        // signal ignored the write fails with EFBIG instead.
        if (!mounted) {
            ::signal(SIGXFSZ, SIG_IGN);
            ::getrlimit(RLIMIT_FSIZE, &saved);
            rlimit small = saved;
            // Only the soft limit is lowered, so TearDown can raise it again without privileges.
            small.rlim_cur = 300 * 1024;
            ::setrlimit(RLIMIT_FSIZE, &small);
        }
    }
    // The limit holds for the whole process and must be lifted for the tests that follow.
    // MNT_DETACH lets the unmount succeed even while a file there is still open.
    void TearDown() override {
        if (mounted)
            ::umount2(mountPoint.c_str(), MNT_DETACH);
        else
            ::setrlimit(RLIMIT_FSIZE, &saved);
    }
    fs::path mountPoint;
    bool mounted = false;
    // Filled in only when the mount was not made, and read back only in that case.
    rlimit saved{};
};

TEST_F(DiskFull, AFailedWriteLeavesACorrectPrefixAndAClearError) {
    const Bytes content = patterned(900 * 1024);
    FileTransferReceiverOptions options;
    options.freeSpaceMargin = 0;
    auto receiver = blockingWait(FileTransferReceiver::open(
        offerOf("big.bin", content.size()), mountPoint, FileConflictPolicy::autoRename, options));
    // Written after open, since the offer would otherwise be refused for lack of space. 600 of
    // 1024 KiB are then taken, which leaves too little for the 900 KiB file.
    if (mounted) writeAll(mountPoint / "filler", patterned(600 * 1024));

    std::optional<FileTransferError> error;
    for (std::size_t at = 0; at < content.size() && !error; at += 16384) {
        const std::size_t n = std::min<std::size_t>(16384, content.size() - at);
        error = failureOf(
            receiver->receive(frame(at, Bytes(content.begin() + at, content.begin() + at + n))));
    }
    ASSERT_TRUE(error) << "the disk never filled";
    EXPECT_EQ(*error,
              FileTransferError(filetransfer::SystemError{"write", mounted ? ENOSPC : EFBIG}));
    const std::uint64_t kept = receiver->currentReceivedBytes();
    EXPECT_GT(kept, 0u);
    // Only whole frames count. Under the 300 KiB limit 18 frames fit, 294912 bytes; the 19th could
    // be written only in part, so the count stays there.
    EXPECT_EQ(kept % 16384, 0u);
    // The file must end where the count does: bytes of a frame that was written only in part have
    // to be cut off again.
    const Bytes onDisk = readAll(receiver->partPath());
    EXPECT_EQ(onDisk, Bytes(content.begin(), content.begin() + kept));
    // A failed write does not end the transfer as a failed flush does. finish still compares the
    // sizes and reports how much arrived.
    EXPECT_EQ(failureOf(receiver->finish(sha256Hex(content))),
              FileTransferError(filetransfer::SizeMismatch{content.size(), kept}));
}

TEST_F(DiskFull, AnOfferLargerThanTheFreeSpaceIsRefused) {
    // A file-size limit does not change the free space the system reports, so this check needs the
    // real small file system.
    if (!mounted) GTEST_SKIP() << "needs a small file system (root)";
    // 2 MiB cannot fit on a 1 MiB file system, whatever the default margin is.
    const auto error = failureOf(FileTransferReceiver::open(
        offerOf("big.bin", 2 * 1024 * 1024), mountPoint, FileConflictPolicy::autoRename));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->caseName(), "insufficientSpace");
    EXPECT_TRUE(fs::is_empty(mountPoint));
}

}  // namespace
}  // namespace kx
