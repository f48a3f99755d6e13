// The host's clipboard sharing over the in-memory clipboard and its file receiving into a
// temporary folder, driven on manual time like the session-event handling that calls them.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "Vantorix_Host/HostClipboard.hpp"
#include "Vantorix_Host/HostFileTransfers.hpp"
#include "Vantorix_Host/tests/HostFakes.hpp"
#include "Vantorix_Host/tests/TestFolder.hpp"
#include "runtime/RuntimeLog.hpp"
#include "transfer/InMemoryClipboard.hpp"
#include "transfer/tests/ClipTextShapes.hpp"
#include "transfer/tests/TransferTestSupport.hpp"

namespace kx {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::patterned;
using testing::sha256Hex;

// The test's executor for work that would run elsewhere (it outlives every such job).
std::shared_ptr<Executor> unowned(ManualExecutor& executor) {
    return std::shared_ptr<Executor>(std::shared_ptr<Executor>(), &executor);
}

class HostClipboardTest : public ::testing::Test, public test::HostStateBase {
  protected:
    HostClipboardTest() { clipboard.setAllowed(true); }

    void handle(ClipChannelMessage message) {
        spawn(executor, clipboard.handleMessage(std::move(message)));
        executor.runReady();
    }
    static ClipChannelMessage get(std::string id) {
        return ClipChannelMessage::get(ClipGetMessage{std::move(id), ClipboardKind::text});
    }
    static ClipChannelMessage data(std::optional<std::string> text,
                                   ClipboardKind kind = ClipboardKind::text) {
        return ClipChannelMessage::data(ClipDataMessage{"clip-1", kind, std::move(text), {}});
    }

    test::FakeController controller{log, "c"};
    InMemoryClipboard desktop;
    std::vector<std::size_t> written;
    HostClipboard clipboard{
        desktop,
        unowned(executor),
        [this]() -> HostSessionControllerPort* { return &controller; },
        {.wroteViewerText = [this](std::size_t n) { written.push_back(n); }, .answeredGet = {}}};
};

TEST_F(HostClipboardTest, AnswersOffersAndGetsAndTakesTheViewersText) {
    // An offer is asked for as text, whatever kinds it lists.
    handle(ClipChannelMessage::offer(ClipOfferMessage{"clip-7", {ClipboardKind::image}, {}}));
    ASSERT_EQ(controller.clipboard.size(), 1u);
    EXPECT_EQ(controller.clipboard[0], get("clip-7"));

    handle(data(std::string("héllo from the viewer")));
    EXPECT_EQ(desktop.readText(), "héllo from the viewer");
    EXPECT_EQ(written, (std::vector<std::size_t>{22}));
    handle(data(std::string()));  // an empty text counts
    EXPECT_EQ(desktop.readText(), "");
    handle(data(std::nullopt));
    handle(data(std::string("picture"), ClipboardKind::image));
    EXPECT_EQ(desktop.readText(), "");

    // A get is answered from the desktop clipboard, with the request's id; an empty clipboard
    // is not answered.
    handle(get("pull-1700000000"));
    EXPECT_EQ(controller.clipboard.size(), 1u);
    desktop.writeText("host text");
    handle(get("pull-1700000001"));
    ASSERT_EQ(controller.clipboard.size(), 2u);
    EXPECT_EQ(controller.clipboard[1],
              ClipChannelMessage::data(ClipDataMessage{"pull-1700000001", ClipboardKind::text,
                                                       std::string("host text"), std::nullopt}));
}

TEST_F(HostClipboardTest, WithoutTheGrantNothingIsReadWrittenOrSent) {
    desktop.writeText("secret");
    clipboard.setAllowed(false);
    handle(ClipChannelMessage::offer(ClipOfferMessage{"clip-1", {ClipboardKind::text}, {}}));
    handle(get("pull-1"));
    handle(data(std::string("overwrite")));
    EXPECT_TRUE(controller.clipboard.empty());
    EXPECT_EQ(desktop.readText(), "secret");
}

TEST_F(HostClipboardTest, AGetReadForAWithdrawnGrantIsNotAnswered) {
    desktop.writeText("secret");
    spawn(executor, clipboard.handleMessage(get("pull-1")));
    executor.runOne();  // the read is on its way
    // The session ends and the next one starts before the read's answer is back.
    clipboard.setAllowed(false);
    clipboard.setAllowed(true);
    executor.runReady();
    EXPECT_TRUE(controller.clipboard.empty());
}

// Judged by the data message as sent, escapes and the viewer's id included.
TEST_F(HostClipboardTest, TextsTooLargeForOneMessageAreNeitherWrittenNorSent) {
    std::vector<std::string> logged;
    struct Restore {
        LogSink previous;
        ~Restore() { setRuntimeLogSink(std::move(previous)); }
    } restore{setRuntimeLogSink([&](std::string_view line) { logged.emplace_back(line); })};
    for (const testing::ClipTextShape& shape : testing::clipTextShapes) {
        SCOPED_TRACE(shape.name);
        const auto answers = [&](std::size_t units) {
            controller.clipboard.clear();
            desktop.writeText(testing::repeated(shape.unit, units));
            handle(get("pull-1700000000"));
            return !controller.clipboard.empty();
        };
        const std::size_t units =
            testing::largestAccepted(answers, ClipboardCoordinator::channelMessageLimit);
        ASSERT_TRUE(answers(units));
        const std::size_t sent = ClipboardCoordinator::encodedBytes(controller.clipboard[0]);
        EXPECT_LE(sent, ClipboardCoordinator::maxMessageBytes);
        EXPECT_GT(sent + shape.encodedUnitBytes, ClipboardCoordinator::maxMessageBytes);

        // The viewer's data message of the same size is written, one unit more is not.
        const std::string largest = testing::repeated(shape.unit, units);
        desktop.writeText("before");
        handle(ClipChannelMessage::data(
            ClipDataMessage{"pull-1700000000", ClipboardKind::text, largest + shape.unit, {}}));
        EXPECT_EQ(desktop.readText(), "before");
        handle(ClipChannelMessage::data(
            ClipDataMessage{"pull-1700000000", ClipboardKind::text, largest, {}}));
        EXPECT_EQ(desktop.readText(), largest);
    }
    ASSERT_FALSE(logged.empty());
    EXPECT_NE(logged.back().find(" as sent) is too large to send"), std::string::npos);
}

class HostFileTransfersTest : public ::testing::Test, public test::HostStateBase {
  protected:
    void make(HostFileTransfersOptions options = {}) {
        if (!options.receiverExecutor) options.receiverExecutor = unowned(executor);
        options.freeSpaceMargin = 0;
        transfers = std::make_shared<HostFileTransfers>(
            timers, folder.path() / "VantorixTestTransfer",
            [this]() -> HostSessionControllerPort* { return &controller; }, options,
            [this](const HostFileTransferReport& r) { reports.push_back(r); });
    }
    HostFileTransfersTest() { make(); }
    ~HostFileTransfersTest() override {
        spawn(executor, transfers->endAll());
        settle();
    }
    // Receivers on `disk` wait there until it runs: the session's work can come in between.
    void useDisk() { make({.receiverExecutor = unowned(disk)}); }
    void settle() {
        while (executor.runReady() + disk.runReady() > 0) {
        }
    }

    void control(ControlChannelMessage message) {
        spawn(executor, transfers->handleControl(std::move(message)));
        executor.runReady();
    }
    void offer(const std::string& name, std::uint64_t size, std::string tid = "tx-0123456789ab") {
        control(ControlChannelMessage::fileOffer(FileOfferMessage{
            std::move(tid), name, size, 1'700'000'000'000, FileDirection::toHost, std::nullopt}));
    }
    // Routes bytes [from, to) of content in 16384-byte chunks.
    void chunks(const Bytes& content, std::size_t from, std::size_t to,
                const std::string& tid = "tx-0123456789ab", bool run = true) {
        for (std::size_t at = from; at < to; at += 16384) {
            const std::size_t n = std::min<std::size_t>(16384, to - at);
            transfers->routeChunk(
                tid, testing::frame(at, Bytes(content.begin() + at, content.begin() + at + n)));
        }
        if (run) executor.runReady();
    }
    void end(const std::string& sha256, const std::string& tid = "tx-0123456789ab") {
        control(ControlChannelMessage::fileEnd(FileEndMessage{tid, sha256}));
    }
    // The control messages sent, in order.
    std::vector<ControlChannelMessage> sent() const { return controller.fileControl; }
    ControlChannelMessage lastSent() const { return controller.fileControl.back(); }
    std::set<std::string> names() const {
        std::set<std::string> out;
        for (const auto& entry : fs::directory_iterator(destination()))
            out.insert(entry.path().filename());
        return out;
    }
    fs::path destination() const { return folder.path() / "VantorixTestTransfer"; }
    static ControlChannelMessage accept(std::uint64_t offset, std::string target,
                                        std::string tid = "tx-0123456789ab") {
        return ControlChannelMessage::fileAccept(
            FileAcceptMessage{std::move(tid), offset, std::move(target)});
    }
    static ControlChannelMessage result(bool ok, std::string sha256,
                                        std::string tid = "tx-0123456789ab") {
        return ControlChannelMessage::fileResult(
            FileResultMessage{std::move(tid), ok, std::move(sha256)});
    }

    TestFolder folder;
    test::FakeController controller{log, "c"};
    std::vector<HostFileTransferReport> reports;
    ManualExecutor disk;
    std::shared_ptr<HostFileTransfers> transfers;
};

TEST_F(HostFileTransfersTest, ReceivesAFileIntoTheFolderAndAnswersWithItsDigest) {
    const Bytes content = patterned(100'000);
    offer("../../outside/report.pdf", content.size());
    ASSERT_EQ(sent(), (std::vector{accept(0, "report.pdf")}));
    EXPECT_EQ(names(), (std::set<std::string>{".tx-0123456789ab.kxpart"}));
    chunks(content, 0, content.size());
    end(sha256Hex(content));

    EXPECT_EQ(lastSent(), result(true, sha256Hex(content)));
    EXPECT_EQ(log->back(), "c closeFileChannel tx-0123456789ab");  // after the result
    EXPECT_EQ(names(), (std::set<std::string>{"report.pdf"}));
    EXPECT_EQ(testing::readAll(destination() / "report.pdf"), content);
    EXPECT_FALSE(fs::exists(folder.path() / "outside"));
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].step, HostFileTransferReport::Step::stored);
    EXPECT_EQ(reports[1].storedPath, destination() / "report.pdf");
    EXPECT_EQ(transfers->activeTransfers(), 0u);

    // The same name again lands beside it; the first file stays as it was.
    offer("report.pdf", 3, "tx-second");
    EXPECT_EQ(lastSent(), accept(0, "report.pdf", "tx-second"));
    chunks(Bytes{1, 2, 3}, 0, 3, "tx-second");
    end(sha256Hex(Bytes{1, 2, 3}), "tx-second");
    EXPECT_EQ(lastSent(), result(true, sha256Hex(Bytes{1, 2, 3}), "tx-second"));
    EXPECT_EQ(testing::readAll(destination() / "report.pdf"), content);
    EXPECT_EQ(testing::readAll(destination() / "report (1).pdf"), (Bytes{1, 2, 3}));

    // An empty file needs no chunk.
    offer("empty.txt", 0, "tx-empty");
    end(sha256Hex({}), "tx-empty");
    EXPECT_EQ(lastSent(), result(true, sha256Hex({}), "tx-empty"));
    EXPECT_TRUE(fs::exists(destination() / "empty.txt"));
}

TEST_F(HostFileTransfersTest, TheEndWaitsUpToThreeSecondsForChunksInFlight) {
    const Bytes content = patterned(50'000);
    offer("a.bin", content.size());
    chunks(content, 0, 32768);
    end(sha256Hex(content));  // overtakes the last chunk
    EXPECT_EQ(sent().size(), 1u);
    timers.advanceBy(1000);
    chunks(content, 32768, content.size());
    timers.advanceBy(HostFileTransfers::endWaitPauseMs);
    EXPECT_EQ(lastSent(), result(true, sha256Hex(content)));

    // Bytes still missing after the wait: not ok, and nothing is left behind.
    offer("b.bin", content.size(), "tx-late");
    chunks(content, 0, 16384, "tx-late");
    end(sha256Hex(content), "tx-late");
    timers.advanceBy(HostFileTransfers::endWaitPauses * HostFileTransfers::endWaitPauseMs - 10);
    EXPECT_EQ(lastSent(), accept(0, "b.bin", "tx-late"));
    timers.advanceBy(20);
    EXPECT_EQ(lastSent(), result(false, "", "tx-late"));
    EXPECT_EQ(log->back(), "c closeFileChannel tx-late");
    EXPECT_EQ(names(), (std::set<std::string>{"a.bin"}));
    EXPECT_EQ(reports.back().step, HostFileTransferReport::Step::failed);
    EXPECT_EQ(reports.back().reason, "sizeMismatch");
}

TEST_F(HostFileTransfersTest, FailedTransfersAnswerNotOkAndLeaveNothing) {
    const Bytes content = patterned(40'000);
    const struct {
        const char* what;
        std::function<void()> damage;  // between the offer and the end
        std::string sha256;
    } cases[] = {
        {"wrong digest", [&] { chunks(content, 0, content.size()); }, sha256Hex(patterned(1))},
        {"chunk out of order",
         [&] {
             chunks(content, 16384, content.size());
             chunks(content, 0, 16384);
         },
         sha256Hex(content)},
        {"undecodable chunk",
         [&] {
             transfers->routeChunk("tx-0123456789ab", Bytes{1, 2});
         },
         sha256Hex(content)},
    };
    for (const auto& c : cases) {
        offer("a.bin", content.size());
        c.damage();
        end(c.sha256);
        timers.advanceBy(3000);
        EXPECT_EQ(lastSent(), result(false, "")) << c.what;
        EXPECT_TRUE(names().empty()) << c.what;
    }
}

TEST_F(HostFileTransfersTest, UnsafeOrExcessOffersAreRejected) {
    const struct {
        const char* what;
        std::string tid;
        std::string name;
    } cases[] = {
        {"dot-dot name", "tx-1", ".."},
        {"part file name", "tx-2", ".tx-1.kxpart"},
        {"name with NUL", "tx-3", std::string("a\0b", 3)},
        {"id with a separator", "../tx", "a.bin"},
        {"empty id", "", "a.bin"},
    };
    for (const auto& c : cases) {
        offer(c.name, 10, c.tid);
        EXPECT_EQ(lastSent(),
                  ControlChannelMessage::fileReject(FileRejectMessage{c.tid, "unable_to_accept"}))
            << c.what;
        EXPECT_EQ(reports.back().step, HostFileTransferReport::Step::rejected) << c.what;
    }
    EXPECT_EQ(transfers->activeTransfers(), 0u);

    // Without a folder to receive into (no home folder) an offer is refused too.
    transfers = std::make_shared<HostFileTransfers>(
        timers, fs::path(), [this]() -> HostSessionControllerPort* { return &controller; },
        HostFileTransfersOptions{.receiverExecutor = unowned(executor)},
        [this](const HostFileTransferReport& r) { reports.push_back(r); });
    offer("a.bin", 10, "tx-nowhere");
    EXPECT_EQ(lastSent(), ControlChannelMessage::fileReject(
                              FileRejectMessage{"tx-nowhere", "unable_to_accept"}));
    EXPECT_EQ(reports.back().reason, "noFolder");

    make({.maxActiveTransfers = 2});
    offer("a.bin", 10, "tx-a");
    offer("b.bin", 10, "tx-b");
    offer("c.bin", 10, "tx-c");
    EXPECT_EQ(lastSent(),
              ControlChannelMessage::fileReject(FileRejectMessage{"tx-c", "unable_to_accept"}));
    EXPECT_EQ(reports.back().reason, "tooManyTransfers");
    EXPECT_EQ(transfers->activeTransfers(), 2u);
}

TEST_F(HostFileTransfersTest, CancelAndSessionEndDeleteThePartFiles) {
    const Bytes content = patterned(40'000);
    offer("a.bin", content.size(), "tx-a");
    offer("b.bin", content.size(), "tx-b");
    chunks(content, 0, 16384, "tx-a");
    const std::size_t sentBefore = sent().size();
    control(ControlChannelMessage::fileCancel(FileCancelMessage{"tx-a"}));
    control(ControlChannelMessage::fileCancel(FileCancelMessage{"tx-unknown"}));
    EXPECT_EQ(sent().size(), sentBefore);  // a cancel is not answered
    EXPECT_EQ(names(), (std::set<std::string>{".tx-b.kxpart"}));
    chunks(content, 16384, 32768, "tx-a");  // late chunks of a cancelled transfer go nowhere

    spawn(executor, transfers->endAll());
    executor.runReady();
    EXPECT_TRUE(names().empty());
    EXPECT_EQ(reports.back().reason, "sessionEnded");
    end(sha256Hex(content), "tx-b");  // an end after the session's end is not answered
    EXPECT_EQ(sent().size(), sentBefore);
}

TEST_F(HostFileTransfersTest, ASecondOfferOfARunningTransferResumesItsPartFile) {
    const Bytes content = patterned(60'000);
    offer("movie.mp4", content.size());
    chunks(content, 0, 32768);
    offer("movie.mp4", content.size());
    EXPECT_EQ(lastSent(), accept(32768, "movie.mp4"));
    chunks(content, 32768, content.size());
    end(sha256Hex(content));
    EXPECT_EQ(lastSent(), result(true, sha256Hex(content)));
    EXPECT_EQ(testing::readAll(destination() / "movie.mp4"), content);
}

TEST_F(HostFileTransfersTest, ASecondOfferWhoseNameCannotBeStoredLeavesTheRunningTransfer) {
    const Bytes content = patterned(40'000);
    offer("a.bin", content.size());
    chunks(content, 0, 16384);
    offer("..", content.size());
    EXPECT_EQ(lastSent(), ControlChannelMessage::fileReject(
                              FileRejectMessage{"tx-0123456789ab", "unable_to_accept"}));
    chunks(content, 16384, content.size());
    end(sha256Hex(content));
    EXPECT_EQ(lastSent(), result(true, sha256Hex(content)));
    EXPECT_EQ(testing::readAll(destination() / "a.bin"), content);
}

TEST_F(HostFileTransfersTest, AnEndStillBeingCheckedWhenTheSessionEndsIsNotAnswered) {
    useDisk();
    const Bytes content{1, 2, 3};
    offer("a.bin", content.size());
    settle();
    chunks(content, 0, content.size());
    settle();
    end(sha256Hex(content));  // the finish waits for the disk
    spawn(executor, transfers->endAll());
    settle();

    EXPECT_EQ(sent(), (std::vector{accept(0, "a.bin")}));
    EXPECT_EQ(log->back(), "c fileControl");  // the channel is not closed either
    EXPECT_EQ(reports.back().step, HostFileTransferReport::Step::stored);
    EXPECT_EQ(testing::readAll(destination() / "a.bin"), content);
}

TEST_F(HostFileTransfersTest, AnOfferForAnIdStillBeingOpenedOrCheckedIsRejected) {
    useDisk();
    const Bytes content = patterned(20'000);
    const auto reject =
        ControlChannelMessage::fileReject(FileRejectMessage{"tx-0123456789ab", "unable_to_accept"});
    offer("a.bin", content.size());
    offer("a.bin", content.size());  // while the first receiver is being opened
    ASSERT_EQ(sent(), (std::vector{reject}));
    EXPECT_EQ(reports.back().reason, "transferBusy");
    settle();
    EXPECT_EQ(lastSent(), accept(0, "a.bin"));

    chunks(content, 0, content.size());
    settle();
    end(sha256Hex(content));  // the finish waits for the disk
    offer("b.bin", 10);
    EXPECT_EQ(lastSent(), reject);
    settle();
    EXPECT_EQ(lastSent(), result(true, sha256Hex(content)));
    EXPECT_EQ(testing::readAll(destination() / "a.bin"), content);
    EXPECT_EQ(names(), (std::set<std::string>{"a.bin"}));
}

TEST_F(HostFileTransfersTest, ReceiversOnTheirOwnThreadsTakeTwoFilesAtOnce) {
    transfers = std::make_shared<HostFileTransfers>(
        timers, destination(), [this]() -> HostSessionControllerPort* { return &controller; },
        HostFileTransfersOptions{.freeSpaceMargin = 0});
    const Bytes first = patterned(200'000), second = patterned(150'000, 7);
    offer("first.bin", first.size(), "tx-a");
    offer("second.bin", second.size(), "tx-b");
    // Opening runs on the receivers' threads; the accepts come back to this executor.
    for (int i = 0; i < 5000 && sent().size() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        executor.runReady();
    }
    ASSERT_EQ(sent().size(), 2u);
    for (std::size_t at = 0; at < first.size(); at += 16384) {
        chunks(first, at, std::min(at + 16384, first.size()), "tx-a", false);
        if (at < second.size())
            chunks(second, at, std::min(at + 16384, second.size()), "tx-b", false);
    }
    for (int i = 0; i < 10000 && (transfers->receivedBytes("tx-a") != first.size() ||
                                  transfers->receivedBytes("tx-b") != second.size());
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    end(sha256Hex(first), "tx-a");
    end(sha256Hex(second), "tx-b");
    // The finishes run on the receivers' threads too.
    for (int i = 0; i < 5000 && sent().size() < 4; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        executor.runReady();
    }
    ASSERT_EQ(sent().size(), 4u);
    // The two finishes run at once: either result may come first.
    const std::vector<ControlChannelMessage> results{sent()[2], sent()[3]};
    EXPECT_TRUE(results == (std::vector{result(true, sha256Hex(first), "tx-a"),
                                        result(true, sha256Hex(second), "tx-b")}) ||
                results == (std::vector{result(true, sha256Hex(second), "tx-b"),
                                        result(true, sha256Hex(first), "tx-a")}));
    EXPECT_EQ(testing::readAll(destination() / "first.bin"), first);
    EXPECT_EQ(testing::readAll(destination() / "second.bin"), second);
}

TEST_F(HostFileTransfersTest, ChunksBeyondTheQueueBoundFailTheTransfer) {
    make({.maxQueuedBytes = 40'000});
    const Bytes content = patterned(60'000);
    offer("a.bin", content.size());
    chunks(content, 0, content.size(), "tx-0123456789ab", false);  // faster than the disk
    executor.runReady();
    end(sha256Hex(content));
    timers.advanceBy(3000);
    EXPECT_EQ(lastSent(), result(false, ""));
    EXPECT_EQ(reports.back().reason, "tooManyQueuedChunks");
}

TEST(HostFileTransferReport, EachStepIsOneLineWithAnIdTheHostCanShow) {
    using Step = HostFileTransferReport::Step;
    const struct {
        HostFileTransferReport report;
        const char* line;
    } cases[] = {
        {{.step = Step::accepted,
          .tid = "tx-1",
          .fileName = "a b.pdf",
          .size = 4096,
          .offset = 1024},
         "transfer tx-1: accepted a b.pdf (4096 bytes) from offset 1024"},
        {{.step = Step::rejected, .tid = "tx-1", .reason = "unable_to_accept"},
         "transfer tx-1: rejected (unable_to_accept)"},
        {{.step = Step::stored,
          .tid = "tx-1",
          .fileName = "a (1).pdf",
          .size = 3,
          .storedPath = "/home/li/VantorixTestTransfer/a (1).pdf",
          .sha256 = "03ab"},
         "transfer tx-1: stored a (1).pdf (3 bytes) at /home/li/VantorixTestTransfer/a (1).pdf "
         "sha256 03ab"},
        {{.step = Step::failed, .tid = "tx-1", .fileName = "a.pdf", .reason = "digestMismatch"},
         "transfer tx-1: failed a.pdf (digestMismatch)"},
        {{.step = Step::cancelled, .tid = "tx-1", .fileName = "a.pdf", .reason = "cancelled"},
         "transfer tx-1: cancelled a.pdf (cancelled)"},
        // A refused offer's id is whatever the peer sent: it is never shown.
        {{.step = Step::rejected, .tid = "../x\n", .reason = "unable_to_accept"},
         "transfer (invalid id): rejected (unable_to_accept)"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe(c.report), c.line);
}

}  // namespace
}  // namespace kx
