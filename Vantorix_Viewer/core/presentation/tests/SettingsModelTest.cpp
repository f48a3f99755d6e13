/*
 * Exercises the settings model and its helpers (language filter, download page, diagnostic export)
 * without a UI. The fixture builds models over the state and settings it inherits, through ports
 * that record calls or return fixed values, so models made in one test share one state and one
 * language manager. The mute test also wires connecting, session events and automatic reconnection
 * together by hand; nothing there moves until the executor is run and the fake timers are
 * advanced. The export tests work on real files in a temporary folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "KXSession/KXSessionDiagnostics.hpp"
#include "Vantorix_Host/L10n.hpp"
#include "Vantorix_Host/presentation/NetworkQualityLevel.hpp"
#include "Vantorix_Viewer/core/ViewerAutoReconnect.hpp"
#include "Vantorix_Viewer/core/ViewerConnect.hpp"
#include "Vantorix_Viewer/core/ViewerSessionEvents.hpp"
#include "Vantorix_Viewer/core/presentation/SettingsModel.hpp"
#include "Vantorix_Viewer/core/tests/ViewerFakes.hpp"
#include "runtime/BlockingWorkers.hpp"

namespace kx {
namespace {

namespace fs = std::filesystem;

class SettingsModelTest : public ::testing::Test, public test::ViewerStateBase {
  protected:
    // Builds a fresh model over the shared state, so a second model sees what the first one
    // stored. The audio port captures this, so a model must not outlive its fixture.
    SettingsModel model(SettingsSubView initial = SettingsSubView::main) {
        SettingsPorts ports;
        // Records the request and also applies it to the state, so a test can check either what
        // the model asked for or what the session ends up with.
        ports.setDownlinkAudio = [this](bool enabled) {
            downlinkCalls.push_back(enabled);
            state.setDownlinkAudioEnabled(enabled);
        };
        // 32 characters, longer than what is shown: deviceIdLine() is expected to keep the first
        // 12, 0123456789ab.
        ports.deviceId = [] { return std::string("0123456789abcdef0123456789abcdef"); };
        // An exact UTC midnight (1767225600 s is 20454 whole days), which gives the fixed
        // 20260101-000000 in the proposed export name.
        ports.wallClockMs = [] { return std::int64_t{1'767'225'600'000}; };  // 2026-01-01
        return SettingsModel(state, languages, initial, "https://get.example.test/download",
                             std::move(ports));
    }
    // The system's language list is injected as de-DE alone, so following the system means German
    // on whatever machine runs the test.
    AppLanguageManager languages{settings, "/nonexistent",
                                 [] { return std::vector<std::string>{"de-DE"}; }};
    std::vector<bool> downlinkCalls;
};

TEST_F(SettingsModelTest, OnlyBackLanguageAndAboutNavigate) {
    auto m = model();
    EXPECT_FALSE(m.showsBackHeader());
    m.openLanguage();
    EXPECT_EQ(m.subView(), SettingsSubView::language);
    // The spaces are deliberate: the model keeps the text as typed, and trimming is left to the
    // filter.
    m.setLanguageSearch(" fr ");
    m.goBack();
    EXPECT_EQ(m.subView(), SettingsSubView::main);
    EXPECT_EQ(m.languageSearch(), " fr ");  // back keeps the search
    m.openLanguage();
    EXPECT_EQ(m.languageSearch(), "");  // the row empties it
    m.openAbout();
    EXPECT_EQ(m.subView(), SettingsSubView::about);

    // A model opened straight on a sub-page has no earlier page to return to, so back must lead to
    // main from there too.
    for (auto initial : {SettingsSubView::diagnostics, SettingsSubView::hostDownload}) {
        auto opened = model(initial);
        EXPECT_TRUE(opened.showsBackHeader());
        opened.goBack();
        EXPECT_EQ(opened.subView(), SettingsSubView::main);
    }
    // Each view must survive the trip to its raw value and back; changing only one of the two
    // conversions breaks this.
    for (auto v : {SettingsSubView::main, SettingsSubView::language, SettingsSubView::hostDownload,
                   SettingsSubView::diagnostics, SettingsSubView::about})
        EXPECT_EQ(settingsSubViewFromRawValue(rawValue(v)), v);
}

TEST_F(SettingsModelTest, ClearButtonFollowsTheRawText) {
    auto m = model(SettingsSubView::language);
    EXPECT_FALSE(m.showsClearButton());
    // Two spaces are text to the button but nothing to the filter: the button shows while the list
    // still has all 40 rows.
    m.setLanguageSearch("  ");
    EXPECT_TRUE(m.showsClearButton());
    EXPECT_EQ(m.languageRows().size(), 40u);
}

struct FilterCase {
    const char* search;
    std::vector<std::string> expected;  // raw values; empty with `all` for the whole list
    // Tells two empty expectations apart: with `all` the whole list must come back, without it, as
    // for "zzz", nothing may match.
    bool all = false;
};

TEST(LanguageFilterTable, MatchesNativeThenEnglishThenRawValue) {
    const FilterCase cases[] = {
        {"", {}, true},
        {"  \n\t", {}, true},
        {"DE", {"de", "nl"}},
        {"de", {"de", "nl"}},
        {" fr ", {"fr", "fr-CA"}},
        {"中文", {"zh-Hans", "zh-Hant"}},
        {"pt-br", {"pt-BR"}},
        {"zh-hant", {"zh-Hant"}},
        {"follow", {"system"}},
        {"franc\u0327ais", {"fr", "fr-CA"}},
        {"FRANÇAIS", {"fr", "fr-CA"}},
        {"\u3000deutsch\u2028", {"de"}},
        {"zzz", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for (auto language : LanguageFilter::filteredLanguages(c.search))
            got.emplace_back(rawValue(language));
        if (c.all) {
            // ASSERT leaves the test here, so front() and back() are not called on an empty list.
            ASSERT_EQ(got.size(), 40u) << c.search;
            EXPECT_EQ(got.front(), "system");
            EXPECT_EQ(got.back(), "hr");
        } else {
            EXPECT_EQ(got, c.expected) << c.search;
        }
    }
}

TEST_F(SettingsModelTest, RowsMarkOnlyTheChosenLanguageAndChoosingAgainAdvancesTheRevision) {
    auto m = model(SettingsSubView::language);
    auto rows = m.languageRows();
    ASSERT_EQ(rows.size(), 40u);
    EXPECT_TRUE(rows[0].chosen);
    EXPECT_EQ(rows[0].englishName, "");  // no second line for `system`
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](auto& r) { return r.chosen; }), 1);
    EXPECT_EQ(m.languageValue(), "跟随系统 (Deutsch)");

    // The search is set before choosing, to show that a choice neither clears it nor leaves the
    // language page.
    m.setLanguageSearch("deu");
    const int before = languages.revision();
    m.chooseLanguage(AppLanguage::de);
    m.chooseLanguage(AppLanguage::de);
    // The second choice changes nothing in the selection but still counts: two calls, two
    // revisions.
    EXPECT_EQ(languages.revision(), before + 2);
    EXPECT_EQ(m.subView(), SettingsSubView::language);
    EXPECT_EQ(m.languageSearch(), "deu");
    // The rows are a snapshot, so they are fetched again to see the new mark. "deu" leaves only
    // Deutsch.
    rows = m.languageRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].chosen);
    EXPECT_EQ(rows[0].englishName, "German");
    EXPECT_EQ(m.languageValue(), "Deutsch");
    languages.setSelectedLanguage(AppLanguage::system);
}

TEST_F(SettingsModelTest, DownloadAddressIdLineAndExportName) {
    auto m = model(SettingsSubView::hostDownload);
    EXPECT_EQ(m.download().address(), "https://get.example.test/download");
    EXPECT_EQ(m.download().addressText(), "get.example.test/download");
    EXPECT_EQ(HostDownloadPage(hostDownloadURL()).addressText() + "",
              hostDownloadURL().substr(std::string("https://").size()));
    EXPECT_EQ(m.deviceIdLine(), "本机 ID：0123456789ab");
    EXPECT_EQ(m.proposedExportFileName(), "vantorix-viewer-diag-20260101-000000.log");
}

TEST(HostDownloadCopy, EveryCopyRestartsTheTwoSecondConfirmation) {
    HostDownloadPage page("https://h.test/download");
    EXPECT_FALSE(page.isCopied(0));
    // Times are milliseconds handed in by the caller. The copy at 1000 would end at 3000, but the
    // one at 2500 moves the end to 4500. The end itself is excluded: 4499 is still confirmed, 4500
    // is not.
    page.noteCopied(1000);
    EXPECT_TRUE(page.isCopied(2999));
    page.noteCopied(2500);
    EXPECT_TRUE(page.isCopied(3000));
    EXPECT_TRUE(page.isCopied(4499));
    EXPECT_FALSE(page.isCopied(4500));
    EXPECT_NE(page.linkFileText().find("URL=https://h.test/download\n"), std::string::npos);
}

// The switch shows the stored choice; a connect the owner starts applies it; an automatic
// reconnection keeps whatever the owner set during the session.
TEST_F(SettingsModelTest, MuteOnConnectIsStoredAppliedAtEachConnectAndKeptByReconnection) {
    auto m = model();
    EXPECT_FALSE(m.muteOnConnect());
    m.setMuteOnConnect(true);
    // The polarity flips here: mute on means downlink audio enabled = false. The port is called at
    // once, without waiting for a connect.
    EXPECT_EQ(downlinkCalls, std::vector<bool>{false});
    EXPECT_EQ(settings.value(ViewerSettingsKeys::muteOnConnect), JSONValue(true));
    // A second state over the same settings store can know the choice only by reading it back.
    ViewerAppState restarted{settings, "wss://default.test/v1/ws"};
    EXPECT_TRUE(restarted.muteOnConnect());

    auto host = test::hostRecord("h", "Host", 1);
    host.confirmEachTime = false;
    run(store->upsertHost(host));
    // The name "c" begins this controller's log lines, which is what the "c connect" count further
    // down looks for.
    auto controller = std::make_shared<test::FakeViewerController>(log, "c");
    auto events = std::make_shared<ViewerSessionEvents>(state, executor, timers, hosts);
    auto reconnect = std::make_shared<ViewerAutoReconnect>(
        state, executor, timers, hosts, ViewerAutoReconnectServices{[] {}, nullptr});
    // Hands a host whose connection dropped to the reconnection. Capturing the shared_ptr by value
    // keeps reconnect alive as long as the callback is.
    events->setStartAutoReconnect(
        [reconnect](PairedHostRecord h) { reconnect->startAutoReconnect(std::move(h)); });
    run(controller->setEventHandler(events->eventHandler(controller)));
    auto connect =
        std::make_shared<ViewerConnect>(state, executor, timers, hosts, ViewerConnectServices{});
    state.setSessionController(controller);
    state.setSignalingConnected(true);

    // Sound is switched on first, so the false seen after connecting must come from the stored
    // mute being applied.
    state.setDownlinkAudioEnabled(true);
    connect->connect(host, false);
    executor.runReady();
    EXPECT_FALSE(state.downlinkAudioEnabled());
    EXPECT_TRUE(m.muteOnConnect());

    // The owner turns the sound on in the session; the connection drops and comes back.
    state.setDownlinkAudioEnabled(true);
    state.setHasRenderedAnyFrameInSession(true);
    controller->emit(viewerevent::Ended{SessionEndReason::noPath});
    executor.runReady();
    // The retry waits on the fake timers, so time has to be moved on before a second connect can
    // appear in the log.
    timers.advanceTo(100);
    EXPECT_TRUE(state.isAutoReconnecting());
    // rfind(prefix, 0) == 0 is a starts-with test. At least two lines are needed: the owner's
    // connect and one automatic one.
    EXPECT_GE(std::count_if(log->begin(), log->end(),
                            [](const std::string& l) { return l.rfind("c connect", 0) == 0; }),
              2);
    // The owner's connect turned the sound off above; that it is still on now shows that the
    // reconnection did not apply the mute again.
    EXPECT_TRUE(state.downlinkAudioEnabled());
    run(connect->disconnect(true));

    m.setMuteOnConnect(false);
    connect->connect(host, false);
    executor.runReady();
    EXPECT_TRUE(state.downlinkAudioEnabled());
    run(connect->disconnect(true));
}

class DiagnosticExportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes running side by side out of each other's folder.
        // Tests within one process reuse the name, hence the removal both before and after each.
        folder = fs::temp_directory_path() / ("kx-settings-export-" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder / "logs");
    }
    void TearDown() override { fs::remove_all(folder); }
    // Returns an empty string when the file cannot be opened, so a missing export shows up as a
    // failed text comparison.
    static std::string read(const fs::path& file) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    fs::path folder;
};

TEST_F(DiagnosticExportTest, AnEmptyLogExportsTheHeaderThePrivacyLineAndTheEmptyNote) {
    KXSessionDiagnostics diagnostics(folder / "logs", 4096);
    const fs::path target = folder / "chosen.log";
    // The temporary stream closes at the end of this statement, so the old text is on disk before
    // the export has to replace it.
    std::ofstream(target) << "old contents";
    DiagnosticExport::exportTo(diagnostics, target);
    const std::string text = read(target);
    EXPECT_EQ(text.rfind("# Vantorix Diagnostic Log\n# role=viewer ", 0), 0u) << text;
    EXPECT_NE(text.find("\n# Privacy: No screen content, input, clipboard, files, audio, "
                        "secrets, or full public IPs are recorded.\n(no diagnostic entries "
                        "yet)\n"),
              std::string::npos);
    // Nothing but the target is left in its folder.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++entries;
    EXPECT_EQ(entries, 2);  // logs/ and chosen.log
}

TEST_F(DiagnosticExportTest, AFailedCopyLeavesNothingAndGivesAOneLineNote) {
    KXSessionDiagnostics diagnostics(folder / "logs", 4096);
    // The parent folder does not exist, which makes the copy fail; the export must not create it
    // either.
    const fs::path target = folder / "missing" / "x.log";
    EXPECT_THROW(DiagnosticExport::exportTo(diagnostics, target), KXSessionDiagnosticsError);
    EXPECT_FALSE(fs::exists(folder / "missing"));

    ManualExecutor executor;
    // The outer optional is empty until the task has finished; the inner one is the note the
    // export returned.
    std::optional<std::optional<std::string>> note;
    // Takes everything as parameters because a coroutine copies those into its frame, while
    // captures would stay in the lambda object. The reference and the pointer still require
    // diagnostics and note to outlive the task.
    auto task = [](KXSessionDiagnostics& d, fs::path t,
                   std::optional<std::optional<std::string>>* out) -> Task<> {
        *out = co_await DiagnosticExport::exportInBackground(d, t);
    };
    spawn(executor, task(diagnostics, target, &note));
    // The export runs in the background, so the executor is run repeatedly until the result
    // arrives. 500 rounds of 2 ms bound the wait to roughly a second instead of hanging on a lost
    // result.
    for (int i = 0; i < 500 && !note; ++i) {
        executor.runReady();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(note && *note);
    EXPECT_EQ(note->value().rfind("导出诊断日志失败：", 0), 0u);
    EXPECT_EQ(note->value().find('\n'), std::string::npos);
}

}  // namespace
}  // namespace kx
