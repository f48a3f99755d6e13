/*
 * Writes a PNG and a JSON list of named items whenever a watched window or popup shows something
 * new, plus one picture of the whole screen per round. Signals from windows, popups and frames
 * merely start a timer; when it fires, grabChanged() goes through all entries. Each entry's view
 * callback supplies a signature, and an entry whose signature equals its last grabbed one is
 * skipped. Hiding clears that signature, so that the next showing is grabbed even if nothing else
 * changed. One sequence number runs through all files and gives their order.
 */
#include "Vantorix_Host/ui/WindowSnapshots.hpp"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPixmap>
#include <QQuickItem>
#include <QQuickWidget>
#include <QSaveFile>
#include <QScreen>
#include <QWidget>

namespace kx {
namespace {

// A grab waits this long after the last change, so that the window has drawn it.
constexpr int settleMs = 300;

// Walks the tree depth first, parents before children. An invisible item takes its whole subtree
// with it, while a visible item without an objectName is left out but its children are still
// visited.
void collect(QQuickItem* item, QJsonArray& out) {
    if (!item->isVisible()) return;
    if (!item->objectName().isEmpty()) {
        // Global coordinates, so that positions from different windows can be compared with each
        // other and with the screen.
        const QPointF topLeft = item->mapToGlobal(QPointF(0, 0));
        QJsonObject entry{{"name", item->objectName()},
                          {"x", qRound(topLeft.x())},
                          {"y", qRound(topLeft.y())},
                          {"width", qRound(item->width())},
                          {"height", qRound(item->height())}};
        for (const char* property : {"text", "title", "disabled", "checked", "isOn"}) {
            const QVariant value = item->property(property);
            // An item that lacks the property returns an invalid value; the key is then absent,
            // which differs from an empty text or false.
            if (!value.isValid()) continue;
            if (value.typeId() == QMetaType::Bool)
                entry.insert(property, value.toBool());
            else
                entry.insert(property, value.toString());
        }
        out.append(entry);
    }
    for (auto* child : item->childItems()) collect(child, out);
}

// The window's overlay: the item that holds its popups (menus, lists) while they show.
QQuickItem* overlayOf(QQuickWindow& window) {
    // Found by class name, as the overlay's type is not part of Qt's public C++ API.
    for (QQuickItem* child : window.contentItem()->childItems())
        if (child->inherits("QQuickOverlay")) return child;
    return nullptr;
}

QByteArray describeItems(QQuickItem& root, const QString& name, const QString& what,
                         const QString& title, const QRect& frame) {
    QJsonArray items;
    collect(&root, items);
    const QJsonObject doc{{"window", name},           {"what", what},   {"title", title},
                          {"x", frame.x()},           {"y", frame.y()}, {"width", frame.width()},
                          {"height", frame.height()}, {"items", items}};
    return QJsonDocument(doc).toJson(QJsonDocument::Indented);
}

bool writeWhole(const QString& path, const QByteArray& bytes) {
    // QSaveFile writes to a temporary file and puts it in place on commit(), so a reader does not
    // meet a half-written file under the final name. Returning without a commit discards it, which
    // saveWhole() relies on when encoding fails.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(bytes);
    return file.commit();
}

bool saveWhole(const QString& path, const QImage& image) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    if (!image.save(&file, "PNG")) return false;
    return file.commit();
}

}  // namespace

WindowSnapshots::WindowSnapshots(QString folder, QObject* parent)
    : QObject(parent), folder_(std::move(folder)) {
    // Grabs may carry secrets (an invite's link and code): the folder is the user's alone.
    QDir().mkpath(folder_);
    QFile::setPermissions(folder_,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    settle_.setSingleShot(true);
    settle_.setInterval(settleMs);
    connect(&settle_, &QTimer::timeout, this, &WindowSnapshots::grabChanged);
}

void WindowSnapshots::watch(QQuickWindow* window, const QString& name, Describe view,
                            bool everyFrame) {
    windows_.push_back({window, nullptr, name, std::move(view), {}});
    if (everyFrame)
        connect(window, &QQuickWindow::frameSwapped, this, [this] {
            // Started only when idle. Restarting on each frame would postpone the grab for as long
            // as the window animates: frames 16 ms apart would keep a 300 ms timer from ever
            // firing.
            if (!settle_.isActive()) settle_.start();
        });
    connect(window, &QWindow::visibleChanged, this, &WindowSnapshots::schedule);
    connect(window, &QWindow::windowStateChanged, this, &WindowSnapshots::schedule);
    // Once only: the first frame tells that there is something to grab, and later frames count
    // only with everyFrame.
    connect(window, &QQuickWindow::frameSwapped, this, &WindowSnapshots::schedule,
            Qt::SingleShotConnection);
    watchPopups(*window);
    schedule();
}

void WindowSnapshots::watch(QWidget* popup, const QString& name, Describe view) {
    windows_.push_back({nullptr, popup, name, std::move(view), {}});
    popup->installEventFilter(this);
    schedule();
}

bool WindowSnapshots::eventFilter(QObject* watched, QEvent* event) {
    // Both paths return false, so the popup still receives its events; the filter only listens.
    if (event->type() != QEvent::Show && event->type() != QEvent::Hide) return false;
    for (auto& entry : windows_) {
        if (entry.popup != watched) continue;
        entry.lastSignature.clear();  // each opening is grabbed
        schedule();
    }
    return false;
}

// A popup of the window that opens or closes is a change: the overlay's items are watched. The
// overlay is made with the first popup, so each round looks again.
void WindowSnapshots::watchPopups(QQuickWindow& window) {
    QQuickItem* overlay = overlayOf(window);
    // The mark on the overlay keeps later rounds from connecting again. It is needed because
    // Qt::UniqueConnection does not work for lambdas such as watchChildren.
    if (!overlay || overlay->property("kxWatched").toBool()) return;
    overlay->setProperty("kxWatched", true);
    auto watchChildren = [this, overlay] {
        // Runs again at each change of the children and meets old popups too; the unique
        // connection keeps them from being connected twice.
        for (QQuickItem* popup : overlay->childItems())
            connect(popup, &QQuickItem::visibleChanged, this, &WindowSnapshots::schedule,
                    Qt::UniqueConnection);
        schedule();
    };
    connect(overlay, &QQuickItem::childrenChanged, this, watchChildren);
    watchChildren();
}

void WindowSnapshots::schedule() {
    // Starting a running timer restarts it, so a burst ends in one grab: changes at 0 and 200 ms
    // give a single one at about 500 ms.
    settle_.start();
}

void WindowSnapshots::grabChanged() {
    // Each entry uses one of its two pointers, the other being null from the start. Both null
    // means the watched object has been destroyed.
    std::erase_if(windows_, [](const Watched& w) { return w.window.isNull() && w.popup.isNull(); });
    bool grabbed = false;
    for (auto& watched : windows_) {
        // Before the visibility check and in each round, since the overlay may have appeared since
        // the last one.
        if (watched.window) watchPopups(*watched.window);
        const bool shown = watched.window
                               ? watched.window->isVisible() &&
                                     !(watched.window->windowStates() & Qt::WindowMinimized)
                               : static_cast<QWidget*>(watched.popup.data())->isVisible();
        if (!shown) {
            watched.lastSignature.clear();  // shown again: grabbed again
            continue;
        }
        if (grab(watched)) grabbed = true;
    }
    // No screen picture without a new grab. It reuses the last number given out: if two windows
    // got 7 and 8, the file is 000008-screen.png.
    if (!grabbed) return;
    if (QScreen* screen = qGuiApp->primaryScreen())
        saveWhole(QString("%1/%2-screen.png").arg(folder_).arg(sequence_, 6, 10, QChar('0')),
                  screen->grabWindow(0).toImage());
}

bool WindowSnapshots::grab(Watched& watched) {
    const View view = watched.view();
    const QString& now = view.what;
    // The joined text holds at least the newline, so a cleared, empty lastSignature can never
    // equal it and forces a grab.
    const QString signature = now + '\n' + view.signature;
    if (signature == watched.lastSignature) return false;
    QImage image;
    QByteArray items;
    if (watched.window) {
        image = watched.window->grabWindow();
        items = describe(*watched.window, watched.name, now);
    } else {
        auto* popup = static_cast<QWidget*>(watched.popup.data());
        auto* quick = popup->findChild<QQuickWidget*>();
        // The popup's QML is not there yet. Nothing is remembered, so a later round tries again.
        if (!quick || !quick->rootObject()) return false;
        image = quick->grabFramebuffer();
        items = describeItems(*quick->rootObject(), watched.name, now, {}, popup->geometry());
    }
    if (image.isNull()) return false;
    // Recorded only once there is an image; after a failed grab the next round does not mistake
    // the view for one already saved.
    watched.lastSignature = signature;
    // With number 7, name "main" and what "devices" the files are 000007-main-devices.png and
    // .json. Both parts go into the path as they are, so they must be usable in a file name.
    const QString base = QString("%1/%2-%3-%4")
                             .arg(folder_)
                             .arg(++sequence_, 6, 10, QChar('0'))
                             .arg(watched.name, now);
    saveWhole(base + ".png", image);
    writeWhole(base + ".json", items);
    return true;
}

// One line per visible named item, as "save 10,20 80x24" for an item at 10,20 that is 80 wide and
// 24 high.
QString WindowSnapshots::shownItems(QQuickWindow& window) {
    QJsonArray items;
    collect(window.contentItem(), items);
    QStringList lines;
    for (const auto& value : items) {
        const QJsonObject entry = value.toObject();
        lines.push_back(QString("%1 %2,%3 %4x%5")
                            .arg(entry.value("name").toString())
                            .arg(entry.value("x").toInt())
                            .arg(entry.value("y").toInt())
                            .arg(entry.value("width").toInt())
                            .arg(entry.value("height").toInt()));
    }
    return lines.join('\n');
}

bool WindowSnapshots::showsPopup(QQuickWindow& window) {
    // A window whose overlay has not been made yet counts as showing no popup. Overlay children
    // may exist while closed, hence the visibility test.
    if (QQuickItem* overlay = overlayOf(window))
        for (QQuickItem* popup : overlay->childItems())
            if (popup->isVisible()) return true;
    return false;
}

QByteArray WindowSnapshots::describe(QQuickWindow& window, const QString& name,
                                     const QString& what) {
    return describeItems(*window.contentItem(), name, what, window.title(), window.geometry());
}

}  // namespace kx
