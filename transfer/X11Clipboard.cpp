/*
 * Serves and reads the X11 CLIPBOARD selection from one dedicated thread, the only one to touch
 * the display while it runs. Callers queue a command under a mutex, wake the thread through a pipe
 * and block on a future. Each round the thread applies the commands, starts at most one
 * conversion, handles the pending events, drops what has timed out and then sleeps in poll. Long
 * text can travel in either direction as INCR pieces, where the receiver's deletion of the
 * property asks for the next piece.
 */
#include "transfer/X11Clipboard.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

#include "platform/X11Connection.hpp"

namespace kx {
namespace {

// Deadlines are measured on the steady clock, so setting the system time neither shortens nor
// stretches a wait.
std::int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// One window property as read by take(). The default value, with type None and no bytes, stands
// for a property that is absent or could not be read.
struct Property {
    Atom type = None;
    int format = 0;
    std::string bytes;  // format-8 data; for format 32 the longs as Xlib hands them out
};

}  // namespace

struct X11Clipboard::Impl {
    struct Write {
        std::string text;
        std::shared_ptr<std::promise<void>> done;
    };
    struct Read {
        std::shared_ptr<std::promise<std::optional<std::string>>> reply;
    };
    using Command = std::variant<Write, Read>;

    // One INCR transfer of our text to a requestor.
    struct Outgoing {
        Window requestor;
        Atom property;
        std::shared_ptr<const std::string> text;
        // Index of the first byte not yet written to the requestor; it equals the text's size once
        // only the closing empty chunk is left.
        std::size_t offset = 0;
        std::int64_t deadlineMs = 0;
    };
    // The one conversion in flight. Its deadline covers a single step, not the whole read: the
    // INCR announcement and each chunk renew it.
    struct Reading {
        std::shared_ptr<std::promise<std::optional<std::string>>> reply;
        bool incremental = false;
        std::string data;
        std::int64_t deadlineMs = 0;
    };

    Options options;
    // A requestor may vanish between its request and our reply: the BadWindow that follows is
    // only counted on the connection. A lost server ends the clipboard thread; reads then
    // answer none and writes are dropped.
    std::unique_ptr<X11Connection> connection;
    // Borrowed from connection, so it must not be used after connection is reset.
    Display* display = nullptr;
    Window window = None;
    Atom clipboard = None, utf8 = None, targets = None, incr = None, property = None;
    // Pipe that lets submit() and the destructor interrupt the poll in run(): [0] is polled and
    // drained, [1] is written.
    int wake[2] = {-1, -1};
    std::thread thread;

    // Guards commands, stopping and lost, the state shared between callers and the clipboard
    // thread.
    std::mutex mutex;
    std::deque<Command> commands;
    bool stopping = false;
    bool lost = false;  // the server went away: commands are answered at once

    // On the clipboard thread only.
    std::shared_ptr<const std::string> owned;
    std::vector<Outgoing> outgoing;
    std::deque<std::shared_ptr<std::promise<std::optional<std::string>>>> queuedReads;
    std::optional<Reading> reading;

    explicit Impl(Options opts) : options(std::move(opts)) {
        connection = X11Connection::open(options.displayName);
        if (!connection) throw ClipboardError(clipboard::SystemClipboardUnavailable{});
        display = connection->display();
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        // Chunks of an incoming INCR transfer are announced only by PropertyNotify on this window,
        // so the mask must be set before any read.
        XSelectInput(display, window, PropertyChangeMask);
        clipboard = XInternAtom(display, "CLIPBOARD", False);
        utf8 = XInternAtom(display, "UTF8_STRING", False);
        targets = XInternAtom(display, "TARGETS", False);
        incr = XInternAtom(display, "INCR", False);
        property = XInternAtom(display, "VANTORIX_CLIPBOARD", False);
        XFlush(display);
        // Non-blocking at both ends: the drain loop in run() ends when the pipe is empty, and
        // poke() cannot stall on a full one, which is readable and wakes the thread anyway.
        if (::pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) {
            throw ClipboardError(clipboard::SystemClipboardUnavailable{});
        }
        // Started last, because run() uses the connection, window, atoms and pipe at once and
        // without a lock.
        thread = std::thread([this] {
            pthread_setname_np(pthread_self(), "clipboard");
            run();
        });
    }

    ~Impl() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        poke();
        // The window and connection may be torn down only after the join, since the thread uses
        // them until run() returns.
        thread.join();
        for (Command& command : commands) answerUnserved(command);
        if (connection->alive()) XDestroyWindow(display, window);
        connection.reset();
        ::close(wake[0]);
        ::close(wake[1]);
    }

    // Queues the command or, once the thread has stopped serving, answers it on the spot. run()
    // sets lost and takes the remaining commands under the same mutex, so a command is either in
    // that last batch or sees lost here; no caller is left waiting.
    void submit(Command command) {
        bool queued = false;
        {
            std::lock_guard lock(mutex);
            if (!lost) {
                commands.push_back(std::move(command));
                queued = true;
            }
        }
        if (queued) {
            poke();
        } else {
            // The command was moved from only when it was queued, so here it still holds its
            // promise.
            answerUnserved(command);
        }
    }
    static void answerUnserved(Command& command) {
        if (auto* read = std::get_if<Read>(&command)) read->reply->set_value(std::nullopt);
        if (auto* write = std::get_if<Write>(&command)) write->done->set_value();
    }
    void poke() {
        const char byte = 1;
        (void)!::write(wake[1], &byte, 1);
    }

    void run() {
        for (;;) {
            std::deque<Command> taken;
            {
                std::lock_guard lock(mutex);
                if (stopping) break;
                taken.swap(commands);
            }
            // The whole batch is applied before a read starts, so a read waiting in the same batch
            // as a write sees the written text, even if it was queued first.
            for (Command& command : taken) apply(std::move(command));
            startNextRead();
            while (XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                handle(event);
            }
            if (!connection->alive()) break;
            expire();
            // The flush closing a round can read events off the socket into Xlib's queue,
            // where the poll below would not see them: flush through XPending and go round
            // again while any are queued.
            if (XPending(display) > 0) continue;

            int timeout = -1;
            const std::int64_t now = nowMs();
            // Shortens the poll to the nearest deadline; -1 means wait without limit. With now at
            // 1000, deadlines of 1500 and 1200 give 500 and then 200, and one already past gives
            // 0.
            auto until = [&](std::int64_t deadline) {
                const std::int64_t left = deadline > now ? deadline - now : 0;
                if (timeout < 0 || left < timeout) timeout = static_cast<int>(left);
            };
            if (reading) until(reading->deadlineMs);
            if (!reading && !queuedReads.empty()) timeout = 0;  // a read ended with others queued
            for (const Outgoing& o : outgoing) until(o.deadlineMs);
            pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake[0], POLLIN, 0}};
            ::poll(fds, 2, timeout);
            char drain[64];
            while (::read(wake[0], drain, sizeof drain) > 0) {
            }
        }
        // Reached on shutdown and on a lost server. Readers are blocked on these promises, so each
        // must be given a value before the thread ends.
        if (reading) reading->reply->set_value(std::nullopt);
        for (auto& reply : queuedReads) reply->set_value(std::nullopt);
        std::deque<Command> left;
        {
            std::lock_guard lock(mutex);
            lost = true;
            left.swap(commands);
        }
        for (Command& command : left) answerUnserved(command);
    }

    void apply(Command command) {
        if (auto* write = std::get_if<Write>(&command)) {
            // Shared and immutable: an INCR transfer under way keeps the text it began with when a
            // later write replaces owned.
            owned = std::make_shared<const std::string>(std::move(write->text));
            XSetSelectionOwner(display, clipboard, window, CurrentTime);
            // Asking the server confirms the ownership; if another client holds the selection, the
            // text is dropped so that it is not served. The writer is released in both cases.
            if (XGetSelectionOwner(display, clipboard) != window) owned.reset();
            write->done->set_value();
        } else {
            queuedReads.push_back(std::get<Read>(command).reply);
        }
    }

    // Needs an active reading. The text is taken by value, so reading->data can be moved in before
    // reading is reset; deleting the property clears what a cut-off transfer left behind.
    void finishRead(std::optional<std::string> text) {
        reading->reply->set_value(std::move(text));
        reading.reset();
        XDeleteProperty(display, window, property);
    }

    void startNextRead() {
        // Conversions all land in the same property, so only one may be in flight. Reads that can
        // be answered at once, from our own text or for want of an owner, do not occupy that slot,
        // and the loop goes on to the next.
        while (!reading && !queuedReads.empty()) {
            auto reply = std::move(queuedReads.front());
            queuedReads.pop_front();
            // Asked of the server each time: another client may have taken the clipboard
            // while its SelectionClear is still on the way to us.
            const Window owner = XGetSelectionOwner(display, clipboard);
            if (owned && owner == window) {
                reply->set_value(*owned);
                continue;
            }
            owned.reset();
            if (owner == None) {
                reply->set_value(std::nullopt);
                continue;
            }
            // Clears any leftover value, so that what is found there later was put there for this
            // conversion.
            XDeleteProperty(display, window, property);
            XConvertSelection(display, clipboard, utf8, property, window, CurrentTime);
            reading = Reading{std::move(reply), false, {}, nowMs() + options.replyTimeoutMs};
        }
    }

    // Reads a whole property and deletes it in the same request. That deletion is what an INCR
    // sender waits for before it writes its next chunk.
    Property take(Window from, Atom name) {
        Property out;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, from, name, 0, LONG_MAX / 4, True, AnyPropertyType,
                               &out.type, &out.format, &count, &after, &data) != Success)
            return {};
        if (data) {
            // Xlib hands out format-32 items as longs whatever their width: where a long has 8
            // bytes, two items take 16 bytes, not 8.
            const std::size_t unit = out.format == 32 ? sizeof(long) : out.format / 8;
            out.bytes.assign(reinterpret_cast<const char*>(data), count * unit);
            XFree(data);
        }
        return out;
    }

    void handle(const XEvent& event) {
        switch (event.type) {
            case SelectionNotify:
                return onSelectionNotify(event.xselection);
            case PropertyNotify:
                return onPropertyNotify(event.xproperty);
            case SelectionRequest:
                return onSelectionRequest(event.xselectionrequest);
            case DestroyNotify: {
                const Window gone = event.xdestroywindow.window;
                // These events come from the StructureNotifyMask set on requestors; without this
                // their transfers would stay until the deadline.
                std::erase_if(outgoing, [gone](const Outgoing& o) { return o.requestor == gone; });
                return;
            }
            case SelectionClear:
                if (event.xselectionclear.selection == clipboard) owned.reset();
                return;
            default:
                return;
        }
    }

    void onSelectionNotify(const XSelectionEvent& e) {
        // Once a transfer is incremental, its data arrives through PropertyNotify, so a further
        // SelectionNotify is ignored.
        if (!reading || reading->incremental || e.selection != clipboard) return;
        // A property of None is how an owner refuses the conversion.
        if (e.property == None) return finishRead(std::nullopt);
        // Taking the property with delete tells an INCR owner to send the first chunk.
        const Property p = take(window, e.property);
        if (p.type == incr) {
            reading->incremental = true;
            reading->deadlineMs = nowMs() + options.replyTimeoutMs;
            return;
        }
        if (p.type != utf8 && p.type != XA_STRING) return finishRead(std::nullopt);
        if (p.bytes.size() > options.maxReadBytes) return finishRead(std::nullopt);
        finishRead(p.bytes);
    }

    void onPropertyNotify(const XPropertyEvent& e) {
        // The owner's write of the INCR announcement also raises this event, but before its
        // SelectionNotify; incremental is still false then, so the announcement is not taken for a
        // chunk.
        if (e.window == window && e.atom == property && e.state == PropertyNewValue && reading &&
            reading->incremental) {
            const Property chunk = take(window, property);
            // An empty chunk ends the transfer, and what was gathered is the complete text.
            if (chunk.bytes.empty()) return finishRead(std::move(reading->data));
            // Checked before appending: with a limit of 1000 and 900 bytes held, a chunk of 200
            // ends the read with none instead of a truncated text.
            if (reading->data.size() + chunk.bytes.size() > options.maxReadBytes)
                return finishRead(std::nullopt);
            reading->data += chunk.bytes;
            reading->deadlineMs = nowMs() + options.replyTimeoutMs;
            return;
        }
        if (e.state != PropertyDelete) return;
        // The requestor has deleted the property and is ready for more. The first deletion is that
        // of the INCR announcement and fetches the first chunk.
        for (auto it = outgoing.begin(); it != outgoing.end(); ++it) {
            if (it->requestor != e.window || it->property != e.atom) continue;
            // With chunkBytes at 100, a text of 250 bytes goes out as 100, 100, 50 and finally 0.
            const std::size_t n = std::min(options.chunkBytes, it->text->size() - it->offset);
            XChangeProperty(display, it->requestor, it->property, utf8, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(it->text->data() + it->offset),
                            static_cast<int>(n));
            it->offset += n;
            it->deadlineMs = nowMs() + options.replyTimeoutMs;
            // The empty chunk written last marks the end.
            if (n == 0) outgoing.erase(it);
            return;
        }
    }

    // Answers another client's request for our text. A reply is sent in every case, and its
    // property stays None, meaning refused, unless a branch below has stored the data.
    void onSelectionRequest(const XSelectionRequestEvent& request) {
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = display;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        // Older clients may pass no property; by convention the target's name is then used as the
        // property.
        const Atom into = request.property == None ? request.target : request.property;
        reply.property = None;
        if (request.selection == clipboard && owned) {
            if (request.target == targets) {
                const Atom offered[] = {targets, utf8};
                XChangeProperty(display, request.requestor, into, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(offered), 2);
                reply.property = into;
            } else if (request.target == utf8) {
                // Text that fits in one chunk is stored at once; anything longer is only announced
                // here and sent from onPropertyNotify.
                if (owned->size() <= options.chunkBytes) {
                    XChangeProperty(display, request.requestor, into, utf8, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(owned->data()),
                                    static_cast<int>(owned->size()));
                } else {
                    // A window id may be reused by a new client: a transfer still recorded for
                    // the same window and property belongs to a requestor that is gone.
                    std::erase_if(outgoing, [&](const Outgoing& o) {
                        return o.requestor == request.requestor && o.property == into;
                    });
                    // Must precede the announcement: a deletion made before the mask is set would
                    // go unseen, and the transfer would never start.
                    XSelectInput(display, request.requestor,
                                 PropertyChangeMask | StructureNotifyMask);
                    // Xlib expects format-32 data as longs, hence the type. The value tells the
                    // requestor how much text to expect.
                    const long size = static_cast<long>(owned->size());
                    XChangeProperty(display, request.requestor, into, incr, 32, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(&size), 1);
                    outgoing.push_back(Outgoing{request.requestor, into, owned, 0,
                                                nowMs() + options.replyTimeoutMs});
                }
                reply.property = into;
            }
        }
        XEvent out{};
        out.xselection = reply;
        XSendEvent(display, request.requestor, False, NoEventMask, &out);
    }

    void expire() {
        const std::int64_t now = nowMs();
        if (reading && reading->deadlineMs <= now) finishRead(std::nullopt);
        // The comparison includes equality to match the poll timeout, which is 0 at the deadline
        // itself; a strict one would spin until the next millisecond.
        std::erase_if(outgoing, [now](const Outgoing& o) { return o.deadlineMs <= now; });
    }
};

X11Clipboard::X11Clipboard(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}
X11Clipboard::~X11Clipboard() = default;

// Blocks until the clipboard thread answers. The wait is limited per step, so an owner that keeps
// sending chunks in time can hold it longer than one replyTimeoutMs.
std::optional<std::string> X11Clipboard::readText() {
    auto reply = std::make_shared<std::promise<std::optional<std::string>>>();
    auto answer = reply->get_future();
    impl_->submit(Impl::Read{std::move(reply)});
    return answer.get();
}

void X11Clipboard::writeText(std::string text) {
    auto done = std::make_shared<std::promise<void>>();
    auto applied = done->get_future();
    impl_->submit(Impl::Write{std::move(text), std::move(done)});
    // Waiting here means the write has been applied before the caller's next call, so a readText()
    // that follows does not overtake it.
    applied.get();
}

}  // namespace kx
