#include "KXMedia/Linux/X11ScreenCaptureBackend.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "KXMedia/PixelBufferPool.hpp"
#include "KXMedia/StaleRows.hpp"
#include "platform/X11Connection.hpp"

namespace kx {

namespace {

// Each stream, watch and query has a connection of its own, whose X errors are counted there
// (a call that may fail compares the count across it and a round trip after it); a lost
// server only marks it dead.
using DisplayPtr = std::unique_ptr<X11Connection>;

DisplayPtr openDisplay(const std::string& name) {
    return X11Connection::open(name);
}

bool waylandSession() {
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return type && std::string_view(type) == "wayland";
}

ScreenCaptureError missing() {
    return ScreenCaptureError(capture::PermissionMissing{});
}

// A mapped shared-memory segment; unmapped when the last picture taken into it lets go.
struct SharedSegment {
    explicit SharedSegment(char* address) : address(address) {}
    ~SharedSegment() { shmdt(address); }
    SharedSegment(const SharedSegment&) = delete;
    SharedSegment& operator=(const SharedSegment&) = delete;
    char* address;
};

class X11GrabStream final : public ScreenGrabStream {
  public:
    X11GrabStream(DisplayPtr display, const ScreenMonitor& monitor, bool showsCursor)
        : display_(std::move(display)),
          monitor_(monitor),
          showsCursor_(showsCursor),
          pool_(monitor.width, monitor.height),
          stale_(monitor.height),
          copyPicture_(stale_.addPicture()) {
        Display* d = display_->display();
        root_ = DefaultRootWindow(d);
        int major = 0, minor = 0;
        Bool pixmaps = False;
        if (!XShmQueryVersion(d, &major, &minor, &pixmaps)) {
            throw ScreenCaptureError(capture::StreamFailed{"the X server has no MIT-SHM"});
        }
        image_ = XShmCreateImage(d, DefaultVisual(d, DefaultScreen(d)),
                                 static_cast<unsigned>(DefaultDepth(d, DefaultScreen(d))), ZPixmap,
                                 nullptr, &shm_, static_cast<unsigned>(monitor.width),
                                 static_cast<unsigned>(monitor.height));
        if (!image_ || image_->bits_per_pixel != 32) {
            release();
            throw ScreenCaptureError(capture::StreamFailed{"no 32-bit shared image"});
        }
        shm_.shmid = shmget(IPC_PRIVATE,
                            static_cast<std::size_t>(image_->bytes_per_line) *
                                static_cast<std::size_t>(image_->height),
                            IPC_CREAT | 0600);
        if (shm_.shmid < 0) {
            release();
            throw ScreenCaptureError(capture::StreamFailed{"no shared memory segment"});
        }
        shm_.shmaddr = image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
        shm_.readOnly = False;
        const auto errorsBefore = display_->errorCount();
        const bool attached = shm_.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(d, &shm_);
        XSync(d, False);
        shmctl(shm_.shmid, IPC_RMID, nullptr);  // goes once both sides detach
        if (!attached || display_->errorCount() != errorsBefore) {
            release();
            throw ScreenCaptureError(capture::StreamFailed{"the X server cannot attach"});
        }
        attached_ = true;
        // The server writes a band of whole rows as one contiguous run of the image only when
        // its rows have no padding.
        wholeRowBands_ = image_->bytes_per_line == image_->width * 4;

        int fixesEvent = 0, fixesError = 0;
        hasFixes_ = XFixesQueryExtension(d, &fixesEvent, &fixesError);
        if (hasFixes_ && showsCursor_) {
            fixesEventBase_ = fixesEvent;
            XFixesSelectCursorInput(d, root_, XFixesDisplayCursorNotifyMask);
        }
        int damageEvent = 0, damageError = 0;
        if (hasFixes_ && XDamageQueryExtension(d, &damageEvent, &damageError)) {
            damageEventBase_ = damageEvent;
            damage_ = XDamageCreate(d, root_, XDamageReportNonEmpty);
            parts_ = XFixesCreateRegion(d, nullptr, 0);
        }
        // A new screen size (a display change) changes every row.
        XSelectInput(d, root_, StructureNotifyMask);
        XSync(d, False);
    }

    ~X11GrabStream() override { release(); }

    bool displayLost() const override { return !display_->alive(); }

    bool takeDamage() override {
        // A lost server is a change: the grab that follows tells the capturer.
        if (!display_->alive()) return true;
        Display* d = display_->display();
        bool damaged = damage_ == 0;  // without XDamage every tick grabs
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            if (damage_ && event.type == damageEventBase_ + XDamageNotify) damaged = true;
            if (hasFixes_ && event.type == fixesEventBase_ + XFixesCursorNotify) damaged = true;
            if (event.type == ConfigureNotify) {
                stale_.changedAll();
                damaged = true;
            }
        }
        if (damaged && damage_) {
            collectDamage();
            collected_ = true;
        }
        if (showsCursor_ && display_->alive()) {
            Window rootReturn = 0, child = 0;
            int x = 0, y = 0, wx = 0, wy = 0;
            unsigned mask = 0;
            if (XQueryPointer(d, root_, &rootReturn, &child, &x, &y, &wx, &wy, &mask) &&
                (x != pointerX_ || y != pointerY_)) {
                pointerX_ = x;
                pointerY_ = y;
                damaged = true;
            }
        }
        return damaged;
    }

    bool waitForDamage(std::int64_t timeoutMs) override {
        if (takeDamage()) return true;
        // Without XDamage every call grabs already; with it, sleep on the connection until the
        // server sends an event or the time is up.
        Display* d = display_->display();
        if (!display_->alive()) return true;
        // Events read in with a reply (the pointer query) wait in the queue, not on the socket.
        if (XEventsQueued(d, QueuedAlready) == 0) {
            pollfd connection{ConnectionNumber(d), POLLIN, 0};
            if (timeoutMs <= 0 || poll(&connection, 1, static_cast<int>(timeoutMs)) <= 0)
                return false;
        }
        return takeDamage();
    }

    // Only the rows that changed since a picture was last grabbed are fetched into it: the
    // damage the server gathered (all rows without XDamage) and what the cursor covered there.
    std::shared_ptr<const PixelBuffer> grab() override {
        if (!display_->alive()) return nullptr;
        // Drawing done before this call is in the damage region by now; right after a
        // takeDamage the region was just taken, and later drawing raises a new event.
        if (!damage_)
            stale_.changedAll();
        else if (!std::exchange(collected_, false))
            collectDamage();
        if (auto picture = grabShared()) return picture;
        if (!display_->alive()) return nullptr;
        auto fetched = grabStaleRows(image_, copyPicture_);
        if (!fetched) return nullptr;
        auto buffer = pool_.acquire();
        if (!buffer) return nullptr;
        const auto rowBytes = static_cast<std::size_t>(monitor_.width) * 4;
        for (std::int64_t row = 0; row < monitor_.height; ++row) {
            std::memcpy(
                buffer->baseAddress() + static_cast<std::size_t>(row) * buffer->bytesPerRow(),
                image_->data + row * image_->bytes_per_line, rowBytes);
        }
        std::optional<RowSpan> cursor;
        if (showsCursor_ && hasFixes_) cursor = drawCursor(*buffer);
        return handOut(std::move(buffer), std::move(*fetched), cursor);
    }

  private:
    // A picture taken straight into a shared image that no earlier picture still uses, so
    // that it reaches the encoder without a copy; null when every image is in use (the caller
    // copies then) or the server cannot attach another.
    std::shared_ptr<const PixelBuffer> grabShared() {
        SharedImage* slot = nullptr;
        for (auto& image : shared_)
            if (image.segment.use_count() == 1) {  // no picture holds it: nobody can take it
                // The last holder's reads come before its release of the count.
                std::atomic_thread_fence(std::memory_order_acquire);
                slot = &image;
                break;
            }
        if (!slot && shared_.size() < maxSharedImages && !sharedFailed_) {
            if (auto made = makeSharedImage()) {
                made->picture = stale_.addPicture();
                shared_.push_back(std::move(*made));
                slot = &shared_.back();
            } else {
                sharedFailed_ = true;
            }
        }
        if (!slot) return nullptr;
        if (const auto cursor = std::exchange(slot->cursorRows, std::nullopt))
            stale_.spoiled(slot->picture, *cursor);
        auto fetched = grabStaleRows(slot->image, slot->picture);
        if (!fetched) return nullptr;
        auto buffer = std::make_shared<PixelBuffer>(PixelBuffer::wrap(
            monitor_.width, monitor_.height, static_cast<std::size_t>(slot->image->bytes_per_line),
            std::shared_ptr<std::uint8_t>(
                slot->segment, reinterpret_cast<std::uint8_t*>(slot->segment->address))));
        if (showsCursor_ && hasFixes_) slot->cursorRows = drawCursor(*buffer);
        return handOut(std::move(buffer), std::move(*fetched), slot->cursorRows);
    }

    // Numbers the picture in the stream and tells where it may differ from the previous one.
    // An image holds the screen as it was when each of its rows was last fetched, and a row is
    // fetched whenever the screen changed there since then; so apart from the cursors (the one
    // drawn into the previous picture and the one drawn into this), two pictures differ only
    // in rows fetched for the later one.
    std::shared_ptr<const PixelBuffer> handOut(std::shared_ptr<PixelBuffer> buffer,
                                               std::vector<RowSpan> fetched,
                                               std::optional<RowSpan> cursor) {
        for (const auto& drawn : {lastCursorRows_, cursor})
            if (drawn)
                fetched.push_back({std::clamp<std::int64_t>(drawn->top, 0, monitor_.height),
                                   std::clamp<std::int64_t>(drawn->bottom, 0, monitor_.height)});
        lastCursorRows_ = cursor;
        buffer->setChange({stream_, ++sequence_, joinedRows(std::move(fetched))});
        return buffer;
    }

    // Takes the region the server has gathered since the last call, emptied in the same step
    // (drawing after it raises a fresh event), and marks its rows stale in every picture. The
    // fetch is a round trip: when it returns, the server has done the subtraction.
    void collectDamage() {
        Display* d = display_->display();
        XDamageSubtract(d, damage_, None, parts_);
        int count = 0;
        XRectangle* parts = XFixesFetchRegion(d, parts_, &count);
        if (!parts) {
            stale_.changedAll();
            return;
        }
        std::vector<PixelRect> rects;
        rects.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            const PixelRect r{parts[i].x - monitor_.x, parts[i].y - monitor_.y, parts[i].width,
                              parts[i].height};
            if (r.x < monitor_.width && r.x + r.width > 0) rects.push_back(r);  // this monitor's
        }
        XFree(parts);
        stale_.changed(rects);
    }

    // Grabs the picture's stale rows into its image, band by band, and returns them; on a
    // failure the whole picture counts as stale again.
    std::optional<std::vector<RowSpan>> grabStaleRows(XImage* image, std::size_t picture) {
        Display* d = display_->display();
        auto rows = stale_.take(picture);
        if (!wholeRowBands_ && !rows.empty()) rows = {RowSpan{0, monitor_.height}};
        const auto errorsBefore = display_->errorCount();
        for (const auto& span : rows) {
            XImage band = *image;  // the same segment, from the band's first row on
            band.height = static_cast<int>(span.rows());
            band.data = image->data + span.top * image->bytes_per_line;
            if (!XShmGetImage(d, root_, &band, static_cast<int>(monitor_.x),
                              static_cast<int>(monitor_.y + span.top), AllPlanes) ||
                display_->errorCount() != errorsBefore) {
                stale_.spoiledAll(picture);
                return std::nullopt;
            }
        }
        return rows;
    }

    struct SharedImage {
        XImage* image = nullptr;
        // The image keeps a pointer to its segment's description for every later request on
        // it: the description stays where it was made while the SharedImage moves.
        std::unique_ptr<XShmSegmentInfo> info = std::make_unique<XShmSegmentInfo>();
        std::shared_ptr<SharedSegment> segment;
        std::size_t picture = 0;            // its rows' freshness in stale_
        std::optional<RowSpan> cursorRows;  // where the cursor was drawn into it
    };

    std::optional<SharedImage> makeSharedImage() {
        Display* d = display_->display();
        SharedImage made;
        made.image =
            XShmCreateImage(d, DefaultVisual(d, DefaultScreen(d)),
                            static_cast<unsigned>(DefaultDepth(d, DefaultScreen(d))), ZPixmap,
                            nullptr, made.info.get(), static_cast<unsigned>(monitor_.width),
                            static_cast<unsigned>(monitor_.height));
        if (!made.image) return std::nullopt;
        auto fail = [&] {
            made.image->data = nullptr;
            XDestroyImage(made.image);
            return std::nullopt;
        };
        if (made.image->bits_per_pixel != 32) return fail();
        made.info->shmid = shmget(IPC_PRIVATE,
                                  static_cast<std::size_t>(made.image->bytes_per_line) *
                                      static_cast<std::size_t>(made.image->height),
                                  IPC_CREAT | 0600);
        if (made.info->shmid < 0) return fail();
        char* address = static_cast<char*>(shmat(made.info->shmid, nullptr, 0));
        if (address == reinterpret_cast<char*>(-1)) {
            shmctl(made.info->shmid, IPC_RMID, nullptr);
            return fail();
        }
        made.segment = std::make_shared<SharedSegment>(address);
        made.info->shmaddr = made.image->data = address;
        made.info->readOnly = False;
        const auto errorsBefore = display_->errorCount();
        const bool attached = XShmAttach(d, made.info.get());
        XSync(d, False);
        shmctl(made.info->shmid, IPC_RMID, nullptr);  // goes once both sides detach
        if (!attached || display_->errorCount() != errorsBefore) return fail();
        return made;
    }

    // Blends the cursor image (premultiplied ARGB) over the picture; returns the rows it covers.
    std::optional<RowSpan> drawCursor(PixelBuffer& buffer) {
        XFixesCursorImage* cursor = XFixesGetCursorImage(display_->display());
        if (!cursor) return std::nullopt;
        const std::int64_t left = cursor->x - cursor->xhot - monitor_.x;
        const std::int64_t top = cursor->y - cursor->yhot - monitor_.y;
        const RowSpan covered{top, top + cursor->height};
        for (int cy = 0; cy < cursor->height; ++cy) {
            const std::int64_t py = top + cy;
            if (py < 0 || py >= buffer.height()) continue;
            std::uint8_t* row =
                buffer.baseAddress() + static_cast<std::size_t>(py) * buffer.bytesPerRow();
            for (int cx = 0; cx < cursor->width; ++cx) {
                const std::int64_t px = left + cx;
                if (px < 0 || px >= buffer.width()) continue;
                const auto argb = static_cast<std::uint32_t>(
                    cursor->pixels[static_cast<std::size_t>(cy) * cursor->width + cx]);
                const std::uint32_t alpha = argb >> 24;
                if (alpha == 0) continue;
                std::uint8_t* p = row + px * 4;
                const std::uint32_t keep = 255 - alpha;
                p[0] = static_cast<std::uint8_t>((argb & 0xff) + p[0] * keep / 255);
                p[1] = static_cast<std::uint8_t>(((argb >> 8) & 0xff) + p[1] * keep / 255);
                p[2] = static_cast<std::uint8_t>(((argb >> 16) & 0xff) + p[2] * keep / 255);
            }
        }
        XFree(cursor);
        return covered;
    }

    // On a lost connection nothing goes to the server: Xlib's state is left inconsistent by
    // the loss, and a request can wait there for ever. The images and segments are ours alone
    // to free then (the server that shared them is gone).
    void release() {
        Display* d = display_->display();
        for (auto& image : shared_) {
            if (display_->alive()) XShmDetach(d, image.info.get());
            image.image->data = nullptr;
            XDestroyImage(image.image);  // frees our memory only, no request
        }
        if (!shared_.empty() && display_->alive()) XSync(d, False);
        shared_.clear();
        if (damage_) {
            if (display_->alive()) XDamageDestroy(d, damage_);
            damage_ = 0;
        }
        if (parts_) {
            if (display_->alive()) XFixesDestroyRegion(d, parts_);
            parts_ = 0;
        }
        if (attached_) {
            if (display_->alive()) {
                XShmDetach(d, &shm_);
                XSync(d, False);
            }
            attached_ = false;
        }
        if (shm_.shmaddr && shm_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm_.shmaddr);
        shm_.shmaddr = nullptr;
        if (image_) {
            image_->data = nullptr;
            XDestroyImage(image_);
            image_ = nullptr;
        }
    }

    DisplayPtr display_;
    ScreenMonitor monitor_;
    bool showsCursor_;
    PixelBufferPool pool_;
    Window root_ = 0;
    XShmSegmentInfo shm_{};
    XImage* image_ = nullptr;
    bool attached_ = false;
    Damage damage_ = 0;
    XserverRegion parts_ = 0;  // the damage taken from the server, fetched as rectangles
    bool collected_ = false;   // takeDamage took the damage since the last grab
    int damageEventBase_ = 0;
    bool hasFixes_ = false;
    int fixesEventBase_ = 0;
    int pointerX_ = -1;
    int pointerY_ = -1;
    StaleRows stale_;
    std::size_t copyPicture_;  // image_, the picture copied out when every shared one is held
    bool wholeRowBands_ = false;
    // Pictures in flight: the one being encoded, the keepalive's, one being grabbed.
    static constexpr std::size_t maxSharedImages = 4;
    std::vector<SharedImage> shared_;
    bool sharedFailed_ = false;
    const std::uint64_t stream_ = PictureChange::newStream();
    std::uint64_t sequence_ = 0;             // of the last picture handed out
    std::optional<RowSpan> lastCursorRows_;  // where the cursor was drawn into that picture
};

class X11DisplayWatch final : public DisplayWatch {
  public:
    X11DisplayWatch(DisplayPtr display, int randrEventBase, std::function<void()> changed)
        : display_(std::move(display)), wake_(eventfd(0, EFD_CLOEXEC)) {
        Display* d = display_->display();
        XRRSelectInput(d, DefaultRootWindow(d),
                       RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask |
                           RROutputChangeNotifyMask | RROutputPropertyNotifyMask);
        // A monitor added or deleted is announced only as a ConfigureNotify of the root.
        XSelectInput(d, DefaultRootWindow(d), StructureNotifyMask);
        XSync(d, False);
        thread_ = std::thread([this, randrEventBase, changed = std::move(changed), ended = ended_] {
            run(randrEventBase, changed, *ended);
        });
    }

    ~X11DisplayWatch() override {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = write(wake_, &one, sizeof one);
        if (thread_.get_id() == std::this_thread::get_id()) {
            // Released from its own change report: the thread returns as soon as the report
            // does, without touching this object again.
            *ended_ = true;
            thread_.detach();
        } else if (thread_.joinable()) {
            thread_.join();
        }
        close(wake_);
    }

  private:
    void run(int randrEventBase, const std::function<void()>& changed,
             const std::atomic<bool>& ended) {
        pthread_setname_np(pthread_self(), "display-watch");
        Display* d = display_->display();
        pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake_, POLLIN, 0}};
        while (true) {
            bool any = false;
            while (XPending(d) > 0) {
                XEvent event;
                XNextEvent(d, &event);
                XRRUpdateConfiguration(&event);
                if ((event.type >= randrEventBase &&
                     event.type < randrEventBase + RRNumberEvents) ||
                    event.type == ConfigureNotify) {
                    any = true;
                }
            }
            if (!display_->alive()) return;  // the server went away: nothing more will come
            if (any) {
                changed();
                if (ended) return;  // this object is gone
            }
            if (poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents) return;
        }
    }

    DisplayPtr display_;
    int wake_;
    std::shared_ptr<std::atomic<bool>> ended_ = std::make_shared<std::atomic<bool>>(false);
    std::thread thread_;
};

}  // namespace

X11ScreenCaptureBackend::X11ScreenCaptureBackend(std::string displayName)
    : displayName_(std::move(displayName)) {}

ScreenCapturePermissionState X11ScreenCaptureBackend::checkPermission() {
    if (waylandSession()) return ScreenCapturePermissionState::denied;
    auto display = openDisplay(displayName_);
    if (!display) return ScreenCapturePermissionState::missing;
    Display* d = display->display();
    const auto errorsBefore = display->errorCount();
    XImage* image = XGetImage(d, DefaultRootWindow(d), 0, 0, 1, 1, AllPlanes, ZPixmap);
    const bool worked = image != nullptr && display->errorCount() == errorsBefore;
    if (image) XDestroyImage(image);
    return worked ? ScreenCapturePermissionState::authorized
                  : ScreenCapturePermissionState::missing;
}

std::vector<ScreenMonitor> X11ScreenCaptureBackend::monitors() {
    auto display = openDisplay(displayName_);
    if (!display) throw missing();
    Display* d = display->display();
    std::vector<ScreenMonitor> result;
    int eventBase = 0, errorBase = 0, count = 0;
    if (XRRQueryExtension(d, &eventBase, &errorBase)) {
        XRRMonitorInfo* list = XRRGetMonitors(d, DefaultRootWindow(d), True, &count);
        for (int i = 0; list && i < count; ++i) {
            const auto& m = list[i];
            if (m.width <= 0 || m.height <= 0) continue;
            result.push_back(ScreenMonitor{static_cast<std::uint32_t>(m.name), m.x, m.y, m.width,
                                           m.height, 1.0, m.primary != 0});
        }
        if (list) XRRFreeMonitors(list);
    }
    if (result.empty()) {
        // Without RandR monitors the whole screen is the one display.
        const int screen = DefaultScreen(d);
        result.push_back(
            ScreenMonitor{0, 0, 0, DisplayWidth(d, screen), DisplayHeight(d, screen), 1.0, true});
    }
    return result;
}

std::unique_ptr<ScreenGrabStream> X11ScreenCaptureBackend::openScreen(const ScreenMonitor& monitor,
                                                                      bool showsCursor) {
    auto display = openDisplay(displayName_);
    if (!display) throw missing();
    return std::make_unique<X11GrabStream>(std::move(display), monitor, showsCursor);
}

std::unique_ptr<DisplayWatch> X11ScreenCaptureBackend::watchDisplays(
    std::function<void()> changed) {
    auto display = openDisplay(displayName_);
    if (!display) return nullptr;
    int eventBase = 0, errorBase = 0;
    if (!XRRQueryExtension(display->display(), &eventBase, &errorBase)) return nullptr;
    return std::make_unique<X11DisplayWatch>(std::move(display), eventBase, std::move(changed));
}

}  // namespace kx
