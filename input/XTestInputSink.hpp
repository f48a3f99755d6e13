#pragma once
// XTestInputSink: the host's HostInputSink on an X11 display, through the XTEST extension.
// perform only queues: one thread of its own ("input-sink") performs the actions one by one
// in arrival order on a connection only it uses. The queue is bounded; when it is full, new
// moves, scrolls, presses and text are dropped (counted) while releases still get in, so that
// nothing stays held because its release was lost.
//
// On the display:
// - buttons: left 1, middle 2, right 3, back (b4) 8, forward (b5) 9; wheel 4/5 (vertical) and
//   6/7 (horizontal). Before every press, release and wheel click the pointer is moved to the
//   action's position if the server's pointer is elsewhere (another client may have moved it).
// - scroll: line units are wheel clicks, pixel units one click per kPixelsPerWheelClick (with a
//   carried remainder); at most kMaxWheelClicks per message; NaN and infinities count as 0.
// - keys: a held key has the server's autorepeat off (restored on release), a key-down of a
//   held key is a release and a new press, and a key-down whose keysym at the current level is
//   forbidden (console switch, server kill, grab break, power, sleep, log-off) is dropped and
//   counted.
// - text: characters on spare keycodes (SpareKeycodePool); Return and Tab on their own keys;
//   held Control, Alt and Super keys are lifted while text is typed and pressed again after.
// - a lost connection turns inputPermitted off; every later action is dropped.
//
// Stopping (the destructor) drops what is queued, releases everything still held, restores
// autorepeat and gives every spare keycode back.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "input/HostInputSink.hpp"

namespace kx {

class X11Connection;
class X11Keyboard;
class SpareKeycodePool;

class XTestInputSink final : public HostInputSink {
  public:
    static constexpr std::size_t kQueueCapacity = 4096;
    static constexpr int kMaxWheelClicks = 10;
    static constexpr double kPixelsPerWheelClick = 10;

    struct Options {
        std::string displayName;  // empty: $DISPLAY
        // Where lent spare keycodes are listed while they carry symbols; empty: no file.
        std::filesystem::path spareKeycodeStateFile;
    };

    explicit XTestInputSink(Options options);
    ~XTestInputSink() override;

    void perform(InjectedInputAction action) override;

    // True while the display is connected and has XTEST: the host's input permission.
    bool inputPermitted() const { return permitted_.load(); }
    // Waits until every queued action has been performed and the server has processed it.
    void waitIdle();

    struct Counters {
        std::uint64_t droppedFull = 0;  // queue full
        std::uint64_t droppedKeys = 0;  // forbidden keysyms
        std::uint64_t droppedNoDisplay = 0;
    };
    Counters counters() const;

    // The default state file: $XDG_RUNTIME_DIR (else ~/.cache) / Vantorix / one per display.
    static std::filesystem::path defaultStateFile(const std::string& displayName);

  private:
    void run();
    void execute(const InjectedInputAction& action);
    void moveTo(int x, int y);
    void warpIfElsewhere(int x, int y);
    void button(unsigned xButton, bool down, int x, int y);
    void key(std::uint16_t evdev, bool down);
    void scroll(const ScrollAction& action);
    void text(const std::vector<std::uint16_t>& utf16);
    void tapKeysym(unsigned long keysym);
    void pressX(unsigned keycode, bool down);
    void releaseEverything();

    Options options_;
    std::unique_ptr<X11Connection> connection_;
    std::unique_ptr<X11Keyboard> keyboard_;
    std::unique_ptr<SpareKeycodePool> pool_;
    std::atomic<bool> permitted_{false};

    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<InjectedInputAction> queue_;
    bool busy_ = false;
    bool stopping_ = false;
    Counters counters_;

    // Sink thread only.
    std::map<std::uint16_t, unsigned> heldKeys_;  // evdev -> X keycode
    std::map<unsigned, bool> savedAutorepeat_;    // X keycode -> server setting before the hold
    std::set<unsigned> heldButtons_;
    double carryX_ = 0, carryY_ = 0;

    std::thread thread_;
};

}  // namespace kx
