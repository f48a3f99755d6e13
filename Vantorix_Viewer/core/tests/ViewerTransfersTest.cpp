/*
 * Drives clipboard and file transfers of a viewer session through the real event queue, with a
 * fake controller that logs what it is asked to send. A test starts an action, plays the host's
 * answer as an event, and compares the log, the note or banner shown to the user and the transfer
 * state. Executor, worker threads and file sender loop are brought to rest together by settle,
 * which most helpers call themselves. Time moves by hand, and the fake can refuse a kind of call
 * or leave it hanging, which makes deadlines, cancels and late answers repeatable. Reading the log
 * also empties it, so each check covers what happened since the one before.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <fstream>

#include "Vantorix_Viewer/core/ViewerAutoReconnect.hpp"
#include "Vantorix_Viewer/core/ViewerConnect.hpp"
#include "Vantorix_Viewer/core/ViewerSessionEvents.hpp"
#include "Vantorix_Viewer/core/ViewerTransfers.hpp"
#include "Vantorix_Viewer/core/tests/ViewerFakes.hpp"
#include "transfer/InMemoryClipboard.hpp"

namespace kx {
namespace {

using test::hostRecord;
using Strings = std::vector<std::string>;

// These texts are compared in full with what the user sees, so a change of wording in the viewer
// has to be made here as well.
constexpr const char* sentNote = "已发送剪贴板文本到 Mac";
constexpr const char* refusedNote = "剪贴板发送被拒绝";
constexpr const char* pullNote = "正在从 Mac 获取剪贴板...";
constexpr const char* writtenNote = "已将 Mac 剪贴板写入本机";
constexpr const char* okBanner = "文件已发送并校验成功（保存至 Mac ~/VantorixTestTransfer）";
constexpr const char* rejectBanner = "Mac 端拒绝接收该文件";

// The starting point for the tests, which switch off single grants from here so that one missing
// permission is the cause of what they see.
SessionGrants allGrants() {
    return SessionGrants{AccessLevel::control, true, true, true};
}

ClipChannelMessage offerOf(std::string id) {
    // The announced size is always 2, whatever the data that follows. The text "asked" has five
    // bytes and is still taken after such an offer.
    return ClipChannelMessage::offer(ClipOfferMessage{id, {ClipboardKind::text}, {{"text", 2}}});
}
ClipChannelMessage getOf(std::string id) {
    return ClipChannelMessage::get(ClipGetMessage{id, ClipboardKind::text});
}
// Passing nullopt as the text makes a data message without content, which must not count as an
// answer.
ClipChannelMessage dataOf(std::string id, std::optional<std::string> text,
                          ClipboardKind kind = ClipboardKind::text) {
    return ClipChannelMessage::data(ClipDataMessage{id, kind, std::move(text), std::nullopt});
}

// A viewer session on manual time: the transfers behind the real event queue, a fake
// controller, a clipboard in memory and files in a folder of the test's own.
class ViewerTransfersTest : public ::testing::Test, public test::ViewerStateBase {
  protected:
    // The order matters: grants reach the viewer as a host state event, so the transfers and the
    // event handler have to be connected before the last line sends them.
    ViewerTransfersTest() {
        // A writable array is needed, because mkdtemp replaces the six X characters in place with
        // the name it chose.
        char pattern[] = "/tmp/viewer-transfers-XXXXXX";
        folder = ::mkdtemp(pattern);
        events->setTransfers(transfers);
        state.setSessionController(controller);
        run(controller->setEventHandler(events->eventHandler(controller)));
        grant(allGrants());
    }
    ~ViewerTransfersTest() override {
        // Every wait ends, so that no suspended task outlives the test.
        transfers->endSession();
        // Hung controller calls are let go after the session has ended, so the sends that wake up
        // find their transfer gone and stop. The folder is removed last, when no worker can still
        // be reading a file in it.
        controller->release();
        settle();
        workers.drain();
        std::filesystem::remove_all(folder);
    }

    // The callbacks read the members at each call, so a test that moves wallMs changes the next
    // id. Transfer ids count up as tx-1, tx-2 and so on, which lets the tests name them in
    // advance.
    ViewerTransfers::Services services() {
        ViewerTransfers::Services s;
        s.wallClockMs = [this] { return wallMs; };
        s.newTransferId = [this] { return "tx-" + std::to_string(++transferIds); };
        s.workers = &workers;
        s.senderExecutor = senderLoop;
        return s;
    }
    // Runs everything that is ready, the clipboard's worker calls and file sends included.
    void settle() {
        // Finished work in one place can queue work in another: a worker's result resumes a task,
        // and that task may start the next chunk. The loop therefore ends only when all three are
        // empty in the same pass. A hung controller call or a wait on the manual timers is no
        // pending job, so settle returns with the transfer still open.
        executor.runReady();
        while (workers.running() > 0 || executor.pendingJobs() > 0 ||
               senderLoop->pendingJobs() > 0) {
            workers.drain();
            senderLoop->runReady();
            executor.runReady();
        }
    }
    void emit(ViewerSessionEvent event) {
        controller->emit(event);
        settle();
    }
    // Grants arrive as they would from the host, inside a host state event, so this also replaces
    // the grants given before.
    void grant(SessionGrants grants) {
        ControlHostState hostState;
        hostState.grants = grants;
        emit(viewerevent::HostState{hostState});
    }
    // The message type picks the overload: clipboard messages and file control messages reach the
    // viewer as different events.
    void host(ClipChannelMessage message) { emit(viewerevent::Clipboard{std::move(message)}); }
    void host(ControlChannelMessage message) { emit(viewerevent::FileControl{std::move(message)}); }
    // With the default offset of 0 the send starts at the beginning of the file.
    void accept(std::string tid, std::uint64_t offset = 0) {
        host(ControlChannelMessage::fileAccept(FileAcceptMessage{tid, offset, std::nullopt}));
    }
    void result(std::string tid, bool ok) {
        host(ControlChannelMessage::fileResult(FileResultMessage{tid, ok, ok ? "digest" : ""}));
    }
    void call(Task<> task) {
        run(std::move(task));
        settle();
    }
    std::filesystem::path file(std::string name, std::size_t bytes) {
        const auto path = folder / name;
        // The stream is a temporary and closes at the end of this statement, so the whole content
        // is in the file before the path is returned.
        std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
        return path;
    }
    // What the controller was asked since the last call, and forgets it.
    Strings calls() { return std::exchange(*log, {}); }
    // Empties the whole log, including the lines that do not match and are not returned. A second
    // call with another prefix would find nothing of the same step.
    Strings callsStartingWith(const std::string& prefix) {
        Strings picked;
        for (const auto& line : calls())
            if (line.rfind(prefix, 0) == 0) picked.push_back(line);
        return picked;
    }
    std::optional<std::string> banner() const { return state.sessionNoticeBanner(); }
    // The sender, the progress and the held file have to go together. If one of them stayed
    // behind, the viewer would show or hold a transfer that no longer exists.
    bool idle() const {
        return !transfers->activeFileSender() && !state.activeFileProgress() &&
               !transfers->activeSecurityScopedFileURL();
    }

    // Members are built in the order of declaration. The transfers come last because their
    // initializer calls services(), which hands out the workers and the sender loop, and because
    // they take the clipboard as well.
    BlockingWorkers workers;
    std::shared_ptr<ManualExecutor> senderLoop = std::make_shared<ManualExecutor>();
    // Half a second past a full second, so a test can add up to 499 ms and stay within the same
    // second.
    std::int64_t wallMs = 1'700'000'000'500;
    int transferIds = 0;
    std::filesystem::path folder;
    std::shared_ptr<InMemoryClipboard> clipboard = std::make_shared<InMemoryClipboard>();
    // The letter "c" starts each line this controller writes to the shared log, which tells it
    // apart from a second controller in the same test.
    std::shared_ptr<test::FakeViewerController> controller =
        std::make_shared<test::FakeViewerController>(log, "c");
    std::shared_ptr<ViewerSessionEvents> events =
        std::make_shared<ViewerSessionEvents>(state, executor, timers, hosts);
    std::shared_ptr<ViewerTransfers> transfers =
        std::make_shared<ViewerTransfers>(state, executor, timers, clipboard, services());
};

// ---------------------------------------------------------------- clipboard

TEST_F(ViewerTransfersTest, AHostOfferIsAskedForOnlyWithAutomaticSync) {
    for (const bool autoSync : {false, true}) {
        SCOPED_TRACE(autoSync);
        state.setClipboardAutoSync(autoSync);
        // Drops what was logged before, so the comparison below sees the reaction to this offer
        // alone.
        calls();
        host(offerOf("clip-7"));
        EXPECT_EQ(calls(), autoSync ? Strings{R"(c clip {"id":"clip-7","kind":"text","t":"get"})"}
                                    : Strings{});
    }
}

TEST_F(ViewerTransfersTest, SendingTextOffersItAndAnswersTheHostsGetFromTheOffer) {
    // Sending happens in two steps: the offer carries just the kind and the size, 2 bytes for
    // "hi", and the text leaves when the host asks for that id.
    call(transfers->sendClipboardText("hi"));
    host(getOf("clip-1"));
    EXPECT_EQ(calls(),
              (Strings{R"(c clip {"id":"clip-1","kinds":["text"],"sizes":{"text":2},"t":"offer"})",
                       R"(c clip {"id":"clip-1","kind":"text","t":"data","text":"hi"})"}));
    EXPECT_EQ(state.lastClipboardNote(), sentNote);
    host(getOf("clip-9"));  // never offered
    EXPECT_EQ(calls(), Strings{});
}

TEST_F(ViewerTransfersTest, TheSameNoteTwiceNotifiesOnce) {
    int notes = 0;
    const auto token = state.observations().observe([&](ViewerAppProperty p) {
        if (p == ViewerAppProperty::lastClipboardNote) ++notes;
    });
    call(transfers->sendClipboardText("a"));
    // The second send succeeds and sets the same note again. As the value does not change,
    // observers are not told a second time and the count stays at 1.
    call(transfers->sendClipboardText("b"));
    state.observations().remove(token);
    EXPECT_EQ(state.lastClipboardNote(), sentNote);
    EXPECT_EQ(notes, 1);
}

// One way a send can go, with the note expected for it. Both ways of failing, a refusing channel
// and no controller at all, must look the same to the user.
struct OfferCase {
    const char* name;
    bool controller;
    bool refused;
    const char* note;
};

class ClipboardOfferAnswer : public ViewerTransfersTest,
                             public ::testing::WithParamInterface<OfferCase> {};

// A text the channel did not take is not reported as sent, and a pull not sent waits for
// nothing.
TEST_P(ClipboardOfferAnswer, TheNoteFollowsWhetherTheMessageLeft) {
    const OfferCase& c = GetParam();
    if (c.refused) controller->refuse.insert("clip");
    if (!c.controller) state.setSessionController(nullptr);
    call(transfers->sendClipboardText("hi"));
    EXPECT_EQ(state.lastClipboardNote(), c.note);
    // Clears the note of the send, so that the check below sees what the pull itself wrote.
    state.setLastClipboardNote(std::nullopt);
    call(transfers->pullHostClipboard());
    // A pull that left shows that it is fetching. One that did not leave shows the refused note
    // instead, since the fetching text would stay up with no answer to come.
    EXPECT_EQ(state.lastClipboardNote(), c.controller && !c.refused ? pullNote : c.note);
}

INSTANTIATE_TEST_SUITE_P(Cases, ClipboardOfferAnswer,
                         ::testing::Values(OfferCase{"sent", true, false, sentNote},
                                           OfferCase{"refused", true, true, refusedNote},
                                           OfferCase{"noController", false, false, refusedNote}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ViewerTransfersTest, NoGrantOrViewOnlySendsNothingAndShowsNothing) {
    for (const bool viewOnly : {false, true}) {
        SCOPED_TRACE(viewOnly);
        SessionGrants grants = allGrants();
        // Each pass has a single cause. With viewOnly false the clipboard grant is missing; with
        // true the grant is there and the local view-only setting does the blocking.
        grants.clipboard = viewOnly;
        grant(grants);
        state.setLocalViewOnlyOverride(viewOnly);
        calls();
        call(transfers->sendClipboardText("hi"));
        call(transfers->pullHostClipboard());
        EXPECT_EQ(calls(), Strings{});
        EXPECT_EQ(state.lastClipboardNote(), std::nullopt);
    }
}

TEST_F(ViewerTransfersTest, AnEmptyLocalClipboardIsSaidEvenWithoutTheGrant) {
    // The empty clipboard is found before the grant is looked at, so the user gets this answer
    // even when nothing could have been sent.
    grant(SessionGrants{});
    call(transfers->sendLocalClipboard());
    EXPECT_EQ(state.lastClipboardNote(), "本机剪贴板为空");
    clipboard->writeText("local text");
    grant(allGrants());
    call(transfers->sendLocalClipboard());
    // The first send, with the empty clipboard, left no line and used up no id: the one offer is
    // clip-1, with 10 bytes for "local text".
    EXPECT_EQ(
        calls(),
        Strings{R"(c clip {"id":"clip-1","kinds":["text"],"sizes":{"text":10},"t":"offer"})"});
}

TEST_F(ViewerTransfersTest, TwoPullsInOneSecondShareTheIdAndEachTakesOneAnswer) {
    call(transfers->pullHostClipboard());
    // The id is made from whole seconds. 1700000000500 ms and 1700000000900 ms both give
    // pull-1700000000, so the two requests cannot be told apart by id.
    wallMs += 400;
    call(transfers->pullHostClipboard());
    EXPECT_EQ(calls(), (Strings{R"(c clip {"id":"pull-1700000000","kind":"text","t":"get"})",
                                R"(c clip {"id":"pull-1700000000","kind":"text","t":"get"})"}));
    EXPECT_EQ(state.lastClipboardNote(), pullNote);
    // Requests are counted for each id. Two pulls allow two answers, and the first one must not
    // use up both.
    host(dataOf("pull-1700000000", "first"));
    EXPECT_EQ(clipboard->readText(), "first");
    EXPECT_EQ(state.lastClipboardNote(), writtenNote);
    host(dataOf("pull-1700000000", "second"));
    EXPECT_EQ(clipboard->readText(), "second");
    host(dataOf("pull-1700000000", "third"));  // two asked, two taken
    EXPECT_EQ(clipboard->readText(), "second");
}

TEST_F(ViewerTransfersTest, DataOfAnotherKindOrWithoutTextChangesNothing) {
    call(transfers->pullHostClipboard());
    // Neither message may use up the request. An image under the right id and a text answer
    // without text both leave it open, and the proper answer after them is still written.
    host(dataOf("pull-1700000000", "picture", ClipboardKind::image));
    host(dataOf("pull-1700000000", std::nullopt));
    EXPECT_EQ(clipboard->readText(), std::nullopt);
    EXPECT_EQ(state.lastClipboardNote(), pullNote);
    host(dataOf("pull-1700000000", "text"));  // the request still stands
    EXPECT_EQ(clipboard->readText(), "text");
}

// The host may not write the owner's clipboard on its own: not with sync off, not for an id
// this viewer never asked for, not for an id of an earlier session.
TEST_F(ViewerTransfersTest, DataThatWasNotAskedForIsIgnored) {
    clipboard->writeText("owner's");
    // The id has the right form and fits the current second, but no pull was made, so the form of
    // an id is not enough to be let in.
    host(dataOf("pull-1700000000", "unasked"));
    host(dataOf("clip-3", "unasked"));
    state.setClipboardAutoSync(true);
    // With automatic sync on, the viewer asks for clip-4. That request covers clip-4 alone, so
    // data for clip-5 is still dropped.
    host(offerOf("clip-4"));
    host(dataOf("clip-5", "unasked"));
    call(transfers->pullHostClipboard());
    // Two requests are open at this point, clip-4 and the pull. The end of the session must clear
    // both, since the grants given next would otherwise let their data through.
    emit(viewerevent::Ended{SessionEndReason::hostQuit});
    grant(allGrants());
    host(dataOf("clip-4", "asked last session"));
    host(dataOf("pull-1700000000", "asked last session"));
    EXPECT_EQ(clipboard->readText(), "owner's");
    // The note is still the one from the pull, so none of the ignored messages was reported as
    // written.
    EXPECT_EQ(state.lastClipboardNote(), pullNote);
    // A new offer and its answer do get through, which shows that the messages above were dropped
    // for their ids and not because writing had stopped altogether.
    host(offerOf("clip-6"));
    host(dataOf("clip-6", "asked"));
    EXPECT_EQ(clipboard->readText(), "asked");
}

TEST_F(ViewerTransfersTest, AGetThatWasNotSentExpectsNoAnswer) {
    state.setClipboardAutoSync(true);
    // The viewer tries to ask for clip-4 but the channel refuses the message. The request must not
    // be remembered, so data that comes after the channel works again is ignored.
    controller->refuse.insert("clip");
    host(offerOf("clip-4"));
    controller->refuse.clear();
    host(dataOf("clip-4", "late"));
    EXPECT_EQ(clipboard->readText(), std::nullopt);
}

// The ways in which a session can stop belonging to its host. What was offered or asked for must
// be forgotten in each of them.
struct EndPath {
    const char* name;
    enum { endedEvent, disconnect, reset, controllerReplaced, abandoned } how;
};

class ClipboardAfterAnEnd : public ViewerTransfersTest,
                            public ::testing::WithParamInterface<EndPath> {
  protected:
    void end() {
        ViewerConnectServices connectServices;
        // The connect and reconnect objects reach the transfers through this hook alone, so the
        // cases that use them also test that they call it.
        connectServices.endTransfers = [this] { transfers->endSession(); };
        auto connect = std::make_shared<ViewerConnect>(state, executor, timers, hosts,
                                                       std::move(connectServices));
        ViewerAutoReconnectServices reconnectServices;
        reconnectServices.endTransfers = [this] { transfers->endSession(); };
        auto reconnect = std::make_shared<ViewerAutoReconnect>(state, executor, timers, hosts,
                                                               std::move(reconnectServices));
        switch (GetParam().how) {
            case EndPath::endedEvent:
                emit(viewerevent::Ended{SessionEndReason::hostQuit});
                break;
            case EndPath::disconnect:
                call(connect->disconnect(true));
                break;
            case EndPath::reset:
                connect->resetSessionState(hostRecord("h2", "Next", 1));
                break;
            case EndPath::controllerReplaced:
                // Nothing here calls endSession. Replacing the controller in the state has to be
                // enough to make the transfers forget.
                state.setSessionController(std::make_shared<test::FakeViewerController>(log, "c"));
                break;
            case EndPath::abandoned:
                call(reconnect->abandonAutoReconnect(hostRecord("h", "Host", 1), false,
                                                     std::nullopt));
                break;
        }
        settle();
    }
};

// The next host asks for "clip-1" and must not get the text offered to the one before.
TEST_P(ClipboardAfterAnEnd, OffersAndRequestsAreForgotten) {
    // Leaves an offer under clip-1 and an open request under pull-1700000000, the two things the
    // next host could make use of.
    call(transfers->sendClipboardText("secret for the first host"));
    call(transfers->pullHostClipboard());
    end();
    // Permission ends with the session and stays off until the next host sends its own grants.
    EXPECT_FALSE(transfers->clipboardCoordinator().isAllowed());
    auto next = std::make_shared<test::FakeViewerController>(log, "n");
    state.setSessionController(next);
    run(next->setEventHandler(events->eventHandler(next)));
    ControlHostState hostState;
    // The next host gets full grants, so silence below means that the ids were forgotten and not
    // that a permission was missing.
    hostState.grants = allGrants();
    next->emit(viewerevent::HostState{hostState});
    next->emit(viewerevent::Clipboard{getOf("clip-1")});
    // The wall clock has not moved, so this is the same id the first host was asked with. It would
    // be accepted if the old request were still open.
    next->emit(viewerevent::Clipboard{dataOf("pull-1700000000", "from the next host")});
    settle();
    // The new controller logs under "n", so this looks for clipboard messages to the new host and
    // leaves out those sent to the first one.
    EXPECT_EQ(callsStartingWith("n clip"), Strings{});
    EXPECT_EQ(clipboard->readText(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ClipboardAfterAnEnd,
    ::testing::Values(EndPath{"endedEvent", EndPath::endedEvent},
                      EndPath{"disconnect", EndPath::disconnect}, EndPath{"reset", EndPath::reset},
                      EndPath{"controllerReplaced", EndPath::controllerReplaced},
                      EndPath{"abandoned", EndPath::abandoned}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- files

TEST_F(ViewerTransfersTest, AFileGoesOfferAcceptChunksDrainEndResult) {
    // The size is chosen to need three chunks, the last of them shorter than the others.
    const auto path = file("notes.txt", 40000);
    transfers->sendFile(path);
    settle();
    // The picked file is held from the pick until the transfer ends, also while the viewer waits
    // for the host to accept.
    EXPECT_EQ(transfers->activeSecurityScopedFileURL(), path);
    ASSERT_TRUE(state.activeFileProgress());
    EXPECT_EQ(*state.activeFileProgress(),
              (FileTransferProgress{"tx-1", "notes.txt", FileDirection::toHost, 0, 40000}));
    const Strings offer = calls();
    ASSERT_EQ(offer.size(), 1u);
    // The modification time differs from run to run, so the offer is checked in two pieces around
    // it.
    EXPECT_NE(offer[0].find(R"("dir":"toHost","mtime":)"), std::string::npos) << offer[0];
    EXPECT_NE(offer[0].find(R"("name":"notes.txt","size":40000,"t":"file.offer","tid":"tx-1")"),
              std::string::npos)
        << offer[0];
    accept("tx-1");
    const Strings sent = calls();
    // Five lines: three chunks, the drain and the end message. The chunks are logged with 8 bytes
    // more than their file data: 16384, 16384 and 7232 bytes make 40000 and appear as 16392, 16392
    // and 7240.
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(
        Strings(sent.begin(), sent.begin() + 4),
        (Strings{"c chunk tx-1 16392", "c chunk tx-1 16392", "c chunk tx-1 7240", "c drain tx-1"}));
    // The digest comes first in the message and is not compared with a value. The check covers
    // that the end message follows the drain and names the transfer.
    EXPECT_EQ(sent[4].rfind(R"(c control {"sha256":")", 0), 0u) << sent[4];
    EXPECT_NE(sent[4].find(R"(","t":"file.end","tid":"tx-1"})"), std::string::npos);
    // All bytes are out but the transfer is still shown, because it counts as done only when the
    // host's result arrives.
    ASSERT_TRUE(state.activeFileProgress());
    EXPECT_EQ(state.activeFileProgress()->bytesTransferred, 40000u);
    result("tx-1", true);
    EXPECT_EQ(calls(), Strings{"c close tx-1"});
    EXPECT_EQ(banner(), okBanner);
    EXPECT_TRUE(idle());
}

TEST_F(ViewerTransfersTest, AFailedCheckIsSaid) {
    transfers->sendFile(file("a.bin", 10));
    settle();
    accept("tx-1");
    result("tx-1", false);
    EXPECT_EQ(banner(), "文件发送失败或校验未通过");
    EXPECT_TRUE(idle());
}

TEST_F(ViewerTransfersTest, TheRelayPathLimitsTheRate) {
    const std::pair<PathKind, std::optional<std::uint64_t>> cases[] = {
        {PathKind::relay, 125000},
        {PathKind::lan, std::nullopt},
        {PathKind::direct, std::nullopt},
        {PathKind::unknown, std::nullopt}};
    for (const auto& [kind, limit] : cases) {
        SCOPED_TRACE(wireString(kind));
        state.setCurrentPathKind(kind);
        // Each pass picks a file while the transfer of the pass before still waits for its accept.
        // The new pick replaces it, so the sender read below belongs to this path kind.
        transfers->sendFile(file("a.bin", 10));
        settle();
        ASSERT_TRUE(transfers->activeFileSender());
        EXPECT_EQ(transfers->activeFileSender()->rateLimit(), limit);
    }
    // The path changes while the transfer runs.
    emit(viewerevent::PathSelected{PathKind::relay, IPFamily::ipv4, 20});
    // The limit is set on the running sender, both when a path is selected and when one is
    // recovered. Leaving the relay takes the limit off again.
    EXPECT_EQ(transfers->activeFileSender()->rateLimit(), 125000u);
    emit(viewerevent::Recovered{PathKind::direct, IPFamily::ipv4});
    EXPECT_EQ(transfers->activeFileSender()->rateLimit(), std::nullopt);
}

TEST_F(ViewerTransfersTest, AnUnreadableFileIsSaidAndReleased) {
    transfers->sendFile(folder / "missing.bin");
    settle();
    ASSERT_TRUE(banner());
    // Only the start is compared, since the rest of the text depends on the system error.
    EXPECT_EQ(banner()->rfind("无法读取所选文件：FileTransferError.systemError", 0), 0u)
        << *banner();
    EXPECT_TRUE(idle());
    // The file is opened before the offer goes out, so the host hears nothing about a file that
    // could not be read.
    EXPECT_EQ(calls(), Strings{});
}

TEST_F(ViewerTransfersTest, WithoutTheFilesGrantOrInViewOnlyNothingStarts) {
    SessionGrants grants = allGrants();
    grants.files = false;
    grant(grants);
    transfers->sendFile(file("a.bin", 10));
    // Gives the files grant back, so that the second attempt is stopped by the view-only setting
    // alone.
    grant(allGrants());
    state.setLocalViewOnlyOverride(true);
    transfers->sendFile(file("a.bin", 10));
    settle();
    EXPECT_TRUE(idle());
    EXPECT_EQ(calls(), Strings{});
}

TEST_F(ViewerTransfersTest, ACancelTellsTheHostBeforeItsChannelClosesAndClearsAtOnce) {
    transfers->sendFile(file("a.bin", 40000));
    settle();
    // The first chunk stays stuck inside the controller, which leaves a send in progress that the
    // cancel has to deal with.
    controller->hang.insert("chunk");
    accept("tx-1");
    calls();
    transfers->cancelFileTransfer();
    // Checked before settle: the user's view clears at once, even though the send is still
    // suspended in the stuck chunk.
    EXPECT_TRUE(idle());
    controller->release();
    settle();
    // No further chunk appears once the stuck one is let go. The cancel message is logged before
    // the close, because the host could not be told through a channel that is already closed.
    EXPECT_EQ(calls(), (Strings{R"(c control {"t":"file.cancel","tid":"tx-1"})", "c close tx-1"}));
    // The send stopped at its next check, and says so.
    ASSERT_TRUE(banner());
    EXPECT_EQ(banner()->rfind("文件发送中断：FileTransferError.cancelled", 0), 0u) << *banner();
}

TEST_F(ViewerTransfersTest, ASendErrorEndsWithTheInterruptedTextAndACancel) {
    transfers->sendFile(file("a.bin", 40000));
    settle();
    calls();
    // Refused after the offer has gone out, so the transfer starts normally and fails at its first
    // chunk.
    controller->refuse.insert("chunk");
    accept("tx-1");
    EXPECT_EQ(banner(), "文件发送中断：channel closed");
    EXPECT_TRUE(idle());
    // The prefix "c c" takes in chunk, clip, control and close lines but no drain. Just one chunk
    // was tried before the cancel and the close.
    EXPECT_EQ(callsStartingWith("c c"),
              (Strings{"c chunk tx-1 16392", R"(c control {"t":"file.cancel","tid":"tx-1"})",
                       "c close tx-1"}));
}

TEST_F(ViewerTransfersTest, ARejectEndsTheRunningTransferAndReleasesTheFile) {
    transfers->sendFile(file("a.bin", 10));
    settle();
    host(ControlChannelMessage::fileReject(FileRejectMessage{"tx-1", "unable_to_accept"}));
    // A reject has its own text, different from that of an interrupted send, and it ends the
    // transfer without a cancel from the user.
    EXPECT_EQ(banner(), rejectBanner);
    EXPECT_TRUE(idle());
}

// A second pick cancels the first towards the host before its own offer; the first's accept,
// late progress (of the chunk that was in the channel), reject and result then change
// nothing, and its send stops.
TEST_F(ViewerTransfersTest, ASecondPickCancelsTheFirst) {
    const auto first = file("first.bin", 40000);
    const auto second = file("second.bin", 20);
    transfers->sendFile(first);
    settle();
    controller->hang.insert("chunk");
    accept("tx-1");  // the first chunk hangs in the channel
    calls();
    transfers->sendFile(second);
    settle();
    EXPECT_EQ(transfers->activeSecurityScopedFileURL(), second);
    const Strings sent = calls();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], R"(c control {"t":"file.cancel","tid":"tx-1"})");
    EXPECT_EQ(sent[1], "c close tx-1");
    EXPECT_NE(sent[2].find(R"("t":"file.offer","tid":"tx-2")"), std::string::npos) << sent[2];

    controller->release();  // the first's send goes on to its next check
    settle();
    // From here on the host's answers name tx-1, which has been replaced. Matching them by
    // transfer id keeps them away from tx-2.
    accept("tx-1");
    host(ControlChannelMessage::fileReject(FileRejectMessage{"tx-1", "late"}));
    result("tx-1", true);
    EXPECT_EQ(callsStartingWith("c chunk tx-1"), Strings{});
    EXPECT_EQ(banner(), std::nullopt);
    ASSERT_TRUE(transfers->activeFileSender());
    EXPECT_EQ(transfers->activeFileSender()->tid(), "tx-2");
    ASSERT_TRUE(state.activeFileProgress());
    // Still 0 of 20 bytes: the chunk of the first file that finished late has not written its
    // progress over that of the second.
    EXPECT_EQ(*state.activeFileProgress(),
              (FileTransferProgress{"tx-2", "second.bin", FileDirection::toHost, 0, 20}));
}

TEST_F(ViewerTransfersTest, ResultsAndRejectsOfAnotherTidLeaveTheRunningTransfer) {
    transfers->sendFile(file("a.bin", 10));
    settle();
    calls();
    accept("tx-9");
    result("tx-9", true);
    host(ControlChannelMessage::fileReject(FileRejectMessage{"tx-9", "no"}));
    EXPECT_EQ(callsStartingWith("c c"), Strings{});
    EXPECT_EQ(banner(), std::nullopt);
    ASSERT_TRUE(transfers->activeFileSender());
    EXPECT_EQ(transfers->activeFileSender()->tid(), "tx-1");
    // The real answers still complete the transfer, so the foreign ones left it unharmed and not
    // just visible.
    accept("tx-1");
    result("tx-1", true);
    EXPECT_EQ(banner(), okBanner);
}

struct UnsentOffer {
    const char* name;
    bool controller;
};

class FileOfferNotSent : public ViewerTransfersTest,
                         public ::testing::WithParamInterface<UnsentOffer> {};

// A 0 % transfer the host never heard of ends at once instead of waiting for ever.
TEST_P(FileOfferNotSent, EndsWithTheInterruptedText) {
    // Two ways for an offer not to leave: the channel refuses it, or there is no controller to
    // hand it to. Both must end with the same error text.
    if (GetParam().controller)
        controller->refuse.insert("control");
    else
        state.setSessionController(nullptr);
    transfers->sendFile(file("a.bin", 10));
    settle();
    ASSERT_TRUE(banner());
    EXPECT_EQ(banner()->rfind("文件发送中断：FileTransferError.ioError", 0), 0u) << *banner();
    EXPECT_TRUE(idle());
}

INSTANTIATE_TEST_SUITE_P(Cases, FileOfferNotSent,
                         ::testing::Values(UnsentOffer{"refused", true},
                                           UnsentOffer{"noController", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ViewerTransfersTest, AnEndTheChannelDidNotTakeEndsTheTransfer) {
    transfers->sendFile(file("a.bin", 10));
    settle();
    // Refused after the offer has left and before the accept. The chunks go through, and the end
    // message is the one that fails. Without it the host would have no reason to send a result.
    controller->refuse.insert("control");
    accept("tx-1");
    ASSERT_TRUE(banner());
    EXPECT_EQ(banner()->rfind("文件发送中断：", 0), 0u);
    EXPECT_TRUE(idle());
}

// Names one of the two waits: accepted selects whether the host accepts first, and waitMs is the
// limit taken from the transfers themselves.
struct DeadlineCase {
    const char* name;
    bool accepted;
    std::int64_t waitMs;
};

class FileDeadline : public ViewerTransfersTest,
                     public ::testing::WithParamInterface<DeadlineCase> {};

// The accept wait after the offer and the result wait after "file.end" both end.
TEST_P(FileDeadline, EndsTheTransferWithACancelToTheHost) {
    const DeadlineCase& c = GetParam();
    transfers->sendFile(file("a.bin", 10));
    settle();
    // In the result case the accept lets the 10 bytes and the end message go out, so the wait that
    // starts now is the one for the result.
    if (c.accepted) accept("tx-1");
    calls();
    // Manual time has not moved since the wait began. One millisecond short of the limit the
    // transfer must still be running, and the next millisecond ends it.
    timers.advanceBy(c.waitMs - 1);
    settle();
    EXPECT_EQ(banner(), std::nullopt);
    EXPECT_TRUE(transfers->activeFileSender());
    timers.advanceBy(1);
    settle();
    ASSERT_TRUE(banner());
    EXPECT_EQ(banner()->rfind("文件发送中断：FileTransferError.ioError", 0), 0u) << *banner();
    EXPECT_TRUE(idle());
    EXPECT_EQ(calls(), (Strings{R"(c control {"t":"file.cancel","tid":"tx-1"})", "c close tx-1"}));
    // A late answer changes nothing.
    result("tx-1", true);
    // A result that says the file arrived must not turn the failure already shown into a success.
    EXPECT_NE(banner(), okBanner);
}

INSTANTIATE_TEST_SUITE_P(
    Waits, FileDeadline,
    ::testing::Values(DeadlineCase{"accept", false, ViewerTransfers::acceptTimeoutMs},
                      DeadlineCase{"result", true, ViewerTransfers::resultTimeoutMs}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ViewerTransfersTest, ASessionEndStopsTheTransferWithoutAWordToTheHost) {
    transfers->sendFile(file("a.bin", 40000));
    settle();
    // As in the cancel test, a chunk is stuck when the session ends, so a send is still suspended
    // and has to stop by itself later.
    controller->hang.insert("chunk");
    accept("tx-1");
    calls();
    emit(viewerevent::Ended{SessionEndReason::hostQuit});
    EXPECT_TRUE(idle());
    controller->release();
    settle();
    // Neither a cancel nor a close is logged, since the host has left and there is no one to tell.
    EXPECT_EQ(callsStartingWith("c c"), Strings{});
    // The released send ends silently here, unlike after a cancel by the user, where it reports
    // the interruption.
    EXPECT_EQ(banner(), std::nullopt);
}

}  // namespace
}  // namespace kx
