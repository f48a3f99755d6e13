/*
 * Checks how a display language is chosen and how texts are looked up and formatted in it. The
 * first tests take the single steps apart: raw values, preferred languages, environment variables
 * and placeholders. The fixture then joins them: a manager reads the saved choice from the
 * settings, resolves it against the preferred list and makes a table from the test's folder the
 * active bundle of L10n. That bundle is shared by the whole process, so each fixture test puts it
 * back. The last test goes over the real translation tables.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "Vantorix_Host/AppLanguageManager.hpp"
#include "Vantorix_Host/L10n.hpp"
#include "Vantorix_Host/tests/TestFolder.hpp"

namespace kx {
namespace {

// Raw values are matched exactly, case included: "EN" gives nothing here, while the resolver in
// the next test takes "en-gb" for British English.
TEST(AppLanguage, FortyCasesRoundTripTheirRawValues) {
    ASSERT_EQ(allAppLanguages().size(), 40u);
    for (AppLanguage language : allAppLanguages()) {
        EXPECT_EQ(appLanguageFromRawValue(rawValue(language)), language);
    }
    EXPECT_EQ(appLanguageFromRawValue("EN"), std::nullopt);
    EXPECT_EQ(appLanguageFromRawValue("zh-hans"), std::nullopt);
    EXPECT_TRUE(isRightToLeft(AppLanguage::he));
    EXPECT_FALSE(isRightToLeft(AppLanguage::en));
}

// The first entry that leads to a supported language wins, and English is the answer when none
// does. {"sr-RS", "de-AT"} passes over Serbian and reduces "de-AT" to German; "es-419" and "pt-AO"
// go to a regional variant instead of the plain language.
TEST(AppLanguage, ResolvesPreferredLanguages) {
    const struct {
        std::vector<std::string> preferred;
        AppLanguage expected;
    } cases[] = {
        {{"zh-Hant-TW"}, AppLanguage::zhHant}, {{"zh-Hans-CN"}, AppLanguage::zhHans},
        {{"zh_TW"}, AppLanguage::zhHant},      {{"en-IN"}, AppLanguage::en},
        {{"en-GB"}, AppLanguage::enGB},        {{"en-gb"}, AppLanguage::enGB},
        {{"es-419"}, AppLanguage::esMX},       {{"es-ES"}, AppLanguage::es},
        {{"pt-AO"}, AppLanguage::ptBR},        {{"pt-PT"}, AppLanguage::ptPT},
        {{"no-NO"}, AppLanguage::nb},          {{"sr-RS", "de-AT"}, AppLanguage::de},
        {{"sr-RS"}, AppLanguage::en},          {{}, AppLanguage::en},
        {{"", "-fr"}, AppLanguage::fr},        {{"system"}, AppLanguage::en},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolveSystemLanguage(c.preferred), c.expected)
            << ::testing::PrintToString(c.preferred);
    }
}

// The reader below is a plain function without captures, so it reaches the current case's map
// through this pointer. Set it before any read: readFake doesn't check for null.
std::map<std::string, std::string>* fakeEnvironment = nullptr;
std::optional<std::string> readFake(const char* name) {
    auto it = fakeEnvironment->find(name);
    if (it == fakeEnvironment->end()) return std::nullopt;
    return it->second;
}

// LANGUAGE comes first and is split at its colons, then LC_ALL, then LANG. In the third case
// "fr_CA:fr::en" gives three entries, the empty one dropped, and "ca_ES@valencia" becomes "ca_ES".
// C and POSIX name no language, and the two ja_JP values of the last case are listed once.
TEST(AppLanguage, ReadsTheEnvironmentInOrderStrippingCharsetAndModifier) {
    const struct {
        std::map<std::string, std::string> environment;
        std::vector<std::string> expected;
    } cases[] = {
        {{{"LANG", "de_DE.UTF-8"}}, {"de_DE"}},
        {{{"LANG", "C.UTF-8"}, {"LC_ALL", "POSIX"}}, {}},
        {{{"LANGUAGE", "fr_CA:fr::en"}, {"LC_ALL", "ca_ES@valencia"}, {"LANG", "sv_SE.ISO-8859-1"}},
         {"fr_CA", "fr", "en", "ca_ES", "sv_SE"}},
        {{{"LC_MESSAGES", "ja_JP.eucJP"}, {"LANG", "ja_JP.UTF-8"}}, {"ja_JP"}},
    };
    for (const auto& c : cases) {
        auto environment = c.environment;
        fakeEnvironment = &environment;
        EXPECT_EQ(systemPreferredLanguages(readFake), c.expected);
    }
    // The last map ended with its loop pass, so the pointer must not outlive it.
    fakeEnvironment = nullptr;
}

// Arguments are taken in order, or by a position counted from 1 as in "%3$.2f". The locale picks
// the decimal sign: 2.25 becomes "2,25" in German.
TEST(L10nFormat, FormatsOurPlaceholders) {
    const std::vector<L10nArgument> args{std::string("Mac"), std::int64_t{42}, 1.5};
    EXPECT_EQ(L10n::formatText("%@ 有 %d 个 %.1f%%", "zh-Hans", args), "Mac 有 42 个 1.5%");
    EXPECT_EQ(L10n::formatText("%3$.2f %1$@ %2$lld", "en", args), "1.50 Mac 42");
    EXPECT_EQ(L10n::formatText("%.2f", "de", {2.25}), "2,25");
    // Missing arguments give nothing; an argument of another kind is converted; unknown forms
    // are copied as they stand.
    EXPECT_EQ(L10n::formatText("[%@][%d][%n][%*d]", "en", {std::int64_t{7}, std::string("x")}),
              "[7][x][%n][%*d]");
    EXPECT_EQ(L10n::formatText("%d%", "en", {std::int64_t{1}}), "1%");
}

// The width is a minimum and includes the sign: -4 in "%03d" gives "-04", and 12345 in "%02d"
// stays whole. A text in a number's place is padded with spaces, not zeros, and 2.9 is cut to 2.
// The largest width is 32; "%033d" is copied and uses up no argument, so the 1 goes to the "%032d"
// after it.
TEST(L10nFormat, PadsIntegersToTheirWidth) {
    struct Case {
        const char* format;
        std::vector<L10nArgument> arguments;
        const char* expected;
    };
    const std::vector<Case> cases{
        {"%lld:%02lld 后失效", {std::int64_t{1}, std::int64_t{59}}, "1:59 后失效"},
        {"%lld:%02lld 后失效", {std::int64_t{0}, std::int64_t{5}}, "0:05 后失效"},
        {"%03d|%3d|%-3d", {std::int64_t{-4}, std::int64_t{7}}, "-04|  7|%-3d"},
        {"%2$05u %1$010d", {std::int64_t{12}, std::int64_t{3}}, "00003 0000000012"},
        {"%02d", {std::int64_t{12345}}, "12345"},
        {"%04d", {std::string("ab")}, "  ab"},
        {"%04d", {2.9}, "0002"},
        // A width beyond the bound, or on a text or a number, is no placeholder of ours.
        {"%033d %032d", {std::int64_t{1}}, "%033d 00000000000000000000000000000001"},
        {"%05@ %3.1f", {std::string("x"), 1.0}, "%05@ %3.1f"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(L10n::formatText(c.format, "en", c.arguments), c.expected) << c.format;
    }
}

// What must agree is the kind of argument at each position, not its width, its precision or the
// order in the text. "%099d" differs from "%02d" because its width is beyond the bound, which
// leaves no placeholder to compare.
TEST(L10nFormat, ComparesPlaceholders) {
    EXPECT_TRUE(L10n::samePlaceholders("%lld:%02lld 后失效", "%1$lld:%2$02lld left"));
    EXPECT_TRUE(L10n::samePlaceholders("%02d", "%d"));
    EXPECT_FALSE(L10n::samePlaceholders("%02d", "%099d"));
    EXPECT_TRUE(L10n::samePlaceholders("%@ 和 %d", "%2$d and %1$@"));
    EXPECT_TRUE(L10n::samePlaceholders("%.1f%%", "%.2f %%"));
    EXPECT_FALSE(L10n::samePlaceholders("%@ 和 %d", "%@ and %@"));
    EXPECT_FALSE(L10n::samePlaceholders("%d", "%d %d"));
    EXPECT_FALSE(L10n::samePlaceholders("%d", "%n"));
}

class LanguageManagerTest : public ::testing::Test {
  protected:
    // The active bundle outlives the manager that set it; without this reset the next test would
    // see this one's translations.
    void TearDown() override { L10n::setActiveBundle(nullptr, "zh-Hans"); }
    void writeTable(const std::string& name, const std::string& json) {
        std::ofstream(folder.path() / (name + ".json")) << json;
    }
    TestFolder folder;
    InMemorySettingsStore settings;
    std::vector<std::string> preferred{"de_DE"};
    AppLanguageManager make() {
        return AppLanguageManager(settings, folder.path(), [this] { return preferred; });
    }
};

TEST_F(LanguageManagerTest, KeepsTheChoiceAndAppliesItsTable) {
    writeTable(
        "de",
        R"({"跟随系统":"System folgen","已连接 %@":"Verbunden mit %@","共 %d 台":"%@ Geräte"})");
    writeTable("fr", R"({"跟随系统":"Suivre le système"})");
    // A saved value that names no language counts as following the system, so "de_DE" decides and
    // the German table is loaded.
    settings.setValue(AppLanguageManager::settingsKey, JSONValue("not-a-language"));
    auto manager = make();
    EXPECT_EQ(manager.selectedLanguage(), AppLanguage::system);
    EXPECT_EQ(manager.effectiveLanguage(), AppLanguage::de);
    EXPECT_EQ(manager.selectionLabel(), "System folgen (Deutsch)");
    EXPECT_EQ(manager.locale(), "de");
    EXPECT_EQ(L10n::format("已连接 %@", {std::string("Mac")}), "Verbunden mit Mac");
    // A translation whose placeholders differ from its key's is ignored.
    EXPECT_EQ(L10n::format("共 %d 台", {std::int64_t{3}}), "共 3 台");

    std::vector<AppLanguageManager::Property> changes;
    manager.observations().observe([&](auto p) { changes.push_back(p); });
    manager.setSelectedLanguage(AppLanguage::frCA);
    EXPECT_EQ(settings.string(AppLanguageManager::settingsKey), "fr-CA");
    EXPECT_EQ(L10n::localized("跟随系统"), "Suivre le système");  // fr-CA falls back to "fr"
    EXPECT_EQ(L10n::activeLocaleId(), "fr-CA");
    // Choosing the same language again saves it and advances the revision, nothing else.
    const int writes = settings.writeCount();
    manager.setSelectedLanguage(AppLanguage::frCA);
    EXPECT_EQ(settings.writeCount(), writes + 1);
    EXPECT_EQ(manager.revision(), 2);
    using P = AppLanguageManager::Property;
    // The first choice reports the language and then the revision, the repeated one just the
    // revision.
    EXPECT_EQ(changes, (std::vector<P>{P::selectedLanguage, P::revision, P::revision}));

    auto reopened = make();
    EXPECT_EQ(reopened.selectedLanguage(), AppLanguage::frCA);
}

TEST_F(LanguageManagerTest, WithoutATableTextsStayChineseAndFormatInTheChosenLocale) {
    writeTable("ru", R"({"跟随系统": 5})");  // not a table of strings: skipped whole
    auto manager = make();
    manager.setSelectedLanguage(AppLanguage::ru);
    EXPECT_EQ(L10n::localized("跟随系统"), "跟随系统");
    // The number follows the chosen language even though its table was skipped, hence the comma.
    // 0.25 lies exactly between two results and rounds to the even digit, 0,2.
    EXPECT_EQ(L10n::format("丢包 %.1f%%", {0.25}), "丢包 0,2%");
}

TEST(L10nTables, InstalledTablesAreValid) {
    for (const auto& entry : std::filesystem::directory_iterator(KX_TRANSLATIONS_SOURCE_DIR)) {
        const std::string id = entry.path().stem().string();
        const auto bundle = languageBundle(id, KX_TRANSLATIONS_SOURCE_DIR);
        EXPECT_EQ(bundle->localeId, id);
        // A table with a value that isn't a string is skipped whole, so an empty table here points
        // to a broken file.
        EXPECT_FALSE(bundle->table.empty()) << id;
        for (const auto& [key, text] : bundle->table) {
            // At run time a translation with differing placeholders is silently ignored and the
            // key is shown, so the mismatch has to surface here.
            EXPECT_TRUE(L10n::samePlaceholders(key, text)) << id << ": " << key;
        }
    }
}

}  // namespace
}  // namespace kx
