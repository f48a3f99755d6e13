#include "input/XTestInputSink.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "input/HostInputController.hpp"
#include "input/SpareKeycodePool.hpp"
#include "input/UnicodeText.hpp"
#include "input/X11Keyboard.hpp"
#include "platform/X11Connection.hpp"

namespace kx {

namespace {

bool isRelease(const InjectedInputAction& action) {
    if (const auto* b = std::get_if<MouseButtonAction>(&action)) return !b->down;
    if (const auto* k = std::get_if<KeyAction>(&action)) return !k->down;
    return false;
}

unsigned xButtonOf(MouseButton b) {
    switch (b) {
        case MouseButton::left:
            return 1;
        case MouseButton::middle:
            return 2;
        case MouseButton::right:
            return 3;
        case MouseButton::b4:
            return 8;
        case MouseButton::b5:
            return 9;
    }
    return 1;
}

int toPixel(double v) {
    if (!std::isfinite(v)) return 0;
    return static_cast<int>(std::lround(std::clamp(v, -1e6, 1e6)));
}

// A wheel delta as a bounded number: NaN and infinities are no movement.
double finiteDelta(double v) {
    return std::isfinite(v) ? std::clamp(v, -1e6, 1e6) : 0;
}

// The keys lifted while text is typed: any of them held would turn characters into shortcuts.
constexpr std::uint16_t kShortcutModifiers[] = {
    HostInputController::kLeftControl, HostInputController::kRightControl,
    HostInputController::kLeftAlt,     HostInputController::kRightAlt,
    HostInputController::kLeftSuper,   HostInputController::kRightSuper};

}  // namespace

std::filesystem::path XTestInputSink::defaultStateFile(const std::string& displayName) {
    std::string safe;
    for (char c : displayName) safe += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    std::filesystem::path folder;
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run) {
        folder = std::filesystem::path(run) / "Vantorix";
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        folder = std::filesystem::path(home) / ".cache" / "Vantorix";
    } else {
        return {};
    }
    return folder / ("spare-keycodes-" + safe);
}

XTestInputSink::XTestInputSink(Options options) : options_(std::move(options)) {
    connection_ = X11Connection::open(options_.displayName);
    if (connection_) {
        Display* dpy = connection_->display();
        int event = 0, error = 0, major = 0, minor = 0;
        if (XTestQueryExtension(dpy, &event, &error, &major, &minor)) {
            // Keep working while another client grabs the server.
            XTestGrabControl(dpy, True);
            keyboard_ = std::make_unique<X11Keyboard>(dpy);
            pool_ = std::make_unique<SpareKeycodePool>(dpy, options_.spareKeycodeStateFile);
            permitted_ = connection_->alive();
        }
    }
    thread_ = std::thread([this] { run(); });
}

XTestInputSink::~XTestInputSink() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
        queue_.clear();
    }
    wake_.notify_all();
    thread_.join();
}

void XTestInputSink::perform(InjectedInputAction action) {
    {
        std::lock_guard guard(lock_);
        if (stopping_) return;
        const std::size_t size = queue_.size();
        if (size >= kQueueCapacity && !(isRelease(action) && size < 2 * kQueueCapacity)) {
            ++counters_.droppedFull;
            return;
        }
        queue_.push_back(std::move(action));
    }
    wake_.notify_one();
}

void XTestInputSink::waitIdle() {
    std::unique_lock lk(lock_);
    idle_.wait(lk, [this] { return stopping_ || (queue_.empty() && !busy_); });
}

XTestInputSink::Counters XTestInputSink::counters() const {
    std::lock_guard guard(lock_);
    return counters_;
}

void XTestInputSink::run() {
    pthread_setname_np(pthread_self(), "input-sink");
    bool synced = true;
    bool lent = false;
    for (;;) {
        InjectedInputAction next;
        {
            std::unique_lock lk(lock_);
            if (stopping_) break;
            if (queue_.empty()) {
                if (!synced) {
                    lk.unlock();
                    if (permitted_) XSync(connection_->display(), False);
                    synced = true;
                    continue;
                }
                busy_ = false;
                idle_.notify_all();
                if (lent) {
                    wake_.wait_for(lk, std::chrono::milliseconds(100));
                    if (queue_.empty() && !stopping_) {
                        lk.unlock();
                        lent = permitted_ && pool_->giveBackIdle();
                    }
                } else {
                    wake_.wait(lk);
                }
                continue;
            }
            next = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
        }
        synced = false;
        if (!permitted_) {
            std::lock_guard guard(lock_);
            ++counters_.droppedNoDisplay;
            continue;
        }
        execute(next);
        if (std::holds_alternative<UnicodeChunkAction>(next)) lent = true;
        if (!connection_->alive()) permitted_ = false;
    }
    if (permitted_) releaseEverything();
    if (pool_ && permitted_) pool_->giveBackAll();
    pool_.reset();
    std::lock_guard guard(lock_);
    busy_ = false;
    idle_.notify_all();
}

void XTestInputSink::execute(const InjectedInputAction& action) {
    if (const auto* m = std::get_if<MouseMoveAction>(&action)) {
        moveTo(toPixel(m->x), toPixel(m->y));
    } else if (const auto* b = std::get_if<MouseButtonAction>(&action)) {
        button(xButtonOf(b->button), b->down, toPixel(b->x), toPixel(b->y));
    } else if (const auto* s = std::get_if<ScrollAction>(&action)) {
        scroll(*s);
    } else if (const auto* k = std::get_if<KeyAction>(&action)) {
        key(k->keyCode, k->down);
    } else if (const auto* t = std::get_if<UnicodeChunkAction>(&action)) {
        text(t->utf16);
    }
    XFlush(connection_->display());
}

void XTestInputSink::moveTo(int x, int y) {
    XTestFakeMotionEvent(connection_->display(), -1, x, y, CurrentTime);
}

void XTestInputSink::warpIfElsewhere(int x, int y) {
    Display* dpy = connection_->display();
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (!XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &rx, &ry, &wx, &wy, &mask) ||
        rx != x || ry != y) {
        moveTo(x, y);
    }
}

void XTestInputSink::button(unsigned xButton, bool down, int x, int y) {
    if (!down && !heldButtons_.count(xButton)) return;
    warpIfElsewhere(x, y);
    XTestFakeButtonEvent(connection_->display(), xButton, down ? True : False, CurrentTime);
    if (down) {
        heldButtons_.insert(xButton);
    } else {
        heldButtons_.erase(xButton);
    }
}

void XTestInputSink::scroll(const ScrollAction& a) {
    const double dy = finiteDelta(a.dy);
    const double dx = finiteDelta(a.dx);
    long clicksY = 0, clicksX = 0;
    if (a.unit == ScrollUnit::line) {
        clicksY = std::lround(dy);
        clicksX = std::lround(dx);
    } else {
        if (a.phase == ScrollPhase::began) carryX_ = carryY_ = 0;
        carryY_ += dy;
        carryX_ += dx;
        clicksY = static_cast<long>(std::trunc(carryY_ / kPixelsPerWheelClick));
        clicksX = static_cast<long>(std::trunc(carryX_ / kPixelsPerWheelClick));
        carryY_ -= static_cast<double>(clicksY) * kPixelsPerWheelClick;
        carryX_ -= static_cast<double>(clicksX) * kPixelsPerWheelClick;
    }
    clicksY = std::clamp<long>(clicksY, -kMaxWheelClicks, kMaxWheelClicks);
    const long rest = kMaxWheelClicks - std::labs(clicksY);
    clicksX = std::clamp<long>(clicksX, -rest, rest);
    const int x = toPixel(a.x), y = toPixel(a.y);
    Display* dpy = connection_->display();
    // Positive deltas scroll up and left.
    const auto wheel = [&](unsigned b, long n) {
        for (long i = 0; i < n; ++i) {
            warpIfElsewhere(x, y);
            XTestFakeButtonEvent(dpy, b, True, CurrentTime);
            XTestFakeButtonEvent(dpy, b, False, CurrentTime);
        }
    };
    wheel(clicksY > 0 ? 4 : 5, std::labs(clicksY));
    wheel(clicksX > 0 ? 6 : 7, std::labs(clicksX));
}

void XTestInputSink::pressX(unsigned keycode, bool down) {
    XTestFakeKeyEvent(connection_->display(), keycode, down ? True : False, CurrentTime);
}

void XTestInputSink::key(std::uint16_t evdev, bool down) {
    Display* dpy = connection_->display();
    const auto kc = keyboard_->xKeycode(evdev);
    if (!kc) return;
    auto held = heldKeys_.find(evdev);
    const auto setAutorepeat = [&](bool on) {
        XKeyboardControl control{};
        control.key = static_cast<int>(*kc);
        control.auto_repeat_mode = on ? AutoRepeatModeOn : AutoRepeatModeOff;
        XChangeKeyboardControl(dpy, KBKey | KBAutoRepeatMode, &control);
    };
    const auto forget = [&] {
        if (savedAutorepeat_[*kc]) setAutorepeat(true);
        savedAutorepeat_.erase(*kc);
        heldKeys_.erase(evdev);
    };
    if (!down) {
        if (held != heldKeys_.end()) {
            pressX(*kc, false);
            forget();
        }
        return;
    }
    if (held != heldKeys_.end()) {
        // A second key-down of a held key: a fresh press, not a repeat the server would merge.
        pressX(*kc, false);
    }
    if (X11Keyboard::isForbiddenKeysym(keyboard_->keysymAtCurrentLevel(*kc))) {
        if (held != heldKeys_.end()) forget();
        std::lock_guard guard(lock_);
        ++counters_.droppedKeys;
        return;
    }
    if (held == heldKeys_.end()) {
        XKeyboardState state{};
        XGetKeyboardControl(dpy, &state);
        savedAutorepeat_[*kc] = (state.auto_repeats[*kc / 8] >> (*kc % 8)) & 1;
        setAutorepeat(false);
    }
    pressX(*kc, true);
    heldKeys_[evdev] = *kc;
}

void XTestInputSink::tapKeysym(unsigned long keysym) {
    if (auto kc = keyboard_->keycodeForKeysym(keysym)) {
        pressX(*kc, true);
        pressX(*kc, false);
    }
}

void XTestInputSink::text(const std::vector<std::uint16_t>& utf16) {
    std::vector<unsigned> lifted;
    for (std::uint16_t evdev : kShortcutModifiers) {
        if (auto it = heldKeys_.find(evdev); it != heldKeys_.end()) {
            pressX(it->second, false);
            lifted.push_back(it->second);
        }
    }
    for (char32_t cp : decodeUtf16(utf16)) {
        if (cp == U'\r') {
            tapKeysym(XK_Return);
        } else if (cp == U'\t') {
            tapKeysym(XK_Tab);
        } else if (auto kc = pool_->lend(X11Keyboard::keysymForCodePoint(cp))) {
            pressX(*kc, true);
            pressX(*kc, false);
            XFlush(connection_->display());
            pool_->touch(*kc);
        }
    }
    for (unsigned kc : lifted) pressX(kc, true);
}

void XTestInputSink::releaseEverything() {
    Display* dpy = connection_->display();
    for (const auto& [evdev, kc] : heldKeys_) {
        pressX(kc, false);
        if (savedAutorepeat_[kc]) {
            XKeyboardControl control{};
            control.key = static_cast<int>(kc);
            control.auto_repeat_mode = AutoRepeatModeOn;
            XChangeKeyboardControl(dpy, KBKey | KBAutoRepeatMode, &control);
        }
    }
    heldKeys_.clear();
    savedAutorepeat_.clear();
    for (unsigned b : heldButtons_) XTestFakeButtonEvent(dpy, b, False, CurrentTime);
    heldButtons_.clear();
    XSync(dpy, False);
}

}  // namespace kx
