#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "Vantorix_Host/L10n.hpp"
#include "Vantorix_Viewer/core/presentation/SettingsModel.hpp"
#include "Vantorix_Viewer/core/presentation/tests/ExpectTranslated.hpp"

namespace kx {
namespace {

namespace fs = std::filesystem;

// Every text the viewer's settings and components show has an English and a Traditional
// Chinese entry with the key's placeholders: the model's texts and every Chinese literal of
// the QML files.
TEST(ViewerSettingsTexts, EveryKeyIsTranslatedWithItsPlaceholders) {
    std::set<std::string> keys = {
        std::string(SettingsTexts::exportFailed),   std::string(SettingsTexts::saveLinkFailed),
        std::string(SettingsTexts::downloadIntro),  std::string(SettingsTexts::deviceIdLine),
        std::string(SettingsTexts::openSourceLine), "跟随系统"};
    const std::regex literal("\"([^\"\\\\]*[\\x80-\\xff][^\"\\\\]*)\"");
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(KX_VIEWER_QML_SOURCE_DIR)) {
        if (entry.path().extension() != ".qml" ||
            entry.path().string().find("/tests/") != std::string::npos)
            continue;
        ++files;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        const std::string source = text.str();
        for (std::sregex_iterator it(source.begin(), source.end(), literal), end; it != end; ++it)
            keys.insert((*it)[1].str());
    }
    EXPECT_GT(files, 10);
    expectTranslated(keys);
}

// Every symbol a component or page names has a drawing of its own in the icon folder.
TEST(ViewerSymbols, EveryNamedSymbolHasItsDrawing) {
    const std::regex line("\\b(name|systemImage|iconName|trailingIcon): ([^\\n]*)");
    const std::regex token("\"([a-z][a-z0-9.]*)\"");
    std::set<std::string> symbols;
    for (const auto& entry : fs::recursive_directory_iterator(KX_VIEWER_QML_SOURCE_DIR)) {
        if (entry.path().extension() != ".qml") continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        const std::string source = text.str();
        for (std::sregex_iterator it(source.begin(), source.end(), line), end; it != end; ++it) {
            const std::string value = (*it)[2].str();
            for (std::sregex_iterator t(value.begin(), value.end(), token), none; t != none; ++t)
                symbols.insert((*t)[1].str());
        }
    }
    EXPECT_TRUE(symbols.count("chevron.backward") && symbols.count("globe") &&
                symbols.count("xmark.circle.fill"));
    const fs::path icons = fs::path(KX_VIEWER_QML_SOURCE_DIR) / "Theme" / "icons";
    for (const auto& symbol : symbols) EXPECT_TRUE(fs::exists(icons / (symbol + ".svg"))) << symbol;
}

}  // namespace
}  // namespace kx
