#include "transfer/FileTransferSender.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/ManualExecutor.hpp"
#include "runtime/ManualTimers.hpp"
#include "testsupport/ThrownError.hpp"
#include "transfer/tests/TransferTestSupport.hpp"

namespace kx {
namespace {

using namespace kx::testing;

struct SendRun {
    std::optional<std::string> digest;
    std::optional<FileTransferError> error;
    std::exception_ptr otherError;
    bool done = false;
    std::int64_t doneAtMs = 0;
    std::vector<FileDataFrame> frames;
    std::vector<std::uint64_t> progress;
    // Called with the frame count after each frame has been taken.
    std::function<void(std::size_t)> afterFrame;
};

Task<void> collect(SendRun* run, std::vector<std::uint8_t> bytes) {
    run->frames.push_back(FileDataFrame::decode(bytes));
    if (run->afterFrame) run->afterFrame(run->frames.size());
    co_return;
}

struct SinkFailure : std::runtime_error {
    SinkFailure() : std::runtime_error("channel closed") {}
};
Task<void> failingSink(std::vector<std::uint8_t>) {
    throw SinkFailure();
    co_return;
}

Task<void> drive(std::shared_ptr<FileTransferSender> sender, std::uint64_t start,
                 FileTransferSender::BufferedAmount buffered, FileTransferSender::ChunkSink sink,
                 SendRun* run, Timers* timers) {
    try {
        run->digest = co_await sender->send(
            start, std::move(buffered), std::move(sink),
            [run](const FileTransferProgress& p) { run->progress.push_back(p.bytesTransferred); });
    } catch (const FileTransferError& e) {
        run->error = e;
    } catch (...) {
        run->otherError = std::current_exception();
    }
    run->done = true;
    run->doneAtMs = timers->nowMs();
}

class FileTransferSenderTest : public ::testing::Test {
  protected:
    std::shared_ptr<FileTransferSender> senderFor(
        const Bytes& content, std::optional<std::uint64_t> rate = std::nullopt) {
        writeAll(folder / "file.bin", content);
        return FileTransferSender::make("tx-1", folder / "file.bin", FileDirection::toHost, rate,
                                        timers, executor);
    }
    void run(
        std::shared_ptr<FileTransferSender> sender, SendRun& result, std::uint64_t start = 0,
        FileTransferSender::BufferedAmount buffered = [] { return std::int64_t{0}; },
        std::optional<FileTransferSender::ChunkSink> sink = std::nullopt) {
        FileTransferSender::ChunkSink take = [r = &result](std::vector<std::uint8_t> b) {
            return collect(r, std::move(b));
        };
        spawn(*executor, drive(std::move(sender), start, std::move(buffered), sink ? *sink : take,
                               &result, &timers));
        for (int i = 0; i < 10'000 && !result.done; ++i) {
            executor->runReady();
            if (!result.done) timers.advanceBy(1);
        }
        ASSERT_TRUE(result.done);
        if (result.otherError) std::rethrow_exception(result.otherError);
    }
    static Bytes joined(const SendRun& run) {
        Bytes all;
        for (const auto& f : run.frames) all.insert(all.end(), f.data.begin(), f.data.end());
        return all;
    }

    TempFolder folder;
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    ManualTimers timers{*executor};
};

TEST_F(FileTransferSenderTest, SendsChunksFromTheAcceptedOffsetAndDigestsTheWholeFile) {
    const Bytes content = patterned(100'000);
    auto sender = senderFor(content);
    EXPECT_EQ(sender->makeOffer("a"),
              (FileOfferMessage{"tx-1", "file.bin", 100'000, sender->mtimeMs(),
                                FileDirection::toHost, "a"}));
    struct stat st {};
    ::stat((folder / "file.bin").c_str(), &st);
    EXPECT_EQ(sender->mtimeMs(), st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1'000'000);

    const struct {
        std::uint64_t start;
        std::size_t frames;
        std::uint64_t firstProgress;
    } cases[] = {{0, 7, 16384}, {32768, 5, 49152}, {100'000, 0, 0}, {100'001, 0, 0}};
    for (const auto& c : cases) {
        SendRun result;
        run(sender, result, c.start);
        ASSERT_FALSE(result.error) << result.error->what();
        EXPECT_EQ(result.digest, sha256Hex(content)) << c.start;
        ASSERT_EQ(result.frames.size(), c.frames);
        if (c.frames == 0) continue;
        EXPECT_EQ(result.frames.front().offset, c.start);
        EXPECT_EQ(result.progress.front(), c.firstProgress);
        EXPECT_EQ(result.progress.back(), 100'000u);
        EXPECT_EQ(joined(result), Bytes(content.begin() + c.start, content.end()));
    }

    SendRun empty;
    run(senderFor({}), empty);
    EXPECT_EQ(empty.digest, sha256Hex({}));
    EXPECT_TRUE(empty.frames.empty());
}

// A name the offer cannot carry is refused when the sender is made, before anything is offered.
TEST_F(FileTransferSenderTest, AFileWhoseNameIsNotUTF8IsRefusedAtOnce) {
    const std::string latin1 = "caf\xe9.txt";
    writeAll(folder / latin1, patterned(10));
    const auto error = thrownError<FileTransferError>([&] {
        (void)FileTransferSender::make("tx-1", folder / latin1, FileDirection::toHost, std::nullopt,
                                       timers, executor);
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, FileTransferError(filetransfer::InvalidFileName{"notUTF8"}));
}

TEST_F(FileTransferSenderTest, AFileThatGrowsWhileSentIsSentAndDigestedAsOffered) {
    const Bytes content = patterned(50'000);
    auto sender = senderFor(content);
    SendRun result;
    result.afterFrame = [this](std::size_t n) {
        if (n == 1) {
            const int fd = ::open((folder / "file.bin").c_str(), O_WRONLY | O_APPEND);
            ASSERT_EQ(::write(fd, "more bytes", 10), 10);
            ::close(fd);
        }
    };
    run(sender, result);
    EXPECT_EQ(result.digest, sha256Hex(content));
    EXPECT_EQ(joined(result), content);
}

TEST_F(FileTransferSenderTest, AChangedOrTruncatedFileFailsInsteadOfCountingAsSent) {
    const Bytes content = patterned(50'000);
    const auto changedMessage =
        FileTransferError(filetransfer::IoError{"File changed since it was offered"});
    const auto endedMessage =
        FileTransferError(filetransfer::IoError{"File ended before its offered size"});

    auto touched = senderFor(content);
    const timespec times[2] = {{0, UTIME_OMIT}, {1'000'000, 0}};
    ::utimensat(AT_FDCWD, (folder / "file.bin").c_str(), times, 0);
    SendRun changed;
    run(touched, changed);
    EXPECT_EQ(changed.error, changedMessage);
    EXPECT_TRUE(changed.frames.empty());

    auto shrunk = senderFor(content);
    struct stat st {};
    ::stat((folder / "file.bin").c_str(), &st);
    ::truncate((folder / "file.bin").c_str(), 1000);
    const timespec keep[2] = {{0, UTIME_OMIT}, st.st_mtim};
    ::utimensat(AT_FDCWD, (folder / "file.bin").c_str(), keep, 0);
    SendRun shorter;
    run(shrunk, shorter);
    EXPECT_EQ(shorter.error, changedMessage);

    auto cut = senderFor(content);
    SendRun midway;
    midway.afterFrame = [this](std::size_t n) {
        if (n == 1) ::truncate((folder / "file.bin").c_str(), 20'000);
    };
    run(cut, midway);
    EXPECT_EQ(midway.error, endedMessage);
    EXPECT_EQ(midway.frames.size(), 1u);
    EXPECT_FALSE(midway.digest);
}

TEST_F(FileTransferSenderTest, RateLimitWindows) {
    const Bytes content = patterned(16 * 16384);
    const struct {
        std::optional<std::uint64_t> rate;
        std::optional<std::uint64_t> changeAfter4;  // 0: cleared
        std::int64_t atLeastMs;
        std::int64_t below;
    } cases[] = {
        {125'000, std::nullopt, 2090, 2200},  // 262144 bytes at 125000 B/s: 2.097 s
        {0, std::nullopt, 0, 1},
        {std::nullopt, std::nullopt, 0, 1},
        {125'000, 0, 390, 400},               // three paced chunks, then unthrottled
        {std::nullopt, 125'000, 1700, 1720},  // the fourth and twelve more in a new window
    };
    for (const auto& c : cases) {
        auto sender = senderFor(content, c.rate);
        SendRun result;
        const std::int64_t started = timers.nowMs();
        if (c.changeAfter4)
            result.afterFrame = [&](std::size_t n) {
                if (n == 4) sender->setRateLimit(*c.changeAfter4 ? c.changeAfter4 : std::nullopt);
            };
        run(sender, result);
        EXPECT_EQ(result.digest, sha256Hex(content));
        const std::int64_t took = result.doneAtMs - started;
        EXPECT_GE(took, c.atLeastMs) << (c.rate ? *c.rate : 0);
        EXPECT_LT(took, c.below) << (c.rate ? *c.rate : 0);
    }
}

TEST_F(FileTransferSenderTest, CancelAndBackPressure) {
    const Bytes content = patterned(5 * 16384);
    auto sender = senderFor(content);
    SendRun cancelled;
    cancelled.afterFrame = [&](std::size_t n) {
        if (n == 2) sender->cancel();
    };
    run(sender, cancelled);
    EXPECT_EQ(cancelled.error, FileTransferError(filetransfer::Cancelled{}));
    EXPECT_EQ(cancelled.frames.size(), 2u);

    // A full channel holds the sender back until it drains; a cancel ends the wait.
    auto held = senderFor(content);
    std::int64_t buffered = 2 * 1024 * 1024;
    int asked = 0;
    SendRun waiting;
    waiting.afterFrame = [&](std::size_t) { buffered = 2 * 1024 * 1024; };
    const std::int64_t started = timers.nowMs();
    run(held, waiting, 0, [&] {
        if (++asked % 5 == 0) buffered = 0;  // drains after 40 ms of waiting
        return buffered;
    });
    EXPECT_EQ(waiting.digest, sha256Hex(content));
    EXPECT_GE(waiting.doneAtMs - started, 5 * 40);

    auto stuck = senderFor(content);
    SendRun never;
    spawn(*executor,
          drive(
              stuck, 0, [] { return std::int64_t{1} << 30; },
              [r = &never](std::vector<std::uint8_t> b) { return collect(r, std::move(b)); },
              &never, &timers));
    executor->runReady();
    timers.advanceBy(55);
    EXPECT_FALSE(never.done);
    stuck->cancel();
    executor->runReady();
    EXPECT_TRUE(never.done);
    EXPECT_EQ(never.error, FileTransferError(filetransfer::Cancelled{}));
    EXPECT_TRUE(never.frames.empty());

    SendRun sinkFailed;
    EXPECT_THROW(
        run(
            senderFor(content), sinkFailed, 0, [] { return std::int64_t{0}; }, failingSink),
        SinkFailure);
}

}  // namespace
}  // namespace kx
