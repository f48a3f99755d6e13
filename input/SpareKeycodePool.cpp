#include "input/SpareKeycodePool.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XKBstr.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include "platform/PrivateFile.hpp"

namespace kx {

namespace {

std::int64_t steadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool hasSymbols(XkbDescPtr xkb, int kc) {
    const int n = XkbKeyNumSyms(xkb, kc);
    const KeySym* syms = XkbKeySymsPtr(xkb, kc);
    for (int i = 0; i < n; ++i) {
        if (syms[i] != NoSymbol) return true;
    }
    return false;
}

void setNoSymbol(Display* display, unsigned keycode) {
    KeySym none = NoSymbol;
    XChangeKeyboardMapping(display, static_cast<int>(keycode), 1, &none, 1);
}

}  // namespace

SpareKeycodePool::SpareKeycodePool(Display* display, std::filesystem::path stateFile,
                                   std::function<std::int64_t()> nowMs,
                                   std::function<void(std::int64_t)> sleepMs)
    : display_(display),
      stateFile_(std::move(stateFile)),
      nowMs_(nowMs ? std::move(nowMs) : steadyMs),
      sleepMs_(sleepMs ? std::move(sleepMs) : [](std::int64_t ms) {
          std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      }) {
    recoverFromStateFile();
    XkbDescPtr xkb = XkbGetMap(display_, XkbKeySymsMask, XkbUseCoreKbd);
    if (!xkb) return;
    for (int kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc) {
        if (!hasSymbols(xkb, kc)) slots_.push_back(Slot{static_cast<unsigned>(kc), 0, 0});
    }
    XkbFreeKeyboard(xkb, 0, True);
}

SpareKeycodePool::~SpareKeycodePool() {
    giveBackAll();
}

// Keycodes a crashed run left carrying symbols: back to none before anything is lent.
void SpareKeycodePool::recoverFromStateFile() {
    if (stateFile_.empty()) return;
    std::optional<std::vector<std::uint8_t>> bytes;
    try {
        bytes = PrivateFile::read(stateFile_, 4096);
    } catch (const std::exception&) {
        return;
    }
    if (!bytes) return;
    int minKc = 8, maxKc = 255;
    XDisplayKeycodes(display_, &minKc, &maxKc);
    std::istringstream in(std::string(bytes->begin(), bytes->end()));
    unsigned kc = 0;
    while (in >> kc) {
        if (static_cast<int>(kc) >= minKc && static_cast<int>(kc) <= maxKc)
            setNoSymbol(display_, kc);
    }
    XSync(display_, False);
    try {
        PrivateFile::remove(stateFile_);
    } catch (const std::exception&) {
    }
}

void SpareKeycodePool::saveState() {
    if (stateFile_.empty()) return;
    std::string text;
    for (const Slot& s : slots_) {
        if (s.keysym) text += std::to_string(s.keycode) + "\n";
    }
    try {
        if (text.empty()) {
            PrivateFile::remove(stateFile_);
        } else {
            PrivateFile::ensurePrivateDirectory(stateFile_.parent_path());
            PrivateFile::write(
                stateFile_,
                std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        }
    } catch (const std::exception&) {
        // Without the file a crash leaves these symbols until the server restarts; typing goes on.
    }
}

void SpareKeycodePool::assign(Slot& slot, unsigned long keysym) {
    XkbDescPtr xkb = XkbGetMap(display_, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (!xkb) return;
    int types[XkbNumKbdGroups] = {XkbAlphabeticIndex};
    XkbMapChangesRec changes{};
    const bool ok = XkbChangeTypesOfKey(xkb, static_cast<int>(slot.keycode), 1, XkbGroup1Mask,
                                        types, &changes) == Success;
    if (ok) {
        KeySym* syms = XkbResizeKeySyms(xkb, static_cast<int>(slot.keycode), 2);
        if (syms) {
            syms[0] = syms[1] = keysym;
            changes.changed |= XkbKeySymsMask;
            changes.first_key_sym = static_cast<KeyCode>(slot.keycode);
            changes.num_key_syms = 1;
            XkbChangeMap(display_, xkb, &changes);
            slot.keysym = keysym;
        }
    }
    XkbFreeKeyboard(xkb, 0, True);
    saveState();
}

void SpareKeycodePool::clear(Slot& slot) {
    setNoSymbol(display_, slot.keycode);
    slot.keysym = 0;
    slot.lastUse = nowMs_();
}

std::optional<unsigned> SpareKeycodePool::lend(unsigned long keysym) {
    if (slots_.empty()) return std::nullopt;
    for (Slot& s : slots_) {
        if (s.keysym == keysym) return s.keycode;
    }
    // The keycode whose symbol was used or changed longest ago, once its guard has passed.
    auto it = std::min_element(slots_.begin(), slots_.end(),
                               [](const Slot& a, const Slot& b) { return a.lastUse < b.lastUse; });
    const std::int64_t wait = it->lastUse + kRestoreGuardMs - nowMs_();
    if (wait > 0) sleepMs_(wait);
    assign(*it, keysym);
    if (!it->keysym) return std::nullopt;
    it->lastUse = nowMs_();
    return it->keycode;
}

void SpareKeycodePool::touch(unsigned keycode) {
    for (Slot& s : slots_) {
        if (s.keycode == keycode) s.lastUse = nowMs_();
    }
}

bool SpareKeycodePool::giveBackIdle() {
    const std::int64_t now = nowMs_();
    bool changed = false, remaining = false;
    for (Slot& s : slots_) {
        if (!s.keysym) continue;
        if (now - s.lastUse >= kRestoreGuardMs) {
            clear(s);
            changed = true;
        } else {
            remaining = true;
        }
    }
    if (changed) {
        XFlush(display_);
        saveState();
    }
    return remaining;
}

void SpareKeycodePool::giveBackAll() {
    std::int64_t latest = 0;
    bool any = false;
    for (const Slot& s : slots_) {
        if (s.keysym) latest = std::max(latest, s.lastUse), any = true;
    }
    if (!any) return;
    const std::int64_t wait = latest + kRestoreGuardMs - nowMs_();
    if (wait > 0) sleepMs_(wait);
    for (Slot& s : slots_) {
        if (s.keysym) clear(s);
    }
    XSync(display_, False);
    saveState();
}

std::vector<unsigned> SpareKeycodePool::spareKeycodes() const {
    std::vector<unsigned> out;
    for (const Slot& s : slots_) out.push_back(s.keycode);
    return out;
}

}  // namespace kx
