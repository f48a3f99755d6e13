/*
 * Reads SVG icons from the resource folder and boils each down to two path strings, stroked and
 * filled. The QML calls go through paths(), which parses a name once with read() and keeps the
 * result, misses included, for the life of the object.
 */
#include "Vantorix_Host/ui/HostSymbols.hpp"

#include <QDir>
#include <QFile>
#include <QXmlStreamReader>
#include <QtDebug>

namespace kx {
namespace {

const QString folder = QStringLiteral(":/Vantorix/Host/UI/icons");

}  // namespace

// An empty name or a file that won't open gives empty paths with found false.
HostSymbols::Paths HostSymbols::read(const QString& name) {
    Paths paths;
    QFile file(folder + "/" + name + ".svg");
    if (name.isEmpty() || !file.open(QIODevice::ReadOnly)) return paths;
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        xml.readNext();
        // Shapes other than path elements are skipped, so a circle or rect in a drawing would not
        // show.
        if (!xml.isStartElement() || xml.name() != QLatin1String("path")) continue;
        const auto attributes = xml.attributes();
        // The path's own fill attribute decides: "none" makes it an outline, while a missing
        // attribute counts as filled.
        QString& into =
            attributes.value("fill") == QLatin1String("none") ? paths.stroke : paths.fill;
        if (!into.isEmpty()) into += ' ';
        into += attributes.value("d").toString();
    }
    // A parse error clears found but leaves the strings read up to that point.
    paths.found = !xml.hasError() && !(paths.stroke.isEmpty() && paths.fill.isEmpty());
    return paths;
}

bool HostSymbols::isDirectional(const QString& name) {
    // Whole dot-separated parts are compared: "chevron.forward" matches, "fastforward" does not.
    return name.split('.').contains(QLatin1String("forward"));
}

QStringList HostSymbols::names() {
    QStringList names;
    for (const QString& file : QDir(folder).entryList({"*.svg"}, QDir::Files))
        names.push_back(file.chopped(4));
    return names;
}

// The reference points into the hash and may dangle after the next insert, so callers copy what
// they need at once.
const HostSymbols::Paths& HostSymbols::paths(const QString& name) {
    auto it = cache_.find(name);
    if (it == cache_.end()) {
        // Misses are stored too, which limits the warning below to one per name.
        it = cache_.insert(name, read(name));
        if (!it->found && !name.isEmpty())
            qWarning("no drawing for the symbol %s", qPrintable(name));
    }
    return *it;
}

}  // namespace kx
