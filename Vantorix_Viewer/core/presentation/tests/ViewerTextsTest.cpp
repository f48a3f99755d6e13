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

// The Chinese string literals of a source text; in C++ adjacent literals are one text.
std::set<std::string> chineseLiterals(const std::string& source, bool joinAdjacent = false) {
    const std::regex literal("\"([^\"\\\\]*[\\x80-\\xff][^\"\\\\]*)\"");
    const std::string joined =
        joinAdjacent ? std::regex_replace(source, std::regex("\"\\s*\\n\\s*\""), "") : source;
    std::set<std::string> found;
    for (std::sregex_iterator it(joined.begin(), joined.end(), literal), end; it != end; ++it)
        found.insert((*it)[1].str());
    return found;
}

// Every text the viewer's settings and components show has an English and a Traditional
// Chinese entry with the key's placeholders: the model's texts and every Chinese literal of
// the QML files.
TEST(ViewerSettingsTexts, EveryKeyIsTranslatedWithItsPlaceholders) {
    std::set<std::string> keys = {
        std::string(SettingsTexts::exportFailed),   std::string(SettingsTexts::saveLinkFailed),
        std::string(SettingsTexts::downloadIntro),  std::string(SettingsTexts::deviceIdLine),
        std::string(SettingsTexts::openSourceLine), "跟随系统"};
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(KX_VIEWER_QML_SOURCE_DIR)) {
        if (entry.path().extension() != ".qml" ||
            entry.path().string().find("/tests/") != std::string::npos)
            continue;
        ++files;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        keys.merge(chineseLiterals(text.str()));
    }
    EXPECT_GT(files, 10);
    expectTranslated(keys);
}

// Every text the session screen's and drawer's rules produce has an English and a Traditional
// Chinese entry with the key's placeholders.
TEST(ViewerSessionTexts, EveryKeyIsTranslatedWithItsPlaceholders) {
    const fs::path folder =
        fs::path(KX_VIEWER_QML_SOURCE_DIR) / ".." / ".." / "core" / "presentation";
    std::set<std::string> keys;
    for (const char* file : {"BannerRows.hpp", "SessionOverlayModel.cpp",
                             "QuickUnlockSheetModel.cpp", "DrawerModel.cpp", "PanelTexts.cpp"}) {
        std::ifstream in(folder / file);
        ASSERT_TRUE(in) << file;
        std::stringstream text;
        text << in.rdbuf();
        keys.merge(chineseLiterals(text.str(), true));
    }
    EXPECT_GT(keys.size(), 50u);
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
