#include "platform/X11Connection.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "testsupport/PrivateXServer.hpp"

// After every other header: Xlib defines macros such as None and Bool.
#include <X11/Xlib.h>

namespace kx {

// The test's own lost display, kept reachable.
Display* abandonedDisplay = nullptr;

namespace {

// Handlers that another part of the program installed before the first connection of ours.
std::atomic<int> foreignErrors{0};
std::atomic<int> lastForeignError{0};
int countForeignError(Display*, XErrorEvent* event) {
    ++foreignErrors;
    lastForeignError = event->error_code;
    return 0;
}
std::atomic<int> foreignLosses{0};
int countForeignLoss(Display*) {
    ++foreignLosses;
    return 0;
}
const XErrorHandler installedBefore = XSetErrorHandler(countForeignError);
const XIOErrorHandler installedBeforeIO = XSetIOErrorHandler(countForeignLoss);

constexpr Window noSuchWindow = 0x7ffffff0;

class X11ConnectionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("KX_X11_TESTS")) GTEST_SKIP() << "no X server (run under with-xvfb.sh)";
    }
};

// Each failing request is counted on the connection it was sent on and nowhere else.
TEST_F(X11ConnectionTest, ErrorsAreCountedOnTheirOwnConnection) {
    auto a = X11Connection::open();
    auto b = X11Connection::open();
    ASSERT_TRUE(a && b);
    const int foreignBefore = foreignErrors;

    struct Case {
        X11Connection* on;
        void (*provoke)(Display*);
        int code;
    };
    const Case cases[] = {
        {a.get(), [](Display* d) { XDestroyWindow(d, noSuchWindow); }, BadWindow},
        {b.get(), [](Display* d) { XFreeColormap(d, 0x7ffffff); }, BadColor},
        {a.get(), [](Display* d) { XDeleteProperty(d, DefaultRootWindow(d), 0x7ffffff); }, BadAtom},
    };
    for (const Case& c : cases) {
        X11Connection* other = c.on == a.get() ? b.get() : a.get();
        const auto before = c.on->errorCount();
        const auto otherBefore = other->errorCount();
        c.provoke(c.on->display());
        XSync(c.on->display(), False);
        EXPECT_EQ(c.on->errorCount(), before + 1) << c.code;
        EXPECT_EQ(c.on->lastErrorCode(), c.code);
        EXPECT_EQ(other->errorCount(), otherBefore) << c.code;
        EXPECT_TRUE(c.on->alive());
    }
    EXPECT_EQ(foreignErrors, foreignBefore);
}

// A display opened elsewhere keeps the handler it had before ours were installed.
TEST_F(X11ConnectionTest, ErrorsOfOtherDisplaysReachTheHandlerInstalledBefore) {
    auto ours = X11Connection::open();
    ASSERT_TRUE(ours);
    Display* foreign = XOpenDisplay(nullptr);
    ASSERT_TRUE(foreign);
    const int before = foreignErrors;
    XMapWindow(foreign, noSuchWindow);
    XSync(foreign, False);
    EXPECT_EQ(foreignErrors, before + 1);
    EXPECT_EQ(lastForeignError, BadWindow);
    EXPECT_EQ(ours->errorCount(), 0u);
    XCloseDisplay(foreign);
}

// Connections used from several threads at once: every error lands on its own connection.
TEST_F(X11ConnectionTest, ConcurrentConnectionsCountExactly) {
    constexpr int threads = 4, errorsEach = 25;
    std::vector<std::unique_ptr<X11Connection>> connections;
    for (int i = 0; i < threads; ++i) {
        connections.push_back(X11Connection::open());
        ASSERT_TRUE(connections.back());
    }
    std::vector<std::thread> workers;
    for (auto& connection : connections) {
        workers.emplace_back([c = connection.get()] {
            for (int i = 0; i < errorsEach; ++i) {
                XDestroyWindow(c->display(), noSuchWindow);
                XSync(c->display(), False);
            }
        });
    }
    for (auto& worker : workers) worker.join();
    for (const auto& connection : connections) {
        EXPECT_EQ(connection->errorCount(), static_cast<std::uint64_t>(errorsEach));
    }
}

// A server that goes away marks only its own connection dead, leaves the process running and
// is not reported to the handler installed before, which still hears of a display opened
// elsewhere; the other server's connection carries on.
TEST_F(X11ConnectionTest, ALostServerMarksOnlyItsConnectionDead) {
    testing::PrivateXServer server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    auto doomed = X11Connection::open(server.display());
    auto other = X11Connection::open();
    ASSERT_TRUE(doomed && other);
    EXPECT_EQ(doomed->name(), server.display());
    Display* foreign = XOpenDisplay(server.display().c_str());
    ASSERT_TRUE(foreign);
    XSetIOErrorExitHandler(
        foreign, [](Display*, void*) {}, nullptr);  // instead of exit
    const int lossesBefore = foreignLosses;

    server.stop();
    XSync(doomed->display(), False);  // finds the connection gone
    EXPECT_FALSE(doomed->alive());
    XSync(doomed->display(), False);  // a later call returns at once
    EXPECT_EQ(foreignLosses, lossesBefore);
    XSync(foreign, False);
    EXPECT_EQ(foreignLosses, lossesBefore + 1);
    // Like ours, a lost display cannot be closed: its socket is, its memory stays reachable.
    close(ConnectionNumber(foreign));
    abandonedDisplay = foreign;

    EXPECT_TRUE(other->alive());
    XDestroyWindow(other->display(), noSuchWindow);
    XSync(other->display(), False);
    EXPECT_EQ(other->errorCount(), 1u);
    doomed.reset();  // closing a dead connection does not hang
}

TEST(X11ConnectionOpen, AMissingDisplayGivesNoConnection) {
    EXPECT_EQ(X11Connection::open(":4711"), nullptr);
}

}  // namespace
}  // namespace kx
