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
#include <QSaveFile>
#include <QScreen>

#include "Vantorix_Host/ui/QtHostState.hpp"
#include "Vantorix_Host/ui/QtPresenter.hpp"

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
    : QObject(parent), folder_(std::move(folder)), host_(host) {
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
}

void WindowSnapshots::watch(QQuickWindow* window, const QString& name) {
    windows_.push_back({window, name, {}});
    connect(window, &QWindow::visibleChanged, this, &WindowSnapshots::schedule);
    connect(window, &QWindow::windowStateChanged, this, &WindowSnapshots::schedule);
    connect(window, &QQuickWindow::frameSwapped, this, &WindowSnapshots::schedule,
            Qt::SingleShotConnection);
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
    return what;
}

void WindowSnapshots::grabChanged() {
    std::erase_if(windows_, [](const Watched& w) { return w.window.isNull(); });
    bool grabbed = false;
    for (auto& watched : windows_) {
        QQuickWindow& window = *watched.window;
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
                                  (host_.editorOpen() ? "\neditor " + host_.editingName() : "");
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
    if (!grabbed) return;
    if (QScreen* screen = qGuiApp->primaryScreen())
        saveWhole(QString("%1/%2-screen.png").arg(folder_).arg(sequence_, 3, 10, QChar('0')),
                  screen->grabWindow(0).toImage());
}

QByteArray WindowSnapshots::describe(QQuickWindow& window, const QString& name,
                                     const QString& what) {
    QJsonArray items;
    collect(window.contentItem(), items);
    const QRect frame = window.geometry();
    const QJsonObject root{{"window", name},           {"what", what},   {"title", window.title()},
                           {"x", frame.x()},           {"y", frame.y()}, {"width", frame.width()},
                           {"height", frame.height()}, {"items", items}};
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

}  // namespace kx
