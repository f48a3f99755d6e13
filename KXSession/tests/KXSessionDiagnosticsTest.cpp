/*
 * Checks a diagnostics log that redacts addresses, escapes control characters and writes each
 * message as one timestamped line to a private file and to the unified log. Table tests cover the
 * static text functions, and a fixture with a scratch home covers files, rotation and exports. The
 * clock is fixed, so whole lines, file names and exact sizes can be compared. The last tests run
 * several threads to show that lines and exports stay whole.
 */
#include "KXSession/KXSessionDiagnostics.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "KXSession/UnifiedLog.hpp"
#include "KXSession/tests/SessionTestSupport.hpp"
#include "protocol/KXAppVersionInfo.hpp"
#include "testsupport/ThrownError.hpp"

namespace kx {
namespace {

namespace fs = std::filesystem;
using test::readText;

// Keeps each line as "subsystem|category|line". It copies the views, which need not outlive the
// call, and locks because the threaded tests log from several threads at once.
class RecordingUnifiedLog final : public UnifiedLog {
  public:
    void write(std::string_view subsystem, std::string_view category,
               std::string_view line) override {
        std::lock_guard guard(mutex);
        lines.push_back(std::string(subsystem) + "|" + std::string(category) + "|" +
                        std::string(line));
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

struct Row {
    std::string in;
    std::string out;
};

// Runs each row through the function and prints the input on a mismatch, since the line number
// alone would not tell which row failed.
template <class Function>
void expectTable(Function function, std::initializer_list<Row> rows) {
    for (const auto& row : rows) EXPECT_EQ(function(row.in), row.out) << row.in;
}

// 2025-01-02T03:04:05.678Z
constexpr std::int64_t fixedNow = 1'735'787'045'678;
// 25 characters including the trailing space. The size calculations below count on that space
// being part of it.
constexpr std::string_view stamp = "2025-01-02T03:04:05.678Z ";

class KXSessionDiagnosticsTest : public ::testing::Test {
  protected:
    // The log keeps a pointer to unified, so it must not outlive the fixture. Tests hold the
    // result in a local variable, which is destroyed first.
    std::unique_ptr<KXSessionDiagnostics> make(std::int64_t maxFileBytes = 4096) {
        KXSessionDiagnostics::Dependencies deps;
        deps.clock = WallClock([] { return fixedNow; });
        deps.unifiedLog = &unified;
        return std::make_unique<KXSessionDiagnostics>(folder, maxFileBytes, std::move(deps));
    }

    // Declared ahead of folder, whose initialiser calls home.data().
    test::ScratchHome home;
    fs::path folder = home.data() / "Vantorix";
    RecordingUnifiedLog unified;
};

TEST(KXSessionDiagnosticsRedactionTest, SanitizeLineCutsEveryAddressToItsFirstPart) {
    expectTable(KXSessionDiagnostics::sanitizeLine,
                {
                    {"peer 192.0.2.10 ok", "peer 192.x ok"},
                    {"peer 192.0.2.10:5000 ok", "peer 192.x:5000 ok"},
                    {"from 192.0.2.10.", "from 192.x."},  // sentence punctuation is not part of it
                    {"x1.2.3.4", "x1.x"},
                    {"300.1.1.1", "300.1.1.1"},
                    {"1.2.3.4.5", "1.2.3.4.5"},
                    {"1..2.3.4", "1..2.3.4"},
                    {"version 1.2.3", "version 1.2.3"},
                    {"2001:db8::1", "2001:x"},
                    {"[2001:db8::1]:443", "[2001:x]:443"},
                    {"fe80::1%en0", "fe80:x%en0"},
                    {"2001:0DB8:0000:0000:0000:FF00:0042:8329", "2001:x"},
                    {"::1 and ::ffff:192.0.2.1", ":x and :x.x"},
                    {"at 12:34:56", "at 12:x"},
                    {"ratio 12:34", "ratio 12:34"},
                    // An address with its port glued on is still an address.
                    {"peer 2001:db8::1:54321 ok", "peer 2001:x ok"},
                    {"peer 2001:db8:85a3:0:0:8a2e:370:7334:5000", "peer 2001:x"},
                    {"1:2:3:4:5:6:7:8:9", "1:x"},
                    {"2001:db8::1:abcde", "2001:db8::1:abcde"},
                    // A single ":" in front is punctuation, not half of a "::".
                    {"relay:2001:db8::1 up", "relay:2001:x up"},
                    {"port :5000", "port :5000"},
                    {"lan=10.0.0.2,192.168.1.7 v6=2001:db8::5 relay=198.51.100.9:3478",
                     "lan=10.x,192.x v6=2001:x relay=198.x:3478"},
                    {"no addresses here", "no addresses here"},
                    {"", ""},
                });
}

TEST(KXSessionDiagnosticsRedactionTest, RedactIPHandlesOneAddress) {
    expectTable(KXSessionDiagnostics::redactIP,
                {
                    {"  \n", "-"},
                    {"192.0.2.10", "192.x"},
                    {" 192.0.2.10\n", "192.x"},
                    {"192.0.2.10:5000", "192.x:5000"},
                    {"2001:db8::1", "2001:x"},
                    {"::1", ":x"},
                    {"1..2.3.4", "1.x"},
                    {"300.0.0.1", "300.0.0.1"},
                    {"signal.example.com", "signal.example.com"},
                    {"signal.example.com:443", "signal.example.com:443"},
                    // Whatever follows the ":", the address in front is cut.
                    {"192.0.2.10:http", "192.x:http"},
                    {"192.0.2.10:", "192.x:"},
                    {"1.2.3", "1.2.3"},
                });
}

TEST(KXSessionDiagnosticsRedactionTest, EscapesControlCharactersSoOneMessageIsOneLine) {
    expectTable(KXSessionDiagnostics::escapeControlCharacters,
                {
                    {"name\nforged 2025-01-01T00:00:00.000Z line",
                     "name\\nforged 2025-01-01T00:00:00.000Z line"},
                    {"a\r\tb", "a\\r\\tb"},
                    {std::string("nul\0bell\a", 9), "nul\\x00bell\\x07"},
                    {"del\x7f", "del\\x7F"},
                    {"sep\u2028par\u2029nel\u0085", "sep\\u{2028}par\\u{2029}nel\\u{0085}"},
                    {"bad \xff\xc3 utf8", "bad \\xFF\\xC3 utf8"},
                    {"Zoë’s Mac 🖥", "Zoë’s Mac 🖥"},
                });
}

TEST_F(KXSessionDiagnosticsTest, WritesRedactedEscapedTimestampedLines) {
    auto diag = make();
    // The quoted name contains a newline, which unescaped would start a second line in the file.
    diag->log("peer \"evil\nname\" at 192.0.2.10:5000");
    const std::string expected = "peer \"evil\\nname\" at 192.x:5000";
    EXPECT_EQ(readText(diag->currentLogFileURL()), std::string(stamp) + expected + "\n");
    // The unified log gets the same redacted text, without the timestamp and the final newline. It
    // is read right after log(), so the write must be done by the time log() returns.
    EXPECT_EQ(unified.lines, std::vector<std::string>{"com.vantorix.session|diag|" + expected});
    EXPECT_EQ(test::modeOf(diag->currentLogFileURL()), 0600u);
    EXPECT_EQ(test::modeOf(folder), 0700u);
    EXPECT_EQ(diag->currentLogFileURL(), folder / "session-diag.log");
    EXPECT_EQ(diag->archiveLogFileURL(), folder / "session-diag.log.1");
}

TEST_F(KXSessionDiagnosticsTest, RotatesOnlyPastTheExactThreshold) {
    // A limit below 4096 is raised to 4096.
    EXPECT_EQ(make(100)->maxFileBytes(), 4096);
    auto diag = make(4096);
    // 25 bytes of timestamp and 1 newline make 26 bytes on top of each message.
    const std::size_t overhead = stamp.size() + 1;
    diag->log("old archive");
    // The first line takes 26 + 11 = 37 bytes. This message has 4096 - 52 - 11 = 4033 characters,
    // so its line takes 4059, and 37 + 4059 = 4096. Reaching the limit exactly does not rotate.
    diag->log(std::string(4096 - 2 * overhead - 11, 'a'));  // fills the file to exactly 4096
    ASSERT_EQ(fs::file_size(diag->currentLogFileURL()), 4096u);
    EXPECT_FALSE(fs::exists(diag->archiveLogFileURL()));
    const std::string full = readText(diag->currentLogFileURL());

    diag->log("b");  // one byte more than fits: the current file becomes the archive
    EXPECT_EQ(readText(diag->archiveLogFileURL()), full);
    EXPECT_EQ(readText(diag->currentLogFileURL()), std::string(stamp) + "b\n");

    // There is one archive only: this second rotation overwrites the full file kept before, and
    // its text is lost.
    diag->log(std::string(5000, 'c'));  // too big by itself: rotates, then stands alone
    EXPECT_EQ(readText(diag->archiveLogFileURL()), std::string(stamp) + "b\n");
    EXPECT_EQ(fs::file_size(diag->currentLogFileURL()), overhead + 5000);
    // The archive comes first, so the combined text reads from oldest to newest.
    EXPECT_EQ(diag->readCombinedLogText(),
              std::string(stamp) + "b\n" + std::string(stamp) + std::string(5000, 'c') + "\n");

    diag->clear();
    EXPECT_FALSE(fs::exists(diag->currentLogFileURL()));
    EXPECT_FALSE(fs::exists(diag->archiveLogFileURL()));
    EXPECT_EQ(diag->readCombinedLogText(), "");
}

// Setting the state it already has writes nothing, and that includes the initial foreground state.
// One line is left from three calls.
TEST_F(KXSessionDiagnosticsTest, LifecycleChangesAreLoggedOnce) {
    auto diag = make();
    EXPECT_EQ(diag->currentAppLifecycle(), KXAppLifecycleState::foreground);
    diag->setAppLifecycle(KXAppLifecycleState::foreground);
    diag->setAppLifecycle(KXAppLifecycleState::background);
    diag->setAppLifecycle(KXAppLifecycleState::background);
    EXPECT_EQ(diag->currentAppLifecycle(), KXAppLifecycleState::background);
    EXPECT_EQ(readText(diag->currentLogFileURL()), std::string(stamp) + "app lifecycle=bg\n");
    EXPECT_EQ(fromWireString<KXAppLifecycleState>("inactive"), KXAppLifecycleState::inactive);
    // An enumerator's name is not always its wire string, so this parse yields nothing.
    EXPECT_FALSE(fromWireString<KXAppLifecycleState>("foreground"));
}

TEST_F(KXSessionDiagnosticsTest, ExportWritesHeaderAndLogIntoAPrivateRuntimeFolder) {
    auto diag = make();
    // Without a version argument the export shows the current one. The build number comes from
    // here even when the caller passes a version, as with 2.3.4 below.
    const AppVersion version = KXAppVersionInfo::resolveCurrent();
    const std::string headerEnd =
        " exportedAt=2025-01-02T03:04:05.678Z\n# Privacy: No screen "
        "content, input, clipboard, files, audio, secrets, or full "
        "public IPs are recorded.\n";

    // An empty role becomes "device" in both the file name and the header.
    const fs::path empty = diag->createExportFile("", std::nullopt);
    EXPECT_EQ(empty,
              home.runtime() / "VantorixDiagExport" / "vantorix-device-diag-20250102-030405.log");
    const std::string text = readText(empty);
    // rfind with position 0 tests whether the text starts with this. The comparison stops at the
    // opening quote because the system's name differs between machines; the rest is checked
    // separately.
    EXPECT_EQ(text.rfind("# Vantorix Diagnostic Log\n# role=device platform=Linux os=\"", 0), 0u);
    EXPECT_NE(text.find("\" version=" + version.version + "(" + version.build + ")" + headerEnd +
                        "(no diagnostic entries yet)\n"),
              std::string::npos);
    EXPECT_EQ(test::modeOf(empty), 0600u);
    EXPECT_EQ(test::modeOf(empty.parent_path()), 0700u);

    diag->log("hello");
    const fs::path host = diag->createExportFile("host", "2.3.4");
    const std::string hostText = readText(host);
    EXPECT_NE(hostText.find("# role=host platform=Linux"), std::string::npos);
    EXPECT_NE(hostText.find(" version=2.3.4(" + version.build + ")" + headerEnd +
                            std::string(stamp) + "hello\n"),
              std::string::npos);
}

TEST_F(KXSessionDiagnosticsTest, ExportNeverUsesAFixedSharedFolderOrFollowsALink) {
    auto diag = make();
    // A link planted at the export folder's name is refused.
    const fs::path elsewhere = home.root() / "elsewhere";
    fs::create_directories(elsewhere);
    // The link takes the name the export would use under the runtime folder. Following it would
    // put the file in elsewhere, which must still be empty afterwards.
    fs::create_symlink(elsewhere, home.runtime() / "VantorixDiagExport");
    EXPECT_EQ(testing::thrownCase<KXSessionDiagnosticsError>(
                  [&] { diag->createExportFile("viewer", std::nullopt); }),
              "exportFolderUnavailable");
    EXPECT_TRUE(fs::is_empty(elsewhere));

    // Without a private runtime folder: a fresh mkdtemp folder each time.
    ::unsetenv("XDG_RUNTIME_DIR");
    const fs::path first = diag->createExportFile("viewer", std::nullopt);
    const fs::path second = diag->createExportFile("viewer", std::nullopt);
    EXPECT_EQ(first.parent_path().parent_path(), home.tmp());
    EXPECT_EQ(first.parent_path().filename().string().rfind("VantorixDiagExport-", 0), 0u);
    // Both exports fall in the same second of the fixed clock, so it is the folder that keeps them
    // apart.
    EXPECT_NE(first.parent_path(), second.parent_path());
    EXPECT_EQ(test::modeOf(first.parent_path()), 0700u);
    EXPECT_EQ(test::modeOf(first), 0600u);

    // A runtime folder that others may enter is not private: also a fresh folder.
    ::setenv("XDG_RUNTIME_DIR", home.tmp().c_str(), 1);
    ::chmod(home.tmp().c_str(), 0777);
    EXPECT_EQ(diag->createExportFile("viewer", std::nullopt).parent_path().parent_path(),
              home.tmp());
}

// The fixed clock gives every export the same name in the same runtime folder, so 100 exports
// compete for one path. A reader must find a complete file there each time; writing it in place
// would expose half-written text.
TEST_F(KXSessionDiagnosticsTest, ConcurrentExportsOfTheSameSecondAllSucceedWhole) {
    auto diag = make(1 << 20);
    // Each line is at most 135 bytes, so the log stays under 270,000 bytes. That is well below the
    // limit of 1,048,576, and no rotation changes the expected text.
    for (int i = 0; i < 2000; ++i) diag->log("line " + std::to_string(i) + std::string(100, 'y'));
    const std::string expected = readText(diag->createExportFile("host", "1.0"));
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                // An exception that escaped a thread would end the whole test program, so it is
                // counted as a failure instead.
                try {
                    if (readText(diag->createExportFile("host", "1.0")) != expected) ++failures;
                } catch (const KXSessionDiagnosticsError&) {
                    ++failures;
                }
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST_F(KXSessionDiagnosticsTest, ConcurrentLinesAreWrittenWhole) {
    // 800 lines of 85 bytes make 68,000. With the default limit of 4096, rotation would throw most
    // of them away and the count would fail.
    auto diag = make(1 << 20);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i)
                diag->log("thread " + std::to_string(t) + " " + std::string(50, 'z'));
        });
    for (auto& thread : threads) thread.join();
    const std::string text = diag->readCombinedLogText();
    std::size_t lines = 0;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        // A last line cut off before its newline fails here.
        ASSERT_NE(end, std::string::npos);
        // "thread ", one digit and a space make 9 characters, then 50 times z. With the timestamp
        // that is 84, and two mixed lines would give another length. The order between threads is
        // left open.
        EXPECT_EQ(end - start, stamp.size() + 9 + 50);
        start = end + 1;
        ++lines;
    }
    EXPECT_EQ(lines, 800u);
}

}  // namespace
}  // namespace kx
