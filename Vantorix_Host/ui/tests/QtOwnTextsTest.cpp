/*
 * Changes the interface language while a QtOwnTexts object lives and reads back one of Qt's own
 * strings each time, then checks that destroying the object brings the untranslated text back.
 */
#include "Vantorix_Host/ui/QtOwnTexts.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QLibraryInfo>

#include "Vantorix_Host/SettingsStore.hpp"
#include "Vantorix_Host/ui/tests/QtWindowTesting.hpp"

namespace kx {
namespace {

QString open() {
    return QCoreApplication::translate("QPlatformTheme", "Open");
}

// The file dialog's buttons speak the interface language, and follow a change of it.
TEST(QtOwnTexts, QtsOwnTextsFollowTheInterfaceLanguage) {
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // Without the catalogs the lookups would return the source text, so the test skips instead of
    // failing.
    if (!QFile::exists(folder + "/qtbase_zh_CN.qm"))
        GTEST_SKIP() << "Qt's translation catalogs are not installed";
    InMemorySettingsStore settings;
    AppLanguageManager languages{settings, "/nonexistent",
                                 [] { return std::vector<std::string>{"zh-Hans"}; }};
    {
        // Lives in an inner scope so that it is destroyed before the last check, while languages
        // still exists.
        QtOwnTexts texts(test::windowTestApplication(), languages);
        EXPECT_EQ(texts.loadedCatalogs(), 2u);
        EXPECT_EQ(open(), QString::fromUtf8("打开"));
        languages.setSelectedLanguage(AppLanguage::en);
        EXPECT_EQ(texts.loadedCatalogs(), 0u);
        EXPECT_EQ(open(), "Open");
        languages.setSelectedLanguage(AppLanguage::zhHant);
        EXPECT_GE(texts.loadedCatalogs(), 1u);
        EXPECT_EQ(open(), QString::fromUtf8("開啟"));
    }
    EXPECT_EQ(open(), "Open");  // gone with the object
}

}  // namespace
}  // namespace kx
