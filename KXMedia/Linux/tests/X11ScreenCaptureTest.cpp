#include "KXMedia/Linux/X11ScreenCaptureBackend.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "KXMedia/HostScreenCapturer.hpp"
#include "runtime/SerialExecutor.hpp"
#include "runtime/TimerService.hpp"
#include "testsupport/PrivateXServer.hpp"

// After every other header: Xlib defines macros such as None and Bool.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "testsupport/RandRMonitors.hpp"

namespace kx {
namespace {

// The handler another part of the program installed before the capture backend's.
std::atomic<int> foreignErrors{0};
int countForeignError(Display*, XErrorEvent*) {
    ++foreignErrors;
    return 0;
}
const XErrorHandler installedBeforeTheBackend = XSetErrorHandler(countForeignError);

// A client of the test's X server that paints the root window and adds or removes monitors.
class Painter {
  public:
    Painter() : display_(XOpenDisplay(nullptr)) {}
    ~Painter() {
        if (display_) XCloseDisplay(display_);
    }
    bool ok() const { return display_ != nullptr; }
    void fill(int x, int y, int w, int h, unsigned long rgb) {
        const Window root = DefaultRootWindow(display_);
        GC gc = XCreateGC(display_, root, 0, nullptr);
        XSetSubwindowMode(display_, gc, IncludeInferiors);
        XSetForeground(display_, gc, rgb);
        XFillRectangle(display_, root, gc, x, y, static_cast<unsigned>(w),
                       static_cast<unsigned>(h));
        XFreeGC(display_, gc);
        XSync(display_, False);
    }
    void warpPointer(int x, int y) {
        XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, x, y);
        XSync(display_, False);
    }
    Atom addMonitor(const char* name, int x, int y, int w, int h) {
        return testing::addRandRMonitor(display_, name, x, y, w, h);
    }
    void provokeError() {
        XMapWindow(display_, 0x7ffffff);  // no such window
        XSync(display_, False);
    }
    void deleteMonitor(Atom name) {
        if (name == None) return;
        XRRDeleteMonitor(display_, DefaultRootWindow(display_), name);
        XSync(display_, False);
    }

  private:
    Display* display_;
};

std::uint32_t pixelAt(const PixelBuffer& b, std::int64_t x, std::int64_t y) {
    const auto* p = b.baseAddress() + static_cast<std::size_t>(y) * b.bytesPerRow() + x * 4;
    return static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[0];
}

std::shared_ptr<HostScreenCapturer> realCapturer(Executor& video, Timers& timers) {
    return HostScreenCapturer::create({std::make_shared<X11ScreenCaptureBackend>(), nullptr, &video,
                                       &timers, HostScreenCapturer::steadyNowUs,
                                       HostScreenCapturer::sleepUntilSteadyUs});
}

// Damage reaches the capturing connection asynchronously after the painter's
// request is done, so a test waits a bounded time for it to arrive.
bool damageArrives(ScreenGrabStream& stream) {
    for (int i = 0; i < 200; ++i) {
        if (stream.takeDamage()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class X11CaptureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("KX_X11_TESTS"))
            GTEST_SKIP() << "no private X server (tools/test runs one)";
        ASSERT_TRUE(painter.ok());
        painter.fill(0, 0, 1920, 1080, 0x000000);
    }
    X11ScreenCaptureBackend backend;
    Painter painter;
};

TEST_F(X11CaptureTest, PermissionFromTheDisplayAndTheSession) {
    EXPECT_EQ(backend.checkPermission(), ScreenCapturePermissionState::authorized);
    EXPECT_EQ(X11ScreenCaptureBackend(":987").checkPermission(),
              ScreenCapturePermissionState::missing);
    EXPECT_THROW(X11ScreenCaptureBackend(":987").monitors(), ScreenCaptureError);
    setenv("XDG_SESSION_TYPE", "wayland", 1);
    EXPECT_EQ(backend.checkPermission(), ScreenCapturePermissionState::denied);
    setenv("XDG_SESSION_TYPE", "x11", 1);
}

TEST_F(X11CaptureTest, ErrorsOfOtherConnectionsReachTheirHandlerAndNeverFailAGrab) {
    auto stream = backend.openScreen(backend.monitors().at(0), false);
    ASSERT_TRUE(stream);
    const int before = foreignErrors;
    painter.provokeError();
    EXPECT_EQ(foreignErrors, before + 1);
    EXPECT_TRUE(stream->grab());
}

// A server that goes away under a stream and a watch leaves the process running: grabs come
// back empty and both close without waiting.
TEST_F(X11CaptureTest, ALostServerEndsGrabsAndTheWatchQuietly) {
    testing::PrivateXServer server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    X11ScreenCaptureBackend doomed(server.display());
    auto stream = doomed.openScreen(doomed.monitors().at(0), true);
    auto watch = doomed.watchDisplays([] {});
    ASSERT_TRUE(stream && watch);
    ASSERT_TRUE(stream->grab());
    server.stop();
    EXPECT_FALSE(stream->grab());
    stream->takeDamage();
    EXPECT_FALSE(stream->grab());
    watch.reset();
    stream.reset();
    EXPECT_EQ(doomed.checkPermission(), ScreenCapturePermissionState::missing);
}

// The server goes away under a running capture (the desktop session ends): the capturer says
// so once and its stop returns, whatever shared images the stream held.
TEST_F(X11CaptureTest, ALostServerUnderARunningCaptureIsReportedAndStopReturns) {
    testing::PrivateXServer server("1280x720x24");
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    SerialExecutor video("com.vantorix.capture.video");
    TimerService timers;
    auto capturer = HostScreenCapturer::create(
        {std::make_shared<X11ScreenCaptureBackend>(server.display()), nullptr, &video, &timers,
         HostScreenCapturer::steadyNowUs, HostScreenCapturer::sleepUntilSteadyUs});
    std::mutex mutex;
    std::condition_variable changed;
    int frames = 0;
    std::vector<std::string> errors;
    capturer->start(
        CapturePreferences::make(std::nullopt, 60, std::nullopt, true, false),
        [&](const CapturedVideoFrame&) {
            std::lock_guard lock(mutex);
            ++frames;
            changed.notify_all();
        },
        nullptr,
        [&](const ScreenCaptureError& error) {
            std::lock_guard lock(mutex);
            errors.push_back(error.what());
            changed.notify_all();
        });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return frames > 0; }));
    }
    server.stop();
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(
            changed.wait_for(lock, std::chrono::seconds(5), [&] { return !errors.empty(); }));
        EXPECT_EQ(errors, std::vector<std::string>{"ScreenCaptureError.displayLost"});
    }
    EXPECT_FALSE(capturer->isRunning());

    // Stopped on a thread of its own, so that a stop that hangs fails here instead of
    // holding up the whole run.
    auto stopped = std::make_shared<std::promise<void>>();
    std::thread stopper([capturer, stopped] {
        capturer->stop();
        stopped->set_value();
    });
    if (stopped->get_future().wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "the capture stop hangs on the lost display";
        stopper.detach();
        std::_Exit(1);  // the stuck stop would hold the test program for ever
    }
    stopper.join();
}

TEST_F(X11CaptureTest, GrabsOnlyAfterDamageIntoBuffersThatLaterGrabsNeverOverwrite) {
    const auto monitors = backend.monitors();
    ASSERT_FALSE(monitors.empty());
    EXPECT_EQ(monitors[0].width, 1920);
    EXPECT_EQ(monitors[0].height, 1080);
    auto stream = backend.openScreen(monitors[0], false);
    stream->takeDamage();
    EXPECT_FALSE(stream->takeDamage());  // a still screen

    painter.fill(100, 50, 20, 10, 0xff0000);
    EXPECT_TRUE(damageArrives(*stream));
    auto first = stream->grab();
    ASSERT_TRUE(first);
    EXPECT_EQ(pixelAt(*first, 105, 55), 0xff0000u);
    EXPECT_EQ(pixelAt(*first, 5, 5), 0x000000u);
    EXPECT_FALSE(stream->takeDamage());

    painter.fill(100, 50, 20, 10, 0x00ff00);
    EXPECT_TRUE(damageArrives(*stream));
    for (int i = 0; i < 6; ++i) {
        auto later = stream->grab();  // more grabs than the pool keeps free
        ASSERT_TRUE(later);
        EXPECT_EQ(pixelAt(*later, 105, 55), 0x00ff00u);
    }
    EXPECT_EQ(pixelAt(*first, 105, 55), 0xff0000u);  // still the picture it was taken with
}

// The screen as a full grab of another connection sees it.
std::vector<std::uint32_t> fullScreen(int width, int height) {
    Display* d = XOpenDisplay(nullptr);
    std::vector<std::uint32_t> pixels;
    if (!d) return pixels;
    XImage* image = XGetImage(d, DefaultRootWindow(d), 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xffffff);
        XDestroyImage(image);
    }
    XCloseDisplay(d);
    return pixels;
}

// The rows (of those the filter passes) that differ between a picture and pixels of its size.
int rowsThatDiffer(const PixelBuffer& picture, const std::vector<std::uint32_t>& pixels,
                   const std::function<bool(std::int64_t)>& counts = {}) {
    int differ = 0;
    for (std::int64_t y = 0; y < picture.height(); ++y) {
        if (counts && !counts(y)) continue;
        for (std::int64_t x = 0; x < picture.width(); ++x)
            if (pixelAt(picture, x, y) !=
                pixels[static_cast<std::size_t>(y * picture.width() + x)]) {
                ++differ;
                break;
            }
    }
    return differ;
}

// Each grab fetches only the rows changed since its shared image was last grabbed into; with
// pictures held in between (so the images take turns, each with changes of its own to catch
// up on) every picture still equals a full grab of the screen.
TEST_F(X11CaptureTest, GrabsOfTheChangedRowsOnlyGiveThePicturesOfFullGrabs) {
    auto stream = backend.openScreen(backend.monitors().at(0), false);
    std::vector<std::shared_ptr<const PixelBuffer>> held;
    unsigned seed = 3;
    auto next = [&seed](unsigned bound) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % bound;
    };
    for (int round = 0; round < 14; ++round) {
        const auto rects = 1 + next(3);
        for (unsigned i = 0; i < rects; ++i)
            painter.fill(static_cast<int>(next(1900)), static_cast<int>(next(1070)),
                         static_cast<int>(1 + next(300)), static_cast<int>(1 + next(120)),
                         0x010101u * (round + 1) + 0x400000u * i);
        if (round == 9) painter.fill(0, 0, 1920, 1080, 0x203040);
        auto picture = stream->grab();
        ASSERT_TRUE(picture);
        EXPECT_EQ(rowsThatDiffer(*picture, fullScreen(1920, 1080)), 0) << "round " << round;
        held.push_back(picture);
        if (held.size() > static_cast<std::size_t>(round % 3)) held.erase(held.begin());
    }
}

// The pixels of a picture, to compare a later picture with after this one is let go.
std::vector<std::uint32_t> pixelsOf(const PixelBuffer& picture) {
    std::vector<std::uint32_t> pixels;
    for (std::int64_t y = 0; y < picture.height(); ++y)
        for (std::int64_t x = 0; x < picture.width(); ++x) pixels.push_back(pixelAt(picture, x, y));
    return pixels;
}

// Rows in which a picture differs from the earlier one outside the rows it names as changed.
int changesNotNamed(const PixelBuffer& picture, const std::vector<std::uint32_t>& before) {
    const auto& rows = picture.change().rows;
    return rowsThatDiffer(picture, before, [&rows](std::int64_t y) {
        return std::none_of(rows.begin(), rows.end(),
                            [y](const RowSpan& span) { return span.top <= y && y < span.bottom; });
    });
}

std::int64_t namedRows(const PixelBuffer& picture) {
    std::int64_t rows = 0;
    for (const auto& span : picture.change().rows) rows += span.rows();
    return rows;
}

// Every picture names the rows where it may differ from the stream's previous one: whether it
// came from a shared image or (with all of them held) a copy, with the cursor moving between
// grabs; a small change names few rows (a fresh image, all stale, names them all).
TEST_F(X11CaptureTest, EachPictureNamesTheRowsWhereItDiffersFromThePreviousOne) {
    painter.warpPointer(600, 500);
    auto stream = backend.openScreen(backend.monitors().at(0), true);
    auto first = stream->grab();
    ASSERT_TRUE(first);
    EXPECT_NE(first->change().stream, 0u);
    EXPECT_EQ(first->change().sequence, 1u);
    EXPECT_EQ(first->change().rows, (std::vector<RowSpan>{{0, 1080}}));  // nothing before it
    auto before = pixelsOf(*first);
    auto beforeChange = first->change();
    std::vector<std::shared_ptr<const PixelBuffer>> held{std::move(first)};
    unsigned seed = 11;
    auto next = [&seed](unsigned bound) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % bound;
    };
    for (int round = 0; round < 12; ++round) {
        painter.fill(static_cast<int>(next(1800)), static_cast<int>(next(1000)),
                     static_cast<int>(1 + next(100)), static_cast<int>(1 + next(60)),
                     0x030201u * (round + 1));
        if (round % 3 == 1)
            painter.warpPointer(static_cast<int>(next(1900)), static_cast<int>(next(1060)));
        stream->takeDamage();
        auto picture = stream->grab();
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->change().stream, beforeChange.stream);
        EXPECT_EQ(picture->change().sequence, beforeChange.sequence + 1);
        EXPECT_EQ(changesNotNamed(*picture, before), 0) << "round " << round;
        // Once both images in turn exist, each grab into one names its own few changed rows.
        if (round >= 1 && round < 6) EXPECT_LT(namedRows(*picture), 400) << "round " << round;
        before = pixelsOf(*picture);
        beforeChange = picture->change();
        held.push_back(picture);
        // Rounds that hold more pictures than the stream has shared images take copies.
        if (held.size() > (round < 6 ? 1u : 6u)) held.erase(held.begin());
    }
}

// The cursor drawn into a shared image is taken out again when the image is next grabbed
// into, with the pointer elsewhere and nothing else changed: no trace stays behind.
TEST_F(X11CaptureTest, TheCursorLeavesNoTraceInAPictureGrabbedAfterItMoved) {
    painter.warpPointer(400, 300);
    auto stream = backend.openScreen(backend.monitors().at(0), true);
    int lit = 0;
    {
        auto first = stream->grab();
        ASSERT_TRUE(first);
        for (int y = 290; y < 340; ++y)
            for (int x = 390; x < 440; ++x) lit += pixelAt(*first, x, y) != 0;
    }
    ASSERT_GT(lit, 0);
    painter.warpPointer(1500, 900);
    for (int i = 0; i < 3; ++i) {
        stream->takeDamage();
        auto later = stream->grab();  // into the image the first picture left free
        ASSERT_TRUE(later);
        int trace = 0;
        for (int y = 290; y < 340; ++y)
            for (int x = 390; x < 440; ++x) trace += pixelAt(*later, x, y) != 0;
        EXPECT_EQ(trace, 0) << "grab " << i;
    }
}

TEST_F(X11CaptureTest, PicturesHeldAtOnceKeepTheirOwnPixelsAndOutliveTheStream) {
    auto stream = backend.openScreen(backend.monitors().at(0), false);
    // More pictures held at once than the stream has shared images: the later ones are copies.
    std::vector<std::shared_ptr<const PixelBuffer>> held;
    for (unsigned i = 0; i < 7; ++i) {
        painter.fill(200, 100, 8, 8, 0x100000u * (i + 1));
        held.push_back(stream->grab());
        ASSERT_TRUE(held.back());
    }
    stream.reset();
    for (unsigned i = 0; i < held.size(); ++i) {
        EXPECT_EQ(pixelAt(*held[i], 203, 103), 0x100000u * (i + 1)) << "picture " << i;
        EXPECT_EQ(held[i]->width(), 1920);
        EXPECT_GE(held[i]->bytesPerRow(), 1920u * 4);
    }
}

TEST_F(X11CaptureTest, AWaitForDamageEndsWithThePaintOrEmptyOnAStillScreen) {
    auto stream = backend.openScreen(backend.monitors().at(0), false);
    stream->takeDamage();
    EXPECT_FALSE(stream->waitForDamage(20));  // still: the time runs out
    EXPECT_FALSE(stream->waitForDamage(0));

    painter.fill(10, 10, 4, 4, 0x0000ff);
    EXPECT_TRUE(stream->waitForDamage(5000));  // woken by the paint, long before the bound
    auto picture = stream->grab();
    ASSERT_TRUE(picture);
    EXPECT_EQ(pixelAt(*picture, 11, 11), 0x0000ffu);
    EXPECT_FALSE(stream->waitForDamage(0));  // taken: nothing new
}

TEST_F(X11CaptureTest, TheCursorIsDrawnOnlyWhenAsked) {
    const auto monitor = backend.monitors()[0];
    painter.warpPointer(400, 300);
    auto plain = backend.openScreen(monitor, false)->grab();
    auto withCursor = backend.openScreen(monitor, true)->grab();
    ASSERT_TRUE(plain && withCursor);
    int plainLit = 0, cursorLit = 0;
    for (int y = 280; y < 330; ++y) {
        for (int x = 380; x < 430; ++x) {
            plainLit += pixelAt(*plain, x, y) != 0;
            cursorLit += pixelAt(*withCursor, x, y) != 0;
        }
    }
    EXPECT_EQ(plainLit, 0);
    EXPECT_GT(cursorLit, 0);
    // A pointer move is a change when the cursor is drawn.
    auto stream = backend.openScreen(monitor, true);
    stream->takeDamage();
    EXPECT_FALSE(stream->takeDamage());
    painter.warpPointer(420, 310);
    EXPECT_TRUE(stream->takeDamage());
}

TEST_F(X11CaptureTest, MonitorsAddedAndRemovedRaiseChangeEvents) {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::vector<DisplayInfo>> lists;
    SerialExecutor video("com.vantorix.capture.video");
    TimerService timers;
    auto capturer = realCapturer(video, timers);
    capturer->setOnDisplaysChanged([&](const std::vector<DisplayInfo>& list) {
        std::lock_guard lock(mutex);
        lists.push_back(list);
        changed.notify_all();
    });
    const auto waitFor = [&](std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5),
                                [&] { return !lists.empty() && lists.back().size() == count; });
    };
    const auto before = capturer->availableDisplays().size();
    const Atom added = painter.addMonitor("KX-TEST-2", 960, 0, 960, 540);
    struct Removal {
        Painter& painter;
        Atom name;
        ~Removal() { painter.deleteMonitor(name); }
    } removal{painter, added};
    ASSERT_TRUE(waitFor(before + 1));
    {
        std::lock_guard lock(mutex);
        const auto& list = lists.back();
        const auto it = std::find_if(list.begin(), list.end(), [&](const DisplayInfo& d) {
            return d.id == std::to_string(added);
        });
        ASSERT_NE(it, list.end());
        EXPECT_EQ(it->width, 960);
        EXPECT_EQ(it->height, 540);
    }
    // Its place on the screen, where pointer input for it goes.
    const auto monitors = backend.monitors();
    const auto placed = std::find_if(monitors.begin(), monitors.end(),
                                     [&](const ScreenMonitor& m) { return m.number == added; });
    ASSERT_NE(placed, monitors.end());
    EXPECT_EQ(placed->x, 960);
    EXPECT_EQ(placed->y, 0);
    painter.deleteMonitor(added);
    EXPECT_TRUE(waitFor(before));
    removal.name = None;

    // The last reference goes inside a change report: the capturer and its watch end on the
    // watch's own thread, which then leaves without touching them.
    std::weak_ptr<HostScreenCapturer> watched = capturer;
    capturer->setOnDisplaysChanged([&](const std::vector<DisplayInfo>&) {
        std::lock_guard lock(mutex);
        capturer.reset();
        changed.notify_all();
    });
    const Atom again = painter.addMonitor("KX-TEST-3", 0, 0, 960, 540);
    removal.name = again;
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return !capturer; }));
    }
    for (int i = 0; i < 250 && !watched.expired(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(watched.expired());
}

TEST_F(X11CaptureTest, TheCapturerDeliversAChangingScreenAndNothingAfterStop) {
    SerialExecutor video("com.vantorix.capture.video");
    TimerService timers;
    auto capturer = realCapturer(video, timers);
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<CapturedVideoFrame> frames;
    capturer->start(
        CapturePreferences::make(std::nullopt, 60, 1280, false, false),
        [&](const CapturedVideoFrame& f) {
            std::lock_guard lock(mutex);
            frames.push_back(f);
            arrived.notify_all();
        },
        nullptr, nullptr);
    const auto waitFrames = [&](std::size_t n) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, std::chrono::seconds(5), [&] { return frames.size() >= n; });
    };
    ASSERT_TRUE(waitFrames(1));
    painter.fill(0, 0, 64, 64, 0x0000ff);
    ASSERT_TRUE(waitFrames(2));
    capturer->stop();
    std::size_t atStop = 0;
    {
        std::lock_guard lock(mutex);
        atStop = frames.size();
        EXPECT_EQ(frames[0].width, 1280);
        EXPECT_EQ(frames[0].height, 720);
        EXPECT_EQ(frames[0].pixelBuffer->width(), 1920);
        EXPECT_GT(frames[1].presentationTimeUs, frames[0].presentationTimeUs);
        EXPECT_EQ(pixelAt(*frames.back().pixelBuffer, 10, 10), 0x0000ffu);
    }
    painter.fill(0, 0, 64, 64, 0x00ffff);
    std::unique_lock lock(mutex);
    EXPECT_FALSE(arrived.wait_for(lock, std::chrono::milliseconds(300),
                                  [&] { return frames.size() > atStop; }));
}

}  // namespace
}  // namespace kx
