// The viewer's clipboard operations on the X11 clipboard of a private X server: blocking calls
// on workers, texts as another X client sees them.

#include "Vantorix_Viewer/linux/ViewerDesktopClipboard.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "Vantorix_Viewer/core/ViewerTransfers.hpp"
#include "Vantorix_Viewer/core/tests/ViewerFakes.hpp"
#include "transfer/tests/X11TestClients.hpp"

namespace kx {
namespace {

// Needs a display of its own, so SetUp skips the test unless KX_X11_TESTS is set. The transfers
// under test use the clipboard that useDesktopClipboard puts into the parts.
class ViewerDesktopClipboardTest : public ::testing::Test, public test::ViewerStateBase {
  protected:
    void SetUp() override {
        if (!std::getenv("KX_X11_TESTS")) GTEST_SKIP() << "no private X server";
        ViewerCoreParts parts;
        ASSERT_EQ(useDesktopClipboard(parts), std::nullopt);
        ViewerTransfers::Services services;
        services.workers = &workers;
        // The fixed clock makes the id of a pull predictable: 1'700'000'000'000 ms is 1700000000
        // s, hence "pull-1700000000" in the test below.
        services.wallClockMs = [] { return std::int64_t{1'700'000'000'000}; };
        transfers =
            std::make_shared<ViewerTransfers>(state, executor, timers, parts.clipboard, services);
        state.setSessionController(controller);
        ControlHostState host;
        host.grants = SessionGrants{AccessLevel::control, true, true, true};
        state.setActiveGrants(host.grants);
        transfers->applyGrants(host.grants);
    }
    void TearDown() override {
        transfers.reset();
        workers.drain();
    }
    // Runs a task to its end even when it hops between a worker and the executor: a drained worker
    // may post a job and that job may start another worker, so both are emptied until neither has
    // anything left.
    void call(Task<> task) {
        run(std::move(task));
        while (workers.running() > 0 || executor.pendingJobs() > 0) {
            workers.drain();
            executor.runReady();
        }
    }

    BlockingWorkers workers;
    std::shared_ptr<test::FakeViewerController> controller =
        std::make_shared<test::FakeViewerController>(log, "c");
    std::shared_ptr<ViewerTransfers> transfers;
};

TEST_F(ViewerDesktopClipboardTest, TheHostsAnswerToAPullIsServedToOtherClients) {
    call(transfers->pullHostClipboard());
    // The literal is split because a hex escape takes every hex digit that follows: unsplit, the
    // "e" after \x9f would be read as part of the escape.
    const std::string text =
        "Gr\xc3\xbc\xc3\x9f"
        "e vom Host";
    call(transfers->handleHostClipboard(ClipChannelMessage::data(
        ClipDataMessage{"pull-1700000000", ClipboardKind::text, text, std::nullopt})));
    EXPECT_EQ(state.lastClipboardNote(), "已将 Mac 剪贴板写入本机");
    testing::TestRequestor requestor;
    const auto reply = requestor.convert(requestor.utf8);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->bytes, text);
}

TEST_F(ViewerDesktopClipboardTest, TheLocalClipboardOfAnotherClientIsOffered) {
    testing::FakeOwner owner("owner text", false);
    call(transfers->sendLocalClipboard());
    // The size counts the bytes of the text: "owner text" is 10.
    EXPECT_EQ(*log,
              (std::vector<std::string>{
                  R"(c clip {"id":"clip-1","kinds":["text"],"sizes":{"text":10},"t":"offer"})"}));
    // The host asks by the id of the offer above, and the text goes out as its answer.
    call(transfers->handleHostClipboard(
        ClipChannelMessage::get(ClipGetMessage{"clip-1", ClipboardKind::text})));
    EXPECT_EQ(log->back(),
              R"(c clip {"id":"clip-1","kind":"text","t":"data","text":"owner text"})");
}

TEST(ViewerDesktopClipboard, WithoutADisplayNothingIsSetAndTheErrorIsSaid) {
    const char* old = std::getenv("DISPLAY");
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    const std::string saved = old ? old : "";
    ::setenv("DISPLAY", ":no-such-display", 1);
    ViewerCoreParts parts;
    const auto error = useDesktopClipboard(parts);
    // Restored ahead of the assertions, since a failing ASSERT returns at once and would leave
    // later tests with the bad display.
    if (old)
        ::setenv("DISPLAY", saved.c_str(), 1);
    else
        ::unsetenv("DISPLAY");
    ASSERT_TRUE(error);
    // rfind with position 0 matches at the start alone, so this checks the prefix and leaves the
    // reason after it open.
    EXPECT_EQ(error->rfind("desktop clipboard unavailable: ", 0), 0u) << *error;
    EXPECT_FALSE(parts.clipboard);
}

}  // namespace
}  // namespace kx
