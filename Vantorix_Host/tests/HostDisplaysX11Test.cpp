// The host's displays on a real X server: RandR monitors give the pointer's bounds, and losing
// the active one during a session moves input and capture to the first display left.

#include <gtest/gtest.h>

#include <cstdlib>

#include "KXMedia/Linux/X11ScreenCaptureBackend.hpp"
#include "Vantorix_Host/HostDisplayGeometry.hpp"
#include "Vantorix_Host/HostSessionEvents.hpp"
#include "Vantorix_Host/tests/HostFakes.hpp"
#include "input/tests/RecordingSink.hpp"

// After every other header: Xlib defines macros such as None and Bool.
#include "testsupport/RandRMonitors.hpp"

namespace kx {
namespace {

// A client of the test's X server that adds and deletes RandR monitors.
class Monitors {
  public:
    Monitors() : display_(XOpenDisplay(nullptr)) {}
    ~Monitors() {
        // Monitors still listed are deleted while the connection is open, so a test that stops
        // early leaves none on the server. Without a display the list is empty and root() is not
        // reached.
        for (const Atom name : added_) XRRDeleteMonitor(display_, root(), name);
        if (display_) XCloseDisplay(display_);
    }
    bool ok() const { return display_ != nullptr; }
    Atom add(const char* name, int x, int y, int w, int h) {
        const Atom atom = testing::addRandRMonitor(display_, name, x, y, w, h);
        added_.push_back(atom);
        return atom;
    }
    void remove(Atom name) {
        XRRDeleteMonitor(display_, root(), name);
        // Waits until the server has handled the deletion; otherwise the capture backend could
        // still read the old monitor list.
        XSync(display_, False);
        // Forgets the name so that the destructor does not delete it a second time.
        std::erase(added_, name);
    }

  private:
    Window root() const { return DefaultRootWindow(display_); }
    Display* display_;
    std::vector<Atom> added_;
};

class HostDisplaysX11Test : public ::testing::Test, public test::HostStateBase {
  protected:
    void SetUp() override {
        // These tests need a real X server, so they run just when the variable is set and are
        // skipped otherwise.
        if (std::getenv("KX_X11_TESTS") == nullptr) GTEST_SKIP() << "no X server (with-xvfb.sh)";
        ASSERT_TRUE(monitors.ok());
        // Two areas side by side with different heights: the left one spans x 0 to 959, the right
        // one starts at 960 and is half as tall.
        left = monitors.add("KX-HOST-LEFT", 0, 0, 960, 1080);
        right = monitors.add("KX-HOST-RIGHT", 960, 0, 960, 540);
    }
    // Finds the id the backend gave the monitor at this corner, or an empty string. At x 0 the
    // width must be 960 too, because another monitor, such as one covering the whole screen, may
    // share that corner.
    std::string idAt(int x, int y) {
        for (const auto& m : backend.monitors())
            if (m.x == x && m.y == y && (x != 0 || m.width == 960)) return std::to_string(m.number);
        return {};
    }
    std::vector<DisplayInfo> displays() {
        std::vector<DisplayInfo> out;
        for (const auto& m : backend.monitors())
            out.push_back({std::to_string(m.number), "monitor", m.width, m.height, 1, m.primary});
        return out;
    }

    X11ScreenCaptureBackend backend;
    Monitors monitors;
    Atom left = None, right = None;
};

TEST_F(HostDisplaysX11Test, EachMonitorIdGivesItsRectangleOthersTheMainOne) {
    const std::string leftId = idAt(0, 0), rightId = idAt(960, 0);
    ASSERT_FALSE(leftId.empty());
    ASSERT_FALSE(rightId.empty());
    const auto all = backend.monitors();
    EXPECT_EQ(makeDisplayBounds(all, leftId), (DisplayBounds{0, 0, 960, 1080, std::nullopt}));
    EXPECT_EQ(makeDisplayBounds(all, rightId), (DisplayBounds{960, 0, 960, 540, std::nullopt}));
    const auto main = std::find_if(all.begin(), all.end(), [](auto& m) { return m.primary; });
    // The server may name no primary monitor; the first of the list then counts as the main one,
    // the same rule the geometry follows.
    const auto& expected = main != all.end() ? *main : all.front();
    const auto mainBounds = makeDisplayBounds(all, std::to_string(expected.number));
    // Ids that match no monitor, are no number, or are too large for 32 bits (4294967296 is 2 to
    // the power of 32) fall back to the main monitor's bounds.
    for (const char* id : {"0", "main", "99", "4294967296", ""})
        EXPECT_EQ(makeDisplayBounds(all, id), mainBounds) << "display " << id;
}

TEST_F(HostDisplaysX11Test, LosingTheActiveMonitorMovesInputAndCapture) {
    const std::string rightId = idAt(960, 0);
    ASSERT_FALSE(rightId.empty());
    auto capture = std::make_shared<test::FakeCapture>(log);
    auto sink = std::make_shared<testing::RecordingSink>();
    // Input starts with bounds that are neither monitor's, so the pointer check at the end passes
    // just when the session has handed over new ones.
    auto input = std::make_shared<HostInputController>(
        DisplayBounds{0, 0, 1920, 1080, std::nullopt}, false, sink, [] { return true; });
    HostSessionServices services;
    services.input = input;
    services.capture = capture;
    // Reads the monitors anew at each call, so bounds asked for after the removal describe the
    // layout of that moment.
    services.displayBounds = [this](const std::string& id) {
        return makeDisplayBounds(backend.monitors(), id).value_or(DisplayBounds{});
    };
    auto events = std::make_shared<HostSessionEvents>(state, executor, timers, services);
    // Displays and the active id are set before the session starts, because the first capture
    // start takes its display from them.
    state.setDisplays(displays());
    state.setActiveDisplayId(rightId);
    SessionGrants grants;
    grants.access = AccessLevel::control;
    events->receiveSessionEvent(hostevent::SessionStarted{"s1", "v1", "Viewer", grants});
    executor.runReady();
    ASSERT_EQ(capture->starts.size(), 1u);
    EXPECT_EQ(capture->starts[0].displayId, rightId);

    monitors.remove(right);
    // This local list hides the fixture's atom of the same name. It is read after the removal, so
    // it holds the monitors that remain.
    const auto left = displays();
    ASSERT_FALSE(left.empty());
    spawn(executor, events->handleDisplaysChanged(left));
    executor.runReady();
    EXPECT_EQ(state.activeDisplayId(), left.front().id);
    // The session stays up and capture is started a second time, now for the first display left.
    ASSERT_EQ(capture->starts.size(), 2u);
    EXPECT_EQ(capture->starts[1].displayId, left.front().id);
    const auto bounds = makeDisplayBounds(backend.monitors(), left.front().id);
    ASSERT_TRUE(bounds);
    // Drops what was recorded so far, so the last action below belongs to the move that follows.
    sink->take();
    input->handlePointerMove(0.5, 0.5, 1, false);  // the picture's centre: the new display's
    const auto actions = sink->take();
    ASSERT_FALSE(actions.empty());
    const auto* move = std::get_if<MouseMoveAction>(&actions.back());
    ASSERT_NE(move, nullptr);
    // The normalized centre must land in the middle of the new display: for one at x 0 with width
    // 960 that is 480, give or take one for rounding.
    EXPECT_NEAR(move->x, bounds->x + bounds->width / 2, 1);
    EXPECT_NEAR(move->y, bounds->y + bounds->height / 2, 1);

    events->receiveSessionEvent(hostevent::Ended{});  // its timer ends with it
    executor.runReady();
}

}  // namespace
}  // namespace kx
