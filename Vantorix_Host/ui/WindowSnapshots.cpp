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
    windows_.push_back({window, name, std::move(view), {}});
    if (everyFrame)
        connect(window, &QQuickWindow::frameSwapped, this, [this] {
            if (!settle_.isActive()) settle_.start();
        });
    connect(window, &QWindow::visibleChanged, this, &WindowSnapshots::schedule);
    connect(window, &QWindow::windowStateChanged, this, &WindowSnapshots::schedule);
    connect(window, &QQuickWindow::frameSwapped, this, &WindowSnapshots::schedule,
            Qt::SingleShotConnection);
    schedule();
}

void WindowSnapshots::schedule() {
    settle_.start();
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
        const View view = watched.view();
        const QString& now = view.what;
        const QString signature = now + '\n' + view.signature;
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

QString WindowSnapshots::shownNames(QQuickWindow& window) {
    QJsonArray items;
    collect(window.contentItem(), items);
    QStringList names;
    for (const auto& entry : items) names.push_back(entry.toObject().value("name").toString());
    return names.join('\n');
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
