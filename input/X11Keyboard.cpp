#include "input/X11Keyboard.hpp"

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XKBstr.h>
#include <X11/keysym.h>

#include <cstring>
#include <memory>
#include <string_view>

namespace kx {

namespace {

// XKB key names of the evdev codes the key table carries.
struct NamedKey {
    std::uint16_t evdev;
    const char* name;
};
constexpr NamedKey kKeyNames[] = {
    {1, "ESC"},    {2, "AE01"},   {3, "AE02"},   {4, "AE03"},   {5, "AE04"},   {6, "AE05"},
    {7, "AE06"},   {8, "AE07"},   {9, "AE08"},   {10, "AE09"},  {11, "AE10"},  {12, "AE11"},
    {13, "AE12"},  {14, "BKSP"},  {15, "TAB"},   {16, "AD01"},  {17, "AD02"},  {18, "AD03"},
    {19, "AD04"},  {20, "AD05"},  {21, "AD06"},  {22, "AD07"},  {23, "AD08"},  {24, "AD09"},
    {25, "AD10"},  {26, "AD11"},  {27, "AD12"},  {28, "RTRN"},  {29, "LCTL"},  {30, "AC01"},
    {31, "AC02"},  {32, "AC03"},  {33, "AC04"},  {34, "AC05"},  {35, "AC06"},  {36, "AC07"},
    {37, "AC08"},  {38, "AC09"},  {39, "AC10"},  {40, "AC11"},  {41, "TLDE"},  {42, "LFSH"},
    {43, "BKSL"},  {44, "AB01"},  {45, "AB02"},  {46, "AB03"},  {47, "AB04"},  {48, "AB05"},
    {49, "AB06"},  {50, "AB07"},  {51, "AB08"},  {52, "AB09"},  {53, "AB10"},  {54, "RTSH"},
    {55, "KPMU"},  {56, "LALT"},  {57, "SPCE"},  {58, "CAPS"},  {59, "FK01"},  {60, "FK02"},
    {61, "FK03"},  {62, "FK04"},  {63, "FK05"},  {64, "FK06"},  {65, "FK07"},  {66, "FK08"},
    {67, "FK09"},  {68, "FK10"},  {69, "NMLK"},  {71, "KP7"},   {72, "KP8"},   {73, "KP9"},
    {74, "KPSU"},  {75, "KP4"},   {76, "KP5"},   {77, "KP6"},   {78, "KPAD"},  {79, "KP1"},
    {80, "KP2"},   {81, "KP3"},   {82, "KP0"},   {83, "KPDL"},  {86, "LSGT"},  {87, "FK11"},
    {88, "FK12"},  {96, "KPEN"},  {97, "RCTL"},  {98, "KPDV"},  {100, "RALT"}, {102, "HOME"},
    {103, "UP"},   {104, "PGUP"}, {105, "LEFT"}, {106, "RGHT"}, {107, "END"},  {108, "DOWN"},
    {109, "PGDN"}, {110, "INS"},  {111, "DELE"}, {117, "KPEQ"}, {125, "LWIN"}, {126, "RWIN"},
    {183, "FK13"}, {184, "FK14"}, {185, "FK15"}, {186, "FK16"}, {187, "FK17"}, {188, "FK18"},
    {189, "FK19"}, {190, "FK20"},
};

struct XkbFree {
    void operator()(XkbDescPtr xkb) const { XkbFreeKeyboard(xkb, 0, True); }
};
using XkbDesc = std::unique_ptr<XkbDescRec, XkbFree>;

XkbDesc clientMap(Display* display) {
    return XkbDesc(XkbGetMap(display, XkbAllClientInfoMask, XkbUseCoreKbd));
}

// The keysym of a key under a modifier state, as an XKB-aware client reads it: Caps Lock
// upper-cases the result unless the key's type consumed it.
KeySym translate(XkbDescPtr xkb, unsigned keycode, unsigned group, unsigned mods) {
    unsigned consumed = 0;
    KeySym sym = NoSymbol;
    if (!XkbTranslateKeyCode(xkb, static_cast<KeyCode>(keycode), XkbBuildCoreState(mods, group),
                             &consumed, &sym)) {
        return NoSymbol;
    }
    if ((mods & LockMask) && !(consumed & LockMask)) {
        KeySym lower = 0, upper = 0;
        XConvertCase(sym, &lower, &upper);
        sym = upper;
    }
    return sym;
}

}  // namespace

X11Keyboard::X11Keyboard(Display* display) : display_(display) {
    XDisplayKeycodes(display_, &minKeycode_, &maxKeycode_);
    XkbDescPtr names = XkbGetKeyboard(display_, XkbKeyNamesMask, XkbUseCoreKbd);
    if (names && names->names && names->names->keys) {
        for (int kc = names->min_key_code; kc <= names->max_key_code; ++kc) {
            const std::string_view name(names->names->keys[kc].name,
                                        strnlen(names->names->keys[kc].name, XkbKeyNameLength));
            for (const NamedKey& key : kKeyNames) {
                if (name == key.name) byName_.emplace(key.evdev, static_cast<unsigned>(kc));
            }
        }
    }
    if (names) XkbFreeKeyboard(names, 0, True);
}

std::optional<unsigned> X11Keyboard::xKeycode(std::uint16_t evdevCode) const {
    if (auto it = byName_.find(evdevCode); it != byName_.end()) return it->second;
    const int kc = evdevCode + 8;
    if (kc < minKeycode_ || kc > maxKeycode_) return std::nullopt;
    return static_cast<unsigned>(kc);
}

unsigned long X11Keyboard::keysymAtCurrentLevel(unsigned keycode) const {
    XkbStateRec state{};
    if (XkbGetState(display_, XkbUseCoreKbd, &state) != Success) return NoSymbol;
    XkbDesc xkb = clientMap(display_);
    if (!xkb) return NoSymbol;
    return translate(xkb.get(), keycode, state.group, state.mods);
}

std::optional<X11Keyboard::LayoutKey> X11Keyboard::findLayoutKey(unsigned long keysym) const {
    XkbStateRec state{};
    if (XkbGetState(display_, XkbUseCoreKbd, &state) != Success) return std::nullopt;
    XkbDesc xkb = clientMap(display_);
    if (!xkb) return std::nullopt;
    for (bool shift : {false, true}) {
        const unsigned mods = state.locked_mods | (shift ? ShiftMask : 0u);
        for (int kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc) {
            if (XkbKeyNumGroups(xkb.get(), kc) == 0) continue;
            if (translate(xkb.get(), static_cast<unsigned>(kc), state.group, mods) == keysym) {
                return LayoutKey{static_cast<unsigned>(kc), shift};
            }
        }
    }
    return std::nullopt;
}

std::optional<unsigned> X11Keyboard::keycodeForKeysym(unsigned long keysym) const {
    const KeyCode kc = XKeysymToKeycode(display_, keysym);
    if (kc == 0) return std::nullopt;
    return kc;
}

bool X11Keyboard::isForbiddenKeysym(unsigned long keysym) {
    if (keysym >= XF86XK_Switch_VT_1 && keysym <= XF86XK_Switch_VT_12) return true;
    switch (keysym) {
        case XK_Terminate_Server:
        case XF86XK_Ungrab:
        case XF86XK_ClearGrab:
        case XF86XK_PowerOff:
        case XF86XK_PowerDown:
        case XF86XK_Sleep:
        case XF86XK_Suspend:
        case XF86XK_Hibernate:
        case XF86XK_Standby:
        case XF86XK_LogOff:
            return true;
        default:
            return false;
    }
}

unsigned long X11Keyboard::keysymForCodePoint(char32_t cp) {
    if ((cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xFF)) return cp;
    return 0x01000000UL + cp;
}

char32_t X11Keyboard::codePointOfKeysym(unsigned long keysym) {
    if ((keysym >= 0x20 && keysym <= 0x7E) || (keysym >= 0xA0 && keysym <= 0xFF)) {
        return static_cast<char32_t>(keysym);
    }
    if (keysym >= 0x01000100UL && keysym <= 0x0110FFFFUL) {
        return static_cast<char32_t>(keysym - 0x01000000UL);
    }
    if (keysym == XK_Return) return U'\r';
    if (keysym == XK_Tab) return U'\t';
    return 0;
}

}  // namespace kx
