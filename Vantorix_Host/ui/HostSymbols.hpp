#pragma once
// The symbols of the host windows: our own line drawings in ui/icons/ (16 × 16 SVG files, one
// per symbol name), read from the module's resources and handed to HostSymbol as two path
// strings: the stroked outlines and the filled (even-odd) shapes. Main thread.

#include <QtQml/qqmlregistration.h>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

namespace kx {

class HostSymbols : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(HostSymbols)
    QML_SINGLETON

  public:
    struct Paths {
        QString stroke;  // SVG path data drawn as 1.5-wide round-capped lines
        QString fill;    // SVG path data filled by the even-odd rule
        bool found = false;
    };

    explicit HostSymbols(QObject* parent = nullptr) : QObject(parent) {}

    Q_INVOKABLE QString strokePath(const QString& name) { return paths(name).stroke; }
    Q_INVOKABLE QString fillPath(const QString& name) { return paths(name).fill; }
    // Whether the symbol points along the reading direction ("forward"), so that a
    // right-to-left layout draws it mirrored.
    Q_INVOKABLE static bool isDirectional(const QString& name);

    // The drawing of a symbol; not found when there is no such file.
    static Paths read(const QString& name);
    // Every symbol name there is a drawing for.
    static QStringList names();

  private:
    const Paths& paths(const QString& name);
    QHash<QString, Paths> cache_;
};

}  // namespace kx
