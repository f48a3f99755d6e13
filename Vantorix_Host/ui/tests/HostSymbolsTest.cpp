/*
 * Checks that the symbol store holds a drawing for the names the interface asks for, and that
 * unknown names are refused. The names come from two sides: the presentation rules are called for
 * theirs, and the QML sources are scanned for string literals, so a symbol newly written in a page
 * is checked without editing the test. The other tests look at the form of the drawings and at
 * which symbols count as directional.
 */
#include "Vantorix_Host/ui/HostSymbols.hpp"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <set>

#include "Vantorix_Host/presentation/DeviceFormFactor.hpp"
#include "Vantorix_Host/presentation/MainWindowRules.hpp"
#include "Vantorix_Host/presentation/PairPageRules.hpp"
#include "Vantorix_Host/presentation/SidebarRules.hpp"

namespace kx {
namespace {

QString q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Every symbol the rules hand to the windows and every symbol name written in the QML files.
std::set<QString> namedSymbols() {
    std::set<QString> names;
    for (const auto& row : hostNavigationRows) names.insert(q(row.symbol));
    for (auto form : {VantorixDeviceFormFactor::mini, VantorixDeviceFormFactor::laptop,
                      VantorixDeviceFormFactor::imac})
        names.insert(q(symbolName(form)));
    names.insert(q(viewerSymbol("iPhone15,2")));
    names.insert(q(viewerSymbol("iPad13,4")));
    // The dereference needs a case in which the button has a trailing icon; these arguments give
    // one.
    names.insert(q(*permissionsPrimaryButton(true, false, ScreenCapturePermissionState::missing)
                        .trailingIcon));
    // Catches a literal right after the property, so `icon: "clock"` yields clock, while a name
    // chosen by an expression is not seen. The backslash before the last quote keeps the bracket
    // and quote from ending the raw string early.
    const QRegularExpression literal(R"(\b(?:name|icon|trailingIcon):\s*"([a-z][a-z0-9.]*)\")");
    for (const QString& file : QDir(KX_HOST_UI_QML_DIR).entryList({"*.qml"}, QDir::Files)) {
        QFile source(QString(KX_HOST_UI_QML_DIR) + "/" + file);
        EXPECT_TRUE(source.open(QIODevice::ReadOnly)) << file.toStdString();
        const QString text = QString::fromUtf8(source.readAll());
        for (const auto& match : literal.globalMatch(text)) names.insert(match.captured(1));
    }
    return names;
}

TEST(HostSymbols, EveryNamedSymbolHasADrawing) {
    const auto names = namedSymbols();
    // An empty set would pass the loop below, so a scan that finds nothing has to fail here.
    EXPECT_GT(names.size(), 15u);
    for (const QString& name : names)
        EXPECT_TRUE(HostSymbols::read(name).found) << name.toStdString();
}

TEST(HostSymbols, DrawingsReadAsStrokesAndFills) {
    const QStringList all = HostSymbols::names();
    EXPECT_GE(all.size(), 37);
    for (const QString& name : all)
        EXPECT_TRUE(HostSymbols::read(name).found) << name.toStdString();
    const auto check = HostSymbols::read("checkmark");
    EXPECT_TRUE(check.fill.isEmpty());
    EXPECT_TRUE(check.stroke.startsWith("M"));
    // A solid symbol with its cut-out in one even-odd path; its stand drawn as lines.
    const auto mic = HostSymbols::read("mic.fill");
    EXPECT_FALSE(mic.fill.isEmpty());
    EXPECT_FALSE(mic.stroke.isEmpty());
    // A lookup that found everything would make the checks above worthless.
    EXPECT_FALSE(HostSymbols::read("no.such.symbol").found);
    EXPECT_FALSE(HostSymbols::read("").found);
}

TEST(HostSymbols, ForwardSymbolsAreDirectional) {
    for (const char* name : {"chevron.forward", "arrow.forward", "arrow.up.forward.app"})
        EXPECT_TRUE(HostSymbols::isDirectional(name)) << name;
    // An arrow in the name is not enough to be directional: the clockwise one is not.
    for (const char* name : {"arrow.clockwise", "checkmark", "chevron.up.chevron.down", "clock"})
        EXPECT_FALSE(HostSymbols::isDirectional(name)) << name;
}

}  // namespace
}  // namespace kx
