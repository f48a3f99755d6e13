#pragma once
// Test runs' record of a program's windows: on every change of what a shown window displays (as its
// owner describes it: a word for the file name and a signature of the texts worth a grab) each
// shown window is grabbed into DIR as "NNNNNN-<window>-<what>.png" (numbered so that name order is
// the order of the grabs), beside a JSON of its named items (objectName): their texts and
// rectangles in screen pixels, so that a script can read the window and click on it. A popup of a
// window (a menu, a list) that opens or closes is a change to look at; a widget popup holding a
// Quick view (a tray's popover) is grabbed the same way as a window of its own, anew on each
// opening. A grab of the whole screen goes with each round ("NNNNNN-screen.png"). Files appear
// whole (written aside, then renamed); DIR is made readable by the user alone. Main thread.

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QString>
#include <QTimer>
#include <functional>
#include <vector>

class QWidget;

namespace kx {

class WindowSnapshots final : public QObject {
    Q_OBJECT

  public:
    // What a window shows now: the word in its files' names and the signature whose change
    // earns a new grab.
    struct View {
        QString what;
        QString signature;
    };
    using Describe = std::function<View()>;

    explicit WindowSnapshots(QString folder, QObject* parent = nullptr);

    // Grabs `window` under `name` from now on, whenever `view` tells of a change. With
    // `everyFrame` the view is also looked at after drawn frames (at most once per settling
    // time), for what the window changes on its own.
    void watch(QQuickWindow* window, const QString& name, Describe view, bool everyFrame = false);
    // Grabs the widget popup `popup`, which holds a Quick view, under `name` while it shows.
    void watch(QWidget* popup, const QString& name, Describe view);
    // Something a window shows may have changed: the windows are looked at once it settles.
    void schedule();

    // The named items of a window as JSON (exposed for tests).
    static QByteArray describe(QQuickWindow& window, const QString& name, const QString& what);
    // The window's shown named items with their rectangles, in order, one per line: as a
    // signature, an item that moves (a panel sliding in) is grabbed again where it came to rest.
    static QString shownItems(QQuickWindow& window);
    // Whether one of the window's popups (a menu, a list) shows.
    static bool showsPopup(QQuickWindow& window);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct Watched {
        QPointer<QQuickWindow> window;  // a window, or
        QPointer<QObject> popup;        // a widget popup (QWidget) with a Quick view
        QString name;
        Describe view;
        QString lastSignature;  // what the last grab showed; none yet: empty
    };
    void watchPopups(QQuickWindow& window);
    void grabChanged();
    bool grab(Watched& watched);

    QString folder_;
    std::vector<Watched> windows_;
    QTimer settle_;
    int sequence_ = 0;
};

}  // namespace kx
