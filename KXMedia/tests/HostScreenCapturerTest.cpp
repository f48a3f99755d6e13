#include "KXMedia/HostScreenCapturer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <latch>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

#include "KXMedia/DisplayList.hpp"
#include "KXMedia/PixelBufferPool.hpp"
#include "runtime/ManualExecutor.hpp"
#include "runtime/RuntimeLog.hpp"
#include "runtime/Timers.hpp"

namespace kx {
namespace {

// What the fake screen shares with the test: damage to report, streams alive, a gate that
// holds openScreen until the test lets it go.
struct ScreenState {
    std::atomic<bool> damage{false};
    std::atomic<bool> failGrab{false};
    std::atomic<bool> displayLost{false};  // the server itself went away
    std::atomic<ScreenCapturePermissionState> permission{ScreenCapturePermissionState::authorized};
    std::atomic<int> liveStreams{0};
    std::atomic<int> grabs{0};
    std::atomic<bool> gateOpenScreen{false};
    std::binary_semaphore entered{0};
    std::binary_semaphore release{0};
    std::function<void()> displaysChanged;
    std::vector<ScreenMonitor> monitors{{101, 0, 0, 1920, 1080, 1, false},
                                        {202, 1920, 0, 1280, 1024, 1, true}};
    std::atomic<int> watches{0};
    std::mutex waitsMutex;
    std::vector<std::int64_t> waits;  // the timeouts the capturer waited for damage with
    // The moments the screen changes at, in order: each is damage from its moment on, and a
    // wait for damage passes the time to the next one (or to its end).
    std::mutex changesMutex;
    std::deque<std::int64_t> changes;
    std::function<std::int64_t()> nowUs;
    std::function<void(std::int64_t)> passTimeTo;  // moves the test's clock on
    void changeEvery(std::int64_t periodUs, std::int64_t fromUs, std::int64_t untilUs) {
        std::lock_guard lock(changesMutex);
        for (auto at = fromUs; at < untilUs; at += periodUs) changes.push_back(at);
    }
    // Takes the changes drawn by now; true when there were any.
    bool takeChanges() {
        std::lock_guard lock(changesMutex);
        bool any = false;
        while (!changes.empty() && changes.front() <= nowUs()) {
            changes.pop_front();
            any = true;
        }
        return any;
    }
    // Waits up to timeoutMs for the next change (none scheduled: at once).
    bool awaitChange(std::int64_t timeoutMs) {
        std::int64_t next = 0;
        {
            std::lock_guard lock(changesMutex);
            if (changes.empty()) return false;
            next = changes.front();
        }
        const auto until = nowUs() + timeoutMs * 1000;
        passTimeTo(std::min(next, until));
        return next <= until && takeChanges();
    }
};

class FakeStream final : public ScreenGrabStream {
  public:
    FakeStream(ScreenState& state, const ScreenMonitor& m)
        : state_(state), pool_(m.width, m.height) {
        ++state_.liveStreams;
    }
    ~FakeStream() override { --state_.liveStreams; }
    bool displayLost() const override { return state_.displayLost; }
    bool takeDamage() override {
        const bool changed = state_.takeChanges();
        return state_.damage.exchange(false) || changed;
    }
    bool waitForDamage(std::int64_t timeoutMs) override {
        {
            std::lock_guard lock(state_.waitsMutex);
            state_.waits.push_back(timeoutMs);
        }
        return takeDamage() || state_.awaitChange(timeoutMs);
    }
    std::shared_ptr<const PixelBuffer> grab() override {
        if (state_.failGrab) return nullptr;
        ++state_.grabs;
        return pool_.acquire();
    }

  private:
    ScreenState& state_;
    PixelBufferPool pool_;
};

class FakeScreen final : public ScreenCaptureBackend {
  public:
    explicit FakeScreen(ScreenState& state) : state_(state) {}
    ScreenCapturePermissionState checkPermission() override { return state_.permission; }
    std::vector<ScreenMonitor> monitors() override { return state_.monitors; }
    std::unique_ptr<ScreenGrabStream> openScreen(const ScreenMonitor& m, bool) override {
        auto stream = std::make_unique<FakeStream>(state_, m);
        if (state_.gateOpenScreen.exchange(false)) {
            state_.entered.release();
            state_.release.acquire();
        }
        return stream;
    }
    std::unique_ptr<DisplayWatch> watchDisplays(std::function<void()> changed) override {
        ++state_.watches;
        state_.displaysChanged = std::move(changed);
        return std::make_unique<DisplayWatch>();
    }

  private:
    ScreenState& state_;
};

// Sound delivered by a thread of its own until the stream is destroyed.
class ThreadSoundStream final : public SystemSoundStream {
  public:
    explicit ThreadSoundStream(std::function<void(CapturedAudioBuffer)> onBuffer)
        : thread_([this, onBuffer] {
              while (!done_) onBuffer(CapturedAudioBuffer::interleavedFloat32(48000, 2, {0, 0}));
          }) {}
    ~ThreadSoundStream() override {
        done_ = true;
        thread_.join();
    }

  private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

class FakeSound final : public SystemSoundBackend {
  public:
    bool fail = false;
    std::unique_ptr<SystemSoundStream> openSystemSound(
        std::function<void(CapturedAudioBuffer)> onBuffer) override {
        if (fail) throw std::runtime_error("no sound server");
        return std::make_unique<ThreadSoundStream>(std::move(onBuffer));
    }
};

// Test timers on a microsecond clock that the capturer's sleeps and waits move on as well, so
// that a timer set after a sleep counts from the moment the sleep ended. Advancing jumps from
// deadline to deadline, firing each on the test's executor and running it until idle.
class ClockTimers final : public Timers {
  public:
    ClockTimers(ManualExecutor& executor, std::atomic<std::int64_t>& clockUs)
        : executor_(executor), clockUs_(clockUs) {}
    std::int64_t nowMs() const override { return clockUs_ / 1000; }
    void advanceBy(std::int64_t ms) {
        const auto targetMs = nowMs() + ms;
        executor_.runReady();
        for (;;) {
            std::vector<Due> due;
            {
                std::lock_guard lock(mutex_);
                const auto deadline = earliestDeadline();
                if (!deadline || *deadline > targetMs) break;
                if (*deadline * 1000 > clockUs_) clockUs_ = *deadline * 1000;
                due = takeDue(nowMs());
            }
            post(std::move(due));
            executor_.runReady();
        }
        if (targetMs * 1000 > clockUs_) clockUs_ = targetMs * 1000;
        executor_.runReady();
    }

  private:
    ManualExecutor& executor_;
    std::atomic<std::int64_t>& clockUs_;
};

struct Delivered {
    std::mutex mutex;
    std::vector<CapturedVideoFrame> frames;
    std::vector<std::string> errors;
    std::size_t count() {
        std::lock_guard lock(mutex);
        return frames.size();
    }
};

class CapturerTest : public ::testing::Test {
  protected:
    CapturerTest() : timers(executor, clockUs) {
        state.passTimeTo = [this](std::int64_t us) {
            if (!forcedUs) clockUs = std::max(clockUs.load(), us);
        };
        state.nowUs = [this] { return nowUs(); };
    }

    // The clock, moved on by the timers, by the capturer's sleeps (which wake wakeLateUs after
    // their moment) and by changes that end a wait; forcedUs, when set, stands in for it (and
    // then sleeps pass no time).
    std::int64_t nowUs() const { return forcedUs ? forcedUs.load() : clockUs.load(); }

    std::shared_ptr<HostScreenCapturer> make(std::shared_ptr<SystemSoundBackend> sound = nullptr) {
        return HostScreenCapturer::create({std::make_shared<FakeScreen>(state), std::move(sound),
                                           &executor, &timers, [this] { return nowUs(); },
                                           [this](std::int64_t us) {
                                               ++sleeps;
                                               state.passTimeTo(
                                                   us + wakeLateUs.exchange(nextWakeLateUs));
                                           }});
    }
    void startVideo(HostScreenCapturer& c, std::int64_t maxFps = 60,
                    std::optional<std::int64_t> maxWidth = std::nullopt) {
        c.start(
            CapturePreferences::make(std::nullopt, maxFps, maxWidth, true, false),
            [this](const CapturedVideoFrame& f) {
                std::lock_guard lock(out.mutex);
                out.frames.push_back(f);
            },
            nullptr,
            [this](const ScreenCaptureError& e) {
                std::lock_guard lock(out.mutex);
                out.errors.push_back(e.what());
            });
    }

    ManualExecutor executor;
    std::atomic<std::int64_t> clockUs{10'000'000};
    ClockTimers timers;
    ScreenState state;
    std::atomic<std::int64_t> forcedUs{0};
    std::atomic<std::int64_t> wakeLateUs{0};      // how late the next sleep wakes
    std::atomic<std::int64_t> nextWakeLateUs{0};  // and the ones after it
    std::atomic<int> sleeps{0};
    Delivered out;

    std::vector<std::int64_t> grabGapsUs() {
        std::lock_guard lock(out.mutex);
        std::vector<std::int64_t> gaps;
        for (std::size_t i = 1; i < out.frames.size(); ++i)
            gaps.push_back(out.frames[i].grabStartedUs - out.frames[i - 1].grabStartedUs);
        return gaps;
    }
};

TEST_F(CapturerTest, FramesOnlyOnDamagePacedToMaxFpsWithMeasuredRate) {
    auto capturer = make();
    startVideo(*capturer, 30);
    timers.advanceBy(0);
    ASSERT_EQ(out.count(), 1u);  // the first picture after a start, damage or not
    timers.advanceBy(300);
    EXPECT_EQ(state.grabs, 1);  // a still screen is not grabbed again

    // A screen that changes all the time is grabbed at 30 fps, never more.
    const auto before = out.count();
    state.changeEvery(1000, nowUs(), nowUs() + 2'000'000);
    timers.advanceBy(2000);
    const auto frames = out.count() - before;
    EXPECT_GE(frames, 59u);
    EXPECT_LE(frames, 61u);
    EXPECT_NEAR(capturer->currentMeasuredFps(), 30, 1.5);
    EXPECT_EQ(out.frames.back().width, 1280);  // the primary monitor is the main display
    EXPECT_EQ(out.frames.back().height, 1024);
    capturer->stop();
    EXPECT_NEAR(capturer->currentMeasuredFps(), 30, 1.5);  // the last figure stays
}

TEST_F(CapturerTest, ChangesAreAwaitedWithinOneFrameIntervalAndTheFirstPictureAtOnce) {
    auto capturer = make();
    startVideo(*capturer, 30);
    const auto startUs = nowUs();
    timers.advanceBy(0);
    ASSERT_EQ(out.count(), 1u);
    EXPECT_EQ(out.frames[0].grabStartedUs, startUs);  // the first picture waits for nothing
    {
        std::lock_guard lock(state.waitsMutex);
        state.waits.clear();
    }
    timers.advanceBy(200);
    {
        std::lock_guard lock(state.waitsMutex);
        // A wait per interval on a still screen, no busy loop.
        EXPECT_GE(state.waits.size(), 5u);
        EXPECT_LE(state.waits.size(), 7u);
        for (const auto timeout : state.waits) EXPECT_EQ(timeout, 33);
    }
    state.damage = true;
    timers.advanceBy(34);
    EXPECT_EQ(out.count(), 2u);
}

// A screen drawn faster than the frame rate is grabbed on a grid of exact intervals: two grabs
// are never closer than one interval, and the sleeps' late wake-ups neither break that nor
// add up into a drift behind the screen.
TEST_F(CapturerTest, TheFrameRateCapHoldsExactlyAndGrabsKeepToTheirGrid) {
    for (const std::int64_t lateUs :
         {std::int64_t{0}, std::int64_t{100}, HostScreenCapturer::wakeSlackUs}) {
        SCOPED_TRACE(lateUs);
        out.frames.clear();
        wakeLateUs = nextWakeLateUs = lateUs;
        state.changeEvery(100, nowUs(), nowUs() + 1'000'000);
        auto capturer = make();
        startVideo(*capturer, 60);  // an interval of 16666 us
        timers.advanceBy(1000);
        capturer->stop();
        // The first grab comes at the start, the others lateUs after their moments.
        const auto gaps = grabGapsUs();
        ASSERT_GE(gaps.size(), 59u);
        EXPECT_EQ(gaps[0], 16'666 + lateUs);
        for (std::size_t i = 1; i < gaps.size(); ++i) ASSERT_EQ(gaps[i], 16'666) << i;
        EXPECT_GT(sleeps, 0);
        sleeps = 0;
    }
}

TEST_F(CapturerTest, AChangeIsGrabbedTheMomentItComesAndTheNextAWholeIntervalAfterIt) {
    auto capturer = make();
    startVideo(*capturer, 60);
    timers.advanceBy(100);  // the first picture, then a still screen
    ASSERT_EQ(out.count(), 1u);
    // Drawn while the capturer waits: grabbed at that moment, not at the next tick.
    // The screen then changes on at once: the next grab waits exactly one interval.
    const std::int64_t changeUs = nowUs() + 20'300;  // after the next tick's moment
    state.changeEvery(100, changeUs, changeUs + 100'000);
    timers.advanceBy(30);
    ASSERT_GE(out.count(), 2u);
    EXPECT_EQ(out.frames[1].grabStartedUs, changeUs);
    timers.advanceBy(20);
    ASSERT_GE(out.count(), 3u);
    EXPECT_EQ(out.frames[2].grabStartedUs, changeUs + 16'666);
}

// A tick held up longer than a wake-up's slack (a busy queue) moves the grid: the grab after it
// still comes a whole interval later, never sooner to catch up.
TEST_F(CapturerTest, ALateTickMovesTheGridInsteadOfCatchingUp) {
    state.changeEvery(100, nowUs(), nowUs() + 200'000);
    auto capturer = make();
    startVideo(*capturer, 60);
    timers.advanceBy(40);
    ASSERT_GE(out.count(), 3u);
    wakeLateUs = 3'000;  // the next sleep only
    timers.advanceBy(60);
    capturer->stop();
    const auto gaps = grabGapsUs();
    ASSERT_GE(gaps.size(), 5u);
    EXPECT_EQ(std::count(gaps.begin(), gaps.end(), 16'666 + 3'000), 1);
    for (const auto gap : gaps) EXPECT_GE(gap, 16'666);
}

// A screen drawn at the frame rate, each drawing 6 ms before the grab it can have: after one
// picture left to the next drawing, every grab follows its drawing at once. The cap holds.
TEST_F(CapturerTest, GrabsThatFellBehindAScreenDrawnAtTheFrameRateCatchUpByOnePicture) {
    auto capturer = make();
    const auto startUs = nowUs();
    state.changeEvery(16'666, startUs + 16'666 - 6'000, startUs + 1'000'000);
    startVideo(*capturer, 60);
    timers.advanceBy(1000);
    capturer->stop();
    std::vector<std::int64_t> lags;  // from each grab's drawing to the grab
    {
        std::lock_guard lock(out.mutex);
        for (const auto& f : out.frames)
            if (f.grabStartedUs > startUs)
                lags.push_back((f.grabStartedUs - (startUs - 6'000)) % 16'666);
    }
    ASSERT_GE(lags.size(), 50u);
    EXPECT_EQ(lags.front(), 6'000);  // the first behind its drawing
    EXPECT_EQ(std::count(lags.begin(), lags.end(), 0), static_cast<long>(lags.size()) - 1);
    for (const auto gap : grabGapsUs()) EXPECT_GE(gap, 16'666);
}

// A single change held back by the cap (a key typed right after a picture) is grabbed at the
// cap's moment, never left for a later change.
TEST_F(CapturerTest, ALoneChangeHeldBackByTheCapIsGrabbedAtTheCapsMoment) {
    auto capturer = make();
    const auto startUs = nowUs();
    startVideo(*capturer, 60);
    timers.advanceBy(200);
    state.changeEvery(1, nowUs() + 20'000, nowUs() + 20'001);  // grabbed on arrival
    state.changeEvery(1, nowUs() + 22'000, nowUs() + 22'001);  // held back by the cap
    timers.advanceBy(100);
    ASSERT_EQ(out.count(), 3u);
    EXPECT_EQ(out.frames[2].grabStartedUs - out.frames[1].grabStartedUs, 16'666);
    EXPECT_GT(out.frames[1].grabStartedUs, startUs);
}

TEST_F(CapturerTest, KeepaliveRepeatsTheLastFrameOnAStillScreen) {
    auto capturer = make();
    startVideo(*capturer);
    timers.advanceBy(0);
    ASSERT_EQ(out.count(), 1u);
    timers.advanceBy(400);  // the first keepalive tick: only 0.4 s since the frame
    EXPECT_EQ(out.count(), 1u);
    timers.advanceBy(500);  // 0.9 s
    ASSERT_EQ(out.count(), 2u);
    timers.advanceBy(1000);
    ASSERT_EQ(out.count(), 4u);
    for (std::size_t i = 1; i < out.frames.size(); ++i) {
        EXPECT_EQ(out.frames[i].pixelBuffer, out.frames[0].pixelBuffer);
        EXPECT_GE(out.frames[i].presentationTimeUs, out.frames[i - 1].presentationTimeUs + 1000);
    }
    EXPECT_EQ(out.frames[1].presentationTimeUs, 900'000 + 10'000'000);
    EXPECT_EQ(state.grabs, 1);  // repeats are no grabs
}

TEST_F(CapturerTest, TimestampsIncreaseByAtLeastOneMillisecondAndRestartWithEachStart) {
    auto capturer = make();
    forcedUs = 10'000'000;
    startVideo(*capturer);
    timers.advanceBy(0);
    forcedUs = 10'000'200;
    state.damage = true;
    timers.advanceBy(34);
    ASSERT_EQ(out.count(), 2u);
    EXPECT_EQ(out.frames[0].presentationTimeUs, 10'000'000);
    EXPECT_EQ(out.frames[1].presentationTimeUs, 10'001'000);

    forcedUs = 9'000'000;  // the chain restarts: the first frame keeps its own stamp
    startVideo(*capturer);
    timers.advanceBy(17);
    ASSERT_EQ(out.count(), 3u);
    EXPECT_EQ(out.frames[2].presentationTimeUs, 9'000'000);
}

TEST_F(CapturerTest, StartOnARunningCapturerEndsTheOldStreamFirst) {
    auto capturer = make();
    startVideo(*capturer);
    startVideo(*capturer, 60, 640);
    EXPECT_EQ(state.liveStreams, 1);
    timers.advanceBy(0);
    ASSERT_EQ(out.count(), 1u);  // the old stream's queued tick is dropped
    EXPECT_EQ(out.frames[0].width, 640);
    EXPECT_EQ(out.frames[0].height, 512);
    capturer->stop();
    EXPECT_EQ(state.liveStreams, 0);
    timers.advanceBy(2000);
    EXPECT_EQ(out.count(), 1u);
    capturer->stop();  // idle: returns at once
}

TEST_F(CapturerTest, AStartOvertakenByAStopTearsDownWhatItBuilt) {
    auto capturer = make();
    state.gateOpenScreen = true;
    std::thread starter([&] { startVideo(*capturer); });
    state.entered.acquire();  // start is inside openScreen
    capturer->stop();
    state.release.release();
    starter.join();
    EXPECT_FALSE(capturer->isRunning());
    EXPECT_EQ(state.liveStreams, 0);
    timers.advanceBy(2000);
    EXPECT_EQ(out.count(), 0u);
}

TEST_F(CapturerTest, TheLaterOfTwoOverlappingStartsWins) {
    auto capturer = make();
    state.gateOpenScreen = true;
    std::thread first([&] { startVideo(*capturer, 60, 640); });
    state.entered.acquire();
    startVideo(*capturer, 60, 1000);
    state.release.release();
    first.join();
    EXPECT_TRUE(capturer->isRunning());
    EXPECT_EQ(state.liveStreams, 1);
    timers.advanceBy(0);
    ASSERT_EQ(out.count(), 1u);
    EXPECT_EQ(out.frames[0].width, 1000);
}

TEST_F(CapturerTest, StopWaitsForTheSoundCallbackInFlightAndNoOldSoundReachesTheNextSession) {
    auto capturer = make(std::make_shared<FakeSound>());
    std::atomic<int> firstSession{0};
    std::atomic<bool> stopReturned{false};
    std::atomic<bool> stopReturnedInside{true};
    std::binary_semaphore inside{0};
    std::binary_semaphore leave{0};
    capturer->start(
        CapturePreferences::make(std::nullopt, 60, std::nullopt, false, true), nullptr,
        [&](const CapturedAudioBuffer&) {
            if (firstSession++ == 0) {
                inside.release();
                leave.acquire();
                stopReturnedInside = stopReturned.load();
            }
        },
        nullptr);
    inside.acquire();
    std::thread stopper([&] {
        capturer->stop();
        stopReturned = true;
    });
    while (capturer->isRunning()) std::this_thread::yield();
    leave.release();
    stopper.join();
    EXPECT_FALSE(stopReturnedInside);
    const int afterStop = firstSession;

    std::atomic<int> secondSession{0};
    capturer->start(
        CapturePreferences::make(std::nullopt, 60, std::nullopt, false, true), nullptr,
        [&](const CapturedAudioBuffer&) { ++secondSession; }, nullptr);
    while (secondSession < 10) std::this_thread::yield();
    capturer->stop();
    EXPECT_EQ(firstSession, afterStop);
}

TEST_F(CapturerTest, SoundThatCannotBeRecordedLeavesVideoOnlyAndIsLoggedOnce) {
    auto sound = std::make_shared<FakeSound>();
    sound->fail = true;
    std::vector<std::string> lines;
    auto previous = setRuntimeLogSink([&](std::string_view line) { lines.emplace_back(line); });
    auto capturer = make(sound);
    for (int i = 0; i < 2; ++i) {
        capturer->start(
            CapturePreferences::make(std::nullopt, 60, std::nullopt, true, true),
            [this](const CapturedVideoFrame& f) { out.frames.push_back(f); }, nullptr, nullptr);
        EXPECT_TRUE(capturer->isRunning());
    }
    timers.advanceBy(0);
    setRuntimeLogSink(previous);
    EXPECT_EQ(out.count(), 1u);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("video only"), std::string::npos);
}

// A lost display server is told as such, whatever the permission probe says after it.
TEST_F(CapturerTest, AScreenThatCannotBeReadReportsOnceByThePermissionAndGoesQuiet) {
    using S = ScreenCapturePermissionState;
    const struct {
        S permission;
        bool lost;
        const char* expected;
    } cases[] = {
        {S::authorized, false, "ScreenCaptureError.reconfirmNeeded"},
        {S::reconfirmNeeded, false, "ScreenCaptureError.reconfirmNeeded"},
        {S::denied, false, "ScreenCaptureError.permissionDenied"},
        {S::missing, false, "ScreenCaptureError.permissionMissing"},
        {S::missing, true, "ScreenCaptureError.displayLost"},
    };
    for (const auto& [permission, lost, expected] : cases) {
        out.frames.clear();
        out.errors.clear();
        state.failGrab = false;
        state.displayLost = false;
        state.permission = S::authorized;
        auto capturer = make();
        startVideo(*capturer);
        timers.advanceBy(0);
        state.failGrab = true;
        state.displayLost = lost;
        state.permission = permission;
        state.damage = true;
        timers.advanceBy(3000);
        EXPECT_EQ(out.count(), 1u);  // no keepalive after the failure either
        ASSERT_EQ(out.errors.size(), 1u);
        EXPECT_EQ(out.errors[0], expected);
        EXPECT_FALSE(capturer->isRunning());
        capturer->stop();
    }
}

TEST_F(CapturerTest, DisplayChangesQueryTheListForTheLatestHandlerAndWatchOnce) {
    auto capturer = make();
    std::vector<std::vector<DisplayInfo>> first, second;
    capturer->setOnDisplaysChanged([&](const std::vector<DisplayInfo>& d) { first.push_back(d); });
    capturer->setOnDisplaysChanged([&](const std::vector<DisplayInfo>& d) { second.push_back(d); });
    EXPECT_EQ(state.watches, 1);
    state.monitors.push_back({303, 0, 1080, 800, 600, 1, false});
    state.displaysChanged();
    EXPECT_TRUE(first.empty());
    ASSERT_EQ(second.size(), 1u);
    ASSERT_EQ(second[0].size(), 3u);
    EXPECT_EQ(second[0][2].name, "Display 3");
}

TEST_F(CapturerTest, NoDisplaysIsAnError) {
    state.monitors.clear();
    auto capturer = make();
    EXPECT_THROW(startVideo(*capturer), ScreenCaptureError);
    EXPECT_FALSE(capturer->isRunning());
}

TEST(DisplayListTest, NamesIdsAndTheMainDisplay) {
    const std::vector<ScreenMonitor> externalFirst{{11, 0, 0, 1920, 1080, 1, false},
                                                   {22, 0, 0, 2560, 1440, 1, true}};
    const auto infos = display::displayInfos(externalFirst);
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos[0].id, "11");
    EXPECT_EQ(infos[0].name, "Display 1");
    EXPECT_FALSE(infos[0].primary);
    EXPECT_EQ(infos[1].name, "Main Display");
    EXPECT_TRUE(infos[1].primary);
    // Without a primary monitor the first is the main display.
    auto noPrimary = externalFirst;
    noPrimary[1].primary = false;
    EXPECT_EQ(display::displayInfos(noPrimary)[0].name, "Main Display");
    EXPECT_EQ(display::displayInfos(noPrimary)[1].name, "Display 2");

    EXPECT_EQ(display::chooseMonitor(externalFirst, "11")->number, 11u);
    EXPECT_EQ(display::chooseMonitor(externalFirst, "99")->number, 22u);
    EXPECT_EQ(display::chooseMonitor(externalFirst, std::nullopt)->number, 22u);
    EXPECT_EQ(display::chooseMonitor(noPrimary, "99")->number, 11u);
    EXPECT_FALSE(display::chooseMonitor({}, "11"));
}

TEST(DisplayListTest, OutputSizes) {
    struct Case {
        std::int64_t w, h;
        std::optional<std::int64_t> maxWidth;
        std::int64_t ew, eh;
    };
    const Case cases[] = {
        {3024, 1964, std::nullopt, 3024, 1964},
        {3024, 1964, 1920, 1920, 1246},
        {3024, 1964, 3024, 3024, 1964},
        {3024, 1964, 0, 3024, 1964},
        {3024, 1964, -5, 3024, 1964},
        {1365, 767, std::nullopt, 1364, 766},
        {1, 3, std::nullopt, 2, 2},
        {1920, 1080, 100, 320, 180},  // the viewer's cap is never below 320 px
        {1920, 1080, 320, 320, 180},
    };
    for (const auto& c : cases) {
        const auto [w, h] = display::outputSize(c.w, c.h, c.maxWidth);
        EXPECT_EQ(w, c.ew) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.eh) << c.w << "x" << c.h;
    }
}

TEST(DisplayListTest, PermissionStatesAndPreferenceClamps) {
    using S = ScreenCapturePermissionState;
    EXPECT_EQ(display::permissionState(false, false, false), S::missing);
    EXPECT_EQ(display::permissionState(true, true, true), S::denied);
    EXPECT_EQ(display::permissionState(true, false, true), S::authorized);
    EXPECT_EQ(display::permissionState(true, false, false), S::missing);
    EXPECT_EQ(CapturePreferences::make(std::nullopt, 0, std::nullopt, true, true).maxFps, 1);
    EXPECT_EQ(CapturePreferences::make(std::nullopt, 120, std::nullopt, true, true).maxFps, 60);
}

TEST(PixelBufferPoolTest, ABufferStillHeldIsNeverHandedOutAgain) {
    PixelBufferPool pool(4, 2, 2);
    auto a = pool.acquire();
    const auto* addressA = a->baseAddress();
    auto b = pool.acquire();
    EXPECT_NE(b->baseAddress(), addressA);
    b.reset();
    auto c = pool.acquire();  // b's memory comes back; a's does not
    EXPECT_NE(c->baseAddress(), addressA);
    EXPECT_EQ(pool.createdCount(), 2u);
    // Buffers outlive their pool.
    auto pool2 = std::make_unique<PixelBufferPool>(4, 2);
    auto kept = pool2->acquire();
    pool2.reset();
    kept->baseAddress()[0] = 1;
}

}  // namespace
}  // namespace kx
