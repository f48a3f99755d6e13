#include "Vantorix_Host/ui/WindowSnapshots.hpp"

#include <QDir>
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

#include "Vantorix_Host/ui/QtHostState.hpp"
#include "Vantorix_Host/ui/QtPresenter.hpp"
#include "Vantorix_Host/ui/TrayPopoverModel.hpp"

namespace kx {
namespace {

// A grab waits this long after the last change, so that the window has drawn it.
constexpr int settleMs = 300;

void collect(QQuickItem* item, QJsonArray& out) {
    if (!item->isVisible()) return;
    if (!item->objectName().isEmpty()) {
        const QPointF topLeft = item->mapToGlobal(QPointF(0, 0));
        QJsonObject entry{{"name", item->objectName()},
                          {"x", qRound(topLeft.x())},
                          {"y", qRound(topLeft.y())},
                          {"width", qRound(item->width())},
                          {"height", qRound(item->height())}};
        for (const char* property : {"text", "title", "disabled", "checked", "isOn"}) {
            const QVariant value = item->property(property);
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
    for (QQuickItem* child : window.contentItem()->childItems())
        if (child->inherits("QQuickOverlay")) return child;
    return nullptr;
}

int openPopups(QQuickWindow& window) {
    int open = 0;
    if (QQuickItem* overlay = overlayOf(window))
        for (QQuickItem* popup : overlay->childItems()) open += popup->isVisible() ? 1 : 0;
    return open;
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

WindowSnapshots::WindowSnapshots(QString folder, QtHostState& host, QtPresenter& presenter,
                                 QObject* parent)
    : QObject(parent), folder_(std::move(folder)), host_(host), menu_(presenter.menu()) {
    // The pair page's grabs carry the invite's link and code: the folder is the user's alone.
    QDir().mkpath(folder_);
    QFile::setPermissions(folder_,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    settle_.setSingleShot(true);
    settle_.setInterval(settleMs);
    connect(&settle_, &QTimer::timeout, this, &WindowSnapshots::grabChanged);
    connect(&presenter, &QtPresenter::windowCreated, this, &WindowSnapshots::watch);
    for (auto signal : {&QtHostState::pageChanged, &QtHostState::pairPageChanged,
                        &QtHostState::successPageChanged, &QtHostState::approvalChanged,
                        &QtHostState::permissionsChanged, &QtHostState::sidebarChanged})
        connect(&host_, signal, this, &WindowSnapshots::schedule);
    for (auto signal : {&QtHostState::checkedFlashChanged, &QtHostState::devicesChanged,
                        &QtHostState::editorChanged})
        connect(&host_, signal, this, &WindowSnapshots::schedule);
    // The menu's quit confirmation and rows; the popover is found when it is first shown.
    if (auto* menu = qobject_cast<TrayPopoverModel*>(menu_.data())) {
        connect(menu, &TrayPopoverModel::changed, this, &WindowSnapshots::schedule);
        connect(menu, &TrayPopoverModel::rowsChanged, this, &WindowSnapshots::schedule);
    }
    qApp->installEventFilter(this);
}

bool WindowSnapshots::eventFilter(QObject* watched, QEvent* event) {
    const bool shownOrHidden = event->type() == QEvent::Show || event->type() == QEvent::Hide;
    if (shownOrHidden && watched->isWidgetType() &&
        watched->objectName() == QStringLiteral("trayPopover")) {
        popover_ = static_cast<QWidget*>(watched);
        popoverSignature_.clear();  // each opening is grabbed
        schedule();
    }
    return false;
}

// A popup of the window that opens or closes is a change: the overlay's items are watched.
void WindowSnapshots::watchMenus(QQuickWindow& window) {
    QQuickItem* overlay = overlayOf(window);
    if (!overlay || overlay->property("kxWatched").toBool()) return;
    overlay->setProperty("kxWatched", true);
    auto watchChildren = [this, overlay] {
        for (QQuickItem* popup : overlay->childItems())
            connect(popup, &QQuickItem::visibleChanged, this, &WindowSnapshots::schedule,
                    Qt::UniqueConnection);
        schedule();
    };
    connect(overlay, &QQuickItem::childrenChanged, this, watchChildren);
    watchChildren();
}

void WindowSnapshots::watch(QQuickWindow* window, const QString& name) {
    windows_.push_back({window, name, {}});
    connect(window, &QWindow::visibleChanged, this, &WindowSnapshots::schedule);
    connect(window, &QWindow::windowStateChanged, this, &WindowSnapshots::schedule);
    connect(window, &QQuickWindow::frameSwapped, this, &WindowSnapshots::schedule,
            Qt::SingleShotConnection);
    watchMenus(*window);
    schedule();
}

void WindowSnapshots::schedule() {
    settle_.start();
}

QString WindowSnapshots::what(const Watched& watched) const {
    if (watched.name != "main") return host_.approvalPending() ? "request" : "empty";
    QString what = host_.currentPage();
    if (host_.currentPage() == "pair") {
        what += "-" + host_.pairPageState();
        if (host_.pairPageState() == "confirmation")
            what += host_.pairingTrustedWithoutConfirm() ? "-trusted" : "-confirm";
    }
    if (host_.currentPage() == "permissions")
        what += host_.permissionsButtonDisabled() ? "-blocked" : "-open";
    if (host_.isWizardMode()) what += "-wizard";
    if (watched.window && openPopups(*watched.window) > 0) what += "-menu";
    return what;
}

void WindowSnapshots::grabChanged() {
    std::erase_if(windows_, [](const Watched& w) { return w.window.isNull(); });
    bool grabbed = false;
    for (auto& watched : windows_) {
        QQuickWindow& window = *watched.window;
        watchMenus(window);
        if (!window.isVisible() || window.windowStates() & Qt::WindowMinimized) {
            watched.lastSignature.clear();  // shown again: grabbed again
            continue;
        }
        const QString now = what(watched);
        // The countdown alone is no change worth a grab; the status line, the errors, the
        // re-check's note and the device editor are.
        const QString signature = now + '\n' + host_.statusText() + '\n' +
                                  host_.pairingErrorLine() + '\n' + host_.approvalRequest() +
                                  (host_.checkedFlash() ? "\nchecked" : "") +
                                  (host_.editorOpen() ? "\neditor " + host_.editingName() : "") +
                                  (menuConfirmsQuit() ? "\nquit" : "");
        if (signature == watched.lastSignature) continue;
        const QImage image = window.grabWindow();
        if (image.isNull()) continue;
        watched.lastSignature = signature;
        const QString base = QString("%1/%2-%3-%4")
                                 .arg(folder_)
                                 .arg(++sequence_, 3, 10, QChar('0'))
                                 .arg(watched.name, now);
        saveWhole(base + ".png", image);
        writeWhole(base + ".json", describe(window, watched.name, now));
        grabbed = true;
    }
    if (grabPopover()) grabbed = true;
    if (!grabbed) return;
    if (QScreen* screen = qGuiApp->primaryScreen())
        saveWhole(QString("%1/%2-screen.png").arg(folder_).arg(sequence_, 3, 10, QChar('0')),
                  screen->grabWindow(0).toImage());
}

bool WindowSnapshots::menuConfirmsQuit() const {
    const auto* menu = qobject_cast<const TrayPopoverModel*>(menu_.data());
    return menu && menu->confirmQuit();
}

bool WindowSnapshots::grabPopover() {
    if (!popover_ || !popover_->isVisible()) return false;
    auto* view = popover_->findChild<QQuickWidget*>();
    auto* menu = qobject_cast<TrayPopoverModel*>(menu_.data());
    if (!view || !view->rootObject() || !menu) return false;
    QString what = menu->hasSession() ? "session" : "idle";
    if (menu->confirmQuit()) what += "-quit";
    // The elapsed seconds alone are no change; the rows, the status and an error are.
    QString signature = what + '\n' + menu->statusTitle() + '\n' + menu->operationError();
    for (const QVariant& row : menu->rows()) {
        const QVariantMap entry = row.toMap();
        signature += '\n' + entry.value("title").toString() +
                     (entry.value("disabled").toBool() ? " (disabled)" : "");
    }
    if (signature == popoverSignature_) return false;
    const QImage image = view->grabFramebuffer();
    if (image.isNull()) return false;
    popoverSignature_ = signature;
    const QString base =
        QString("%1/%2-popover-%3").arg(folder_).arg(++sequence_, 3, 10, QChar('0')).arg(what);
    saveWhole(base + ".png", image);
    writeWhole(base + ".json",
               describeItems(*view->rootObject(), "popover", what, {}, popover_->geometry()));
    return true;
}

QByteArray WindowSnapshots::describe(QQuickWindow& window, const QString& name,
                                     const QString& what) {
    return describeItems(*window.contentItem(), name, what, window.title(), window.geometry());
}

}  // namespace kx
