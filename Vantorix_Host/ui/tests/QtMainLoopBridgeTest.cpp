// The Qt event loop as the main executor: jobs from any thread run on the Qt thread in each
// poster's order, wake-ups coalesce into one queued call, a shutdown run through quitAfter
// finishes on the loop before exec() returns, and nothing runs after shutdown().

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "Vantorix_Host/ui/QtMainLoopBridge.hpp"
#include "runtime/MainLoopExecutor.hpp"

namespace kx {
namespace {

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "kx_qt_main_loop_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

class QtMainLoopBridgeTest : public ::testing::Test {
  protected:
    QtMainLoopBridgeTest() { application(); }
    // Runs the Qt loop until quit or a generous guard ends it.
    static void runLoop() {
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        guard.start(10'000);
        ASSERT_EQ(QCoreApplication::exec(), 0) << "the loop was ended by the guard";
    }
    MainLoopExecutor executor;
};

TEST_F(QtMainLoopBridgeTest, JobsFromManyThreadsRunOnTheQtThreadInEachPostersOrder) {
    QtMainLoopBridge bridge(executor);
    constexpr int posters = 8;
    constexpr int perPoster = 500;
    std::map<int, std::vector<int>> seen;  // Qt thread only
    bool offThread = false;
    int ran = 0;
    const QThread* qtThread = QThread::currentThread();
    std::vector<std::thread> threads;
    for (int poster = 0; poster < posters; ++poster)
        threads.emplace_back([&, poster] {
            for (int i = 0; i < perPoster; ++i)
                executor.post([&, poster, i] {
                    if (QThread::currentThread() != qtThread) offThread = true;
                    seen[poster].push_back(i);
                    if (++ran == posters * perPoster) QCoreApplication::quit();
                });
        });
    for (auto& thread : threads) thread.join();
    runLoop();
    EXPECT_FALSE(offThread);
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(posters));
    for (const auto& [poster, order] : seen) {
        ASSERT_EQ(order.size(), static_cast<std::size_t>(perPoster)) << poster;
        for (int i = 0; i < perPoster; ++i) ASSERT_EQ(order[i], i) << "poster " << poster;
    }
}

TEST_F(QtMainLoopBridgeTest, PostsWhileACallIsPendingQueueNoFurtherCall) {
    QtMainLoopBridge bridge(executor);
    int ran = 0;
    for (int i = 0; i < 100; ++i) executor.post([&] { ++ran; });
    EXPECT_EQ(bridge.queuedCalls(), 1u);
    QCoreApplication::processEvents();
    EXPECT_EQ(ran, 100);
    // A job posting from inside the drain is run by the next queued call, not lost.
    executor.post([&] { executor.post([&] { ++ran; }); });
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(ran, 101);
    EXPECT_EQ(executor.pendingJobs(), 0u);
}

TEST_F(QtMainLoopBridgeTest, JobsPostedBeforeTheBridgeExistedStillRun) {
    bool ran = false;
    executor.post([&] { ran = true; });
    QtMainLoopBridge bridge(executor);
    QCoreApplication::processEvents();
    EXPECT_TRUE(ran);
}

TEST_F(QtMainLoopBridgeTest, TheShutdownRunsOnTheLoopBeforeItEnds) {
    QtMainLoopBridge bridge(executor);
    std::vector<std::string> steps;
    const QThread* qtThread = QThread::currentThread();
    // The shutdown is asked for from another thread, takes a further turn of the loop and
    // says when it has stopped.
    std::thread asker([&] {
        bridge.quitAfter([&](std::function<void()> stopped) {
            steps.push_back(QThread::currentThread() == qtThread ? "shutdown on the Qt thread"
                                                                 : "shutdown elsewhere");
            executor.post([&, stopped] {
                steps.push_back("sessions ended");
                stopped();
            });
        });
    });
    asker.join();
    runLoop();
    steps.push_back("loop ended");
    EXPECT_EQ(steps, (std::vector<std::string>{"shutdown on the Qt thread", "sessions ended",
                                               "loop ended"}));
}

TEST_F(QtMainLoopBridgeTest, NothingRunsAfterShutdown) {
    int ran = 0;
    {
        QtMainLoopBridge bridge(executor);
        executor.post([&] { ++ran; });  // queued call pending when the bridge shuts down
        bridge.shutdown();
        executor.post([&] { ++ran; });
        QCoreApplication::processEvents();
        bridge.drain();
        EXPECT_EQ(ran, 0);
    }
    // The wake-up outlives the bridge inside the executor and stays harmless.
    executor.post([&] { ++ran; });
    QCoreApplication::processEvents();
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(executor.pendingJobs(), 3u);
}

}  // namespace
}  // namespace kx
