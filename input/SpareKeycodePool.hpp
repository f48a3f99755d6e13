#pragma once
// SpareKeycodePool: keycodes without symbols, lent out to type characters the layout lacks.
// A lent keycode carries the character's keysym on both levels with the alphabetic key type,
// so neither Shift nor Caps Lock changes it. Clients read a key's symbol only when they handle
// its event, so a keycode keeps its symbol for at least kRestoreGuardMs after its last use;
// past that it is reused least recently used first, and given back (no symbol again) when idle.
// A keycode whose symbol just changed is not changed again within the guard either: a client
// still reading the earlier change would otherwise see the wrong one.
//
// The keycodes lent out are listed in a private state file while they carry symbols, so that
// the next start after a crash gives them back; the destructor gives back all of them.
// Not thread-safe: used on the thread that owns the connection.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

struct _XDisplay;

namespace kx {

class SpareKeycodePool {
  public:
    static constexpr std::int64_t kRestoreGuardMs = 250;

    // nowMs: a monotonic clock; sleepMs: waits on the calling thread (tests may pass their own).
    SpareKeycodePool(_XDisplay* display, std::filesystem::path stateFile,
                     std::function<std::int64_t()> nowMs = {},
                     std::function<void(std::int64_t)> sleepMs = {});
    ~SpareKeycodePool();
    SpareKeycodePool(const SpareKeycodePool&) = delete;
    SpareKeycodePool& operator=(const SpareKeycodePool&) = delete;

    // A keycode that now types keysym; waits when every keycode was used too recently. None
    // when the server has no spare keycode at all.
    std::optional<unsigned> lend(unsigned long keysym);
    // Marks a lent keycode as just used (after its events were sent).
    void touch(unsigned keycode);
    // Gives back the keycodes idle for at least the guard; true when some stay lent.
    bool giveBackIdle();
    // Gives back every lent keycode, waiting out the guard of the most recent.
    void giveBackAll();

    std::size_t size() const { return slots_.size(); }
    std::vector<unsigned> spareKeycodes() const;

  private:
    struct Slot {
        unsigned keycode = 0;
        unsigned long keysym = 0;  // 0: no symbol
        std::int64_t lastUse = 0;  // its events sent, or its symbol changed
    };
    void assign(Slot& slot, unsigned long keysym);
    void clear(Slot& slot);
    void saveState();
    void recoverFromStateFile();

    _XDisplay* display_;
    std::filesystem::path stateFile_;
    std::function<std::int64_t()> nowMs_;
    std::function<void(std::int64_t)> sleepMs_;
    std::vector<Slot> slots_;
};

}  // namespace kx
