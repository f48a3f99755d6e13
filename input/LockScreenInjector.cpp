#include "input/LockScreenInjector.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <optional>
#include <thread>

#include "input/LockScreenPasswordTypingPlan.hpp"
#include "input/SpareKeycodePool.hpp"
#include "input/UnicodeText.hpp"
#include "input/X11Keyboard.hpp"
#include "input/XTestInputSink.hpp"
#include "platform/X11Connection.hpp"

namespace kx {

namespace {

class Typist {
  public:
    Typist(X11Connection& connection, LockScreenInjector::Options& options)
        : connection_(connection),
          dpy_(connection.display()),
          keyboard_(dpy_),
          pool_(dpy_, options.spareKeycodeStateFile),
          options_(options) {}

    bool cancelled() const { return options_.cancelled && options_.cancelled(); }
    void pause(std::int64_t ms) {
        if (ms > 0) options_.pause(ms);
    }

    // Another client holds the keyboard: the probe cannot take it.
    bool lockerHoldsKeyboard() {
        if (!connection_.alive()) return false;
        const int status = XGrabKeyboard(dpy_, DefaultRootWindow(dpy_), False, GrabModeAsync,
                                         GrabModeAsync, CurrentTime);
        if (status == GrabSuccess) {
            XUngrabKeyboard(dpy_, CurrentTime);
            XSync(dpy_, False);
        }
        return status == AlreadyGrabbed && connection_.alive();
    }
    bool waitForLocker(std::int64_t limitMs) {
        for (std::int64_t waited = 0;; waited += 50) {
            if (lockerHoldsKeyboard()) return true;
            if (waited >= limitMs || cancelled()) return false;
            pause(50);
        }
    }

    void key(unsigned keycode, bool down) {
        XTestFakeKeyEvent(dpy_, keycode, down ? True : False, CurrentTime);
    }
    void tap(unsigned keycode) {
        key(keycode, true);
        key(keycode, false);
        XFlush(dpy_);
    }
    std::optional<unsigned> byKeysym(unsigned long keysym) {
        return keyboard_.keycodeForKeysym(keysym);
    }

    void wake() {
        if (auto shift = byKeysym(XK_Shift_L)) tap(*shift);
    }
    void selectAll() {
        const auto control = byKeysym(XK_Control_L);
        const auto a = keyboard_.findLayoutKey(XK_a);
        if (!control || !a) return;
        key(*control, true);
        if (a->shift) {
            // Caps Lock is on: the key gives "a" at its second level.
            if (auto shift = byKeysym(XK_Shift_L)) key(*shift, true);
            tap(a->keycode);
            if (auto shift = byKeysym(XK_Shift_L)) key(*shift, false);
        } else {
            tap(a->keycode);
        }
        key(*control, false);
        XFlush(dpy_);
    }
    void backspace() {
        if (auto kc = byKeysym(XK_BackSpace)) tap(*kc);
    }
    void pressReturn() {
        if (auto kc = byKeysym(XK_Return)) tap(*kc);
    }
    void character(const SecretUnits& units) {
        std::vector<char32_t, WipingAllocator<char32_t>> points;
        for (std::size_t i = 0; i < units.size(); ++i) {
            const std::uint16_t u = units[i];
            if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size()) {
                points.push_back(0x10000 + ((char32_t(u) - 0xD800) << 10) +
                                 (units[i + 1] - 0xDC00));
                ++i;
            } else {
                points.push_back(u);
            }
        }
        for (char32_t cp : points) {
            const unsigned long keysym = X11Keyboard::keysymForCodePoint(cp);
            if (auto layout = keyboard_.findLayoutKey(keysym)) {
                const auto shift = layout->shift ? byKeysym(XK_Shift_L) : std::nullopt;
                if (shift) key(*shift, true);
                tap(layout->keycode);
                if (shift) key(*shift, false);
            } else if (auto kc = pool_.lend(keysym)) {
                tap(*kc);
                pool_.touch(*kc);
            }
            XFlush(dpy_);
        }
    }
    // The spare keycodes go back once the locker has read them.
    void giveBackKeycodes() { pool_.giveBackAll(); }

  private:
    X11Connection& connection_;
    Display* dpy_;
    X11Keyboard keyboard_;
    SpareKeycodePool pool_;
    LockScreenInjector::Options& options_;
};

}  // namespace

bool LockScreenInjector::typePassword(std::string_view password, std::int64_t perCharacterDelayMs,
                                      const std::function<bool()>& shouldContinue,
                                      Options options) {
    const auto steps = LockScreenPasswordTypingPlan::steps(password);
    if (steps.empty() || !shouldContinue()) return false;
    if (!options.pause) {
        options.pause = [cancelled = options.cancelled](std::int64_t ms) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
            while (std::chrono::steady_clock::now() < end && !(cancelled && cancelled())) {
                std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                    std::chrono::milliseconds(10), end - std::chrono::steady_clock::now()));
            }
        };
    }
    auto connection = X11Connection::open(options.displayName);
    if (!connection) return false;
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(connection->display(), &event, &error, &major, &minor)) return false;
    XTestGrabControl(connection->display(), True);
    if (options.spareKeycodeStateFile.empty()) {
        const auto sinkFile = XTestInputSink::defaultStateFile(connection->name());
        if (!sinkFile.empty()) options.spareKeycodeStateFile = sinkFile.string() + "-unlock";
    }

    Typist typist(*connection, options);
    // The checks before each step: not cancelled, the caller still wants it, a locker has the
    // keyboard.
    const auto mayGoOn = [&] {
        return !typist.cancelled() && shouldContinue() && typist.lockerHoldsKeyboard();
    };
    using Kind = LockScreenTypingStep::Kind;
    bool completed = true;
    for (const auto& step : steps) {
        if (step.kind == Kind::wakeModifierTap) {
            // A Shift tap types nothing; a locker may take the keyboard only once the display
            // is awake, so the grab is awaited after it.
            if (typist.cancelled() || !shouldContinue()) return false;
            typist.wake();
            typist.pause(kWakePauseMs);
            if (!typist.waitForLocker(kGrabWaitMs)) return false;
            continue;
        }
        if (!mayGoOn()) {
            completed = false;
            break;
        }
        switch (step.kind) {
            case Kind::selectAllAndDelete:
                typist.selectAll();
                typist.pause(kSelectAllPauseMs);
                if (!mayGoOn()) {
                    completed = false;
                    break;
                }
                typist.backspace();
                typist.pause(kDeletePauseMs);
                break;
            case Kind::unicodeCharacter:
                typist.character(step.utf16);
                typist.pause(perCharacterDelayMs);
                break;
            case Kind::pressReturn:
                typist.pause(kBeforeReturnPauseMs);
                if (!mayGoOn()) {
                    completed = false;
                    break;
                }
                typist.pressReturn();
                break;
            case Kind::wakeModifierTap:
                break;
        }
        if (!completed) break;
    }
    XSync(connection->display(), False);
    typist.giveBackKeycodes();
    return completed;
}

}  // namespace kx
