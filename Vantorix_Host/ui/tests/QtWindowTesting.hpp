#pragma once
// What the window tests of both programs share: one Qt application for the test program (it
// never quits on a closed window; texts through L10n), finding a named item and a real click.

#include <gtest/gtest.h>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "Vantorix_Host/ui/L10nTranslator.hpp"

namespace kx::test {

inline QGuiApplication& windowTestApplication() {
    static int argc = 1;
    static char name[] = "kx_window_tests";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = [] {
        auto* made = new QGuiApplication(argc, argv);
        made->setQuitOnLastWindowClosed(false);
        QCoreApplication::installTranslator(new L10nTranslator(made));
        return made;
    }();
    return *app;
}

// Repeaters' items are in the item tree only.
inline QQuickItem* findItem(QQuickItem* under, const QString& objectName) {
    if (under->objectName() == objectName) return under;
    for (auto* child : under->childItems())
        if (auto* found = findItem(child, objectName)) return found;
    return nullptr;
}

// A real click at the centre of the window's item of that name.
inline void click(QQuickWindow& window, const char* objectName) {
    auto* item = findItem(window.contentItem(), objectName);
    ASSERT_NE(item, nullptr) << objectName;
    const QPointF centre = item->mapToScene({item->width() / 2, item->height() / 2});
    QTest::mouseClick(&window, Qt::LeftButton, {}, centre.toPoint());
}

}  // namespace kx::test
