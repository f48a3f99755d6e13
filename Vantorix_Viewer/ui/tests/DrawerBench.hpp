#pragma once
// The session drawer's QML tests' and pictures' bench: a viewer core on fakes in a live session
// with control and every grant, a scripted controller whose calls are logged, the window's
// object over it (the core's jobs run on the Qt loop), and setters for the session's state.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <memory>

namespace kx::test {

class DrawerBench final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* app READ app CONSTANT)

  public:
    DrawerBench();
    ~DrawerBench() override;

    QObject* app();
    // Back to the session's start: control with every grant, sound on, microphone and view
    // only off, fit, zoom 1, no host state, no file, no statistics; the log emptied.
    Q_INVOKABLE void reset();
    Q_INVOKABLE void setGrants(bool control, bool mic, bool clipboard, bool files);
    Q_INVOKABLE void setMicEnabled(bool on);
    Q_INVOKABLE bool micEnabled() const;
    Q_INVOKABLE bool viewOnly() const;
    // Round-trip time and loss of the latest statistics.
    Q_INVOKABLE void setStats(double rttMs, double lossPct);
    // The host's displays as [{id, width, height, primary}], the shown one and the driver
    // ("installed", "missing", "error"); an empty list with no id clears the host state.
    Q_INVOKABLE void setHostState(const QVariantList& displays, const QString& displayId,
                                  const QString& driver);
    Q_INVOKABLE void setFileProgress(const QString& name, double transferred, double total);
    Q_INVOKABLE bool hasFileProgress() const;
    Q_INVOKABLE void setZoomAndPan(double zoom, double panX, double panY);
    Q_INVOKABLE double zoomScale() const;
    Q_INVOKABLE double panX() const;
    Q_INVOKABLE double panY() const;
    Q_INVOKABLE bool fillScreen() const;
    Q_INVOKABLE double volume() const;
    Q_INVOKABLE bool downlinkEnabled() const;
    // A stored setting as text ("" when absent) and the store's write count.
    Q_INVOKABLE QString setting(const QString& key) const;
    Q_INVOKABLE int settingWrites() const;
    Q_INVOKABLE bool coordinatorAutoSync() const;
    // The controller's calls since the last reset, as "setVideoPrefs smooth 60", "text …", ….
    Q_INVOKABLE QStringList calls() const;
    // The text of the last clipboard offer, as the host would receive it on asking.
    Q_INVOKABLE QString offeredClipboardText() const;
    Q_INVOKABLE void setActiveHostName(const QString& name);

  private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace kx::test
