// kx-x-reader: a test client that shows what reached an X client. It opens a window over the
// whole screen, takes the input focus and prints one line per key and button event:
//   key press kc=38 state=0x1 keysym=0x41
//   button press b=1 x=640 y=512 state=0x0
// It prints "ready" once its window is mapped and focused, and runs until it is killed.
// With --lock PASSWORD-FILE it acts as a screen locker instead: it grabs the keyboard, collects
// the characters typed, and on Return compares them with the file's first line: it prints
// "unlocked", sets the login manager's LockedHint of $XDG_SESSION_ID to false and exits on a
// match, prints "wrong" otherwise (never the text typed). With --lock PASSWORD-FILE --chords it
// also prints the symbol of each key pressed with Control held ("chord keysym=0x61").

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

int ignoreErrors(Display*, XErrorEvent*) {
    return 0;
}

void appendUtf8(std::string& out, unsigned long cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

unsigned long codePoint(KeySym ks) {
    if ((ks >= 0x20 && ks <= 0x7E) || (ks >= 0xA0 && ks <= 0xFF)) return ks;
    if (ks >= 0x01000100 && ks <= 0x0110FFFF) return ks - 0x01000000;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool lock = (argc == 3 || argc == 4) && std::strcmp(argv[1], "--lock") == 0;
    const bool chords = lock && argc == 4 && std::strcmp(argv[3], "--chords") == 0;
    std::string secret;
    if (lock) {
        std::ifstream in(argv[2]);
        std::getline(in, secret);
    }
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "kx-x-reader: cannot open the display\n");
        return 1;
    }
    XSetErrorHandler(ignoreErrors);
    const int screen = DefaultScreen(dpy);
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.event_mask =
        KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
    Window win = XCreateWindow(dpy, RootWindow(dpy, screen), 0, 0, DisplayWidth(dpy, screen),
                               DisplayHeight(dpy, screen), 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWOverrideRedirect | CWEventMask, &attrs);
    XMapRaised(dpy, win);
    for (XEvent ev;;) {
        XNextEvent(dpy, &ev);
        if (ev.type == MapNotify) break;
    }
    XSetInputFocus(dpy, win, RevertToParent, CurrentTime);
    if (lock) {
        while (XGrabKeyboard(dpy, win, False, GrabModeAsync, GrabModeAsync, CurrentTime) !=
               GrabSuccess) {
        }
    }
    // Xlib reads the keymap on the first key lookup and only then asks for map changes: a
    // change made between the two (a spare keycode given a symbol just before its key event)
    // would never be seen and its keys would decode to no symbol. Load it now, before anyone
    // is told to type.
    int minKeycode = 8, maxKeycode = 255;
    XDisplayKeycodes(dpy, &minKeycode, &maxKeycode);
    XkbKeycodeToKeysym(dpy, static_cast<KeyCode>(minKeycode), 0, 0);
    XSync(dpy, False);
    std::printf("ready\n");
    std::fflush(stdout);

    std::string typed;
    for (XEvent ev;;) {
        XNextEvent(dpy, &ev);
        if (ev.type == MappingNotify) {
            XRefreshKeyboardMapping(&ev.xmapping);
        } else if (ev.type == KeyPress || ev.type == KeyRelease) {
            char buf[32];
            KeySym ks = NoSymbol;
            XLookupString(&ev.xkey, buf, sizeof buf, &ks, nullptr);
            if (!lock) {
                std::printf("key %s kc=%u state=0x%x keysym=0x%lx\n",
                            ev.type == KeyPress ? "press" : "release", ev.xkey.keycode,
                            ev.xkey.state, static_cast<unsigned long>(ks));
            } else if (ev.type == KeyPress) {
                if (chords && (ev.xkey.state & ControlMask))
                    std::printf("chord keysym=0x%lx\n", static_cast<unsigned long>(ks));
                if (ks == XK_Return || ks == XK_KP_Enter) {
                    const bool match = typed == secret;
                    std::fill(typed.begin(), typed.end(), '\0');
                    typed.clear();
                    if (match) {
                        // As a locker does: tell the login manager the session is unlocked.
                        std::system(
                            "dbus-send --system --type=method_call --print-reply "
                            "--dest=org.freedesktop.login1 "
                            "/org/freedesktop/login1/session/\"$XDG_SESSION_ID\" "
                            "org.freedesktop.login1.Session.SetLockedHint boolean:false "
                            ">/dev/null 2>&1");
                    }
                    std::printf(match ? "unlocked\n" : "wrong\n");
                    std::fflush(stdout);
                    if (match) return 0;
                } else if (ks == XK_BackSpace) {
                    typed.clear();  // select-all and delete, or a plain delete: start over
                } else if (ks == XK_a && (ev.xkey.state & ControlMask)) {
                    // select all: the next BackSpace clears
                } else if (unsigned long cp = codePoint(ks)) {
                    appendUtf8(typed, cp);
                }
            }
        } else if (ev.type == ButtonPress || ev.type == ButtonRelease) {
            std::printf("button %s b=%u x=%d y=%d state=0x%x\n",
                        ev.type == ButtonPress ? "press" : "release", ev.xbutton.button,
                        ev.xbutton.x_root, ev.xbutton.y_root, ev.xbutton.state);
        }
        std::fflush(stdout);
    }
}
