// The viewer programs' measurements: the transfer report watching the file the user sends
// (offer, accept, result, or none at all) and a window program's sessions measured one after
// the other, from scripted controller events and core progress.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "tools/session/ViewerMeasurements.hpp"
#include "tools/session/ViewerTransferReport.hpp"
#include "transfer/FileChecksum.hpp"

namespace kx::program {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// The callback from say() keeps a pointer to this object, so a Lines has to outlive whatever it is
// handed to. The fixtures below declare it before the object under test, which is therefore
// destroyed first.
struct Lines {
    Say say() {
        return [this](const std::string& line) {
            std::lock_guard lock(mutex);
            all.push_back(line);
        };
    }
    std::mutex mutex;
    std::vector<std::string> all;
};

FileTransferProgress toHost(std::string tid, std::string name, std::uint64_t done,
                            std::uint64_t total) {
    return {std::move(tid), std::move(name), FileDirection::toHost, done, total};
}

ViewerSessionEvent control(ControlChannelMessage message) {
    return viewerevent::FileControl{std::move(message)};
}
ViewerSessionEvent accept(std::string tid) {
    return control(ControlChannelMessage::fileAccept(FileAcceptMessage{std::move(tid), 0, {}}));
}
ViewerSessionEvent result(std::string tid, std::string sha256) {
    return control(
        ControlChannelMessage::fileResult(FileResultMessage{std::move(tid), true, sha256}));
}
ViewerSessionEvent ended() {
    return viewerevent::Ended{SessionEndReason::viewerClosed};
}

class WatchingReport : public ::testing::Test {
  protected:
    // The members are initialised before this body runs, so the report already exists when the
    // file is written; it gets the path through a callback instead of reading the file up front.
    // The temporary stream closes at the end of its statement, so the digest covers all 3000
    // bytes.
    WatchingReport() {
        std::ofstream(file, std::ios::binary) << std::string(3000, 'x');
        digest = FileChecksum::sha256Hex(file);
    }
    ~WatchingReport() override { std::filesystem::remove(file); }

    // Tests running with the same seed share this path, which is why each fixture writes the file
    // anew and removes it afterwards.
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() /
        ("kx-watch-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".bin");
    std::string digest;
    Lines lines;
    ViewerTransferReport report{lines.say(),
                                {.watch = true, .offeredFile = [this] { return file; }}};
};

// Both a printf format and a regular expression: %s takes the file name's pattern, and the
// brackets that belong to the line are escaped. A literal percent sign would have to be doubled
// here.
constexpr const char* okLine =
    "transfer: ok %s, 3000 bytes in [0-9]+ ms from the offer, [0-9]+ ms from the accept "
    "\\([0-9.]+ MB/s\\), sha256 [0-9a-f]{64} \\(the host's digest equals the one sent\\)";

// The name becomes part of a regular expression, so the caller escapes its dots, as in
// "notes\\.bin". The fixed text takes roughly 160 of the 256 bytes, and snprintf cuts off what
// does not fit.
std::string okFor(const std::string& name) {
    char pattern[256];
    std::snprintf(pattern, sizeof pattern, okLine, name.c_str());
    return pattern;
}

TEST_F(WatchingReport, TheUsersFileFromTheCoresOfferToTheHostsResult) {
    report.onFileProgress(toHost("t1", "notes.bin", 0, 3000));
    report.onFileProgress(toHost("t1", "notes.bin", 0, 3000));  // the same offer once
    report.onEvent(accept("t1"));
    report.onFileProgress(toHost("t1", "notes.bin", 3000, 3000));
    // The progress goes empty before the host's result arrives. The ok line expected below shows
    // that the report keeps following t1 until that result.
    report.onFileProgress(std::nullopt);
    report.onEvent(result("t1", digest));
    report.onEvent(ended());
    ASSERT_EQ(report.summary().size(), 1u);
    EXPECT_THAT(report.summary()[0], MatchesRegex(okFor("notes\\.bin")));
    // The run's own pattern reads the line.
    const std::regex run(
        "^ok .* ([0-9]+) bytes in ([0-9]+) ms from the offer, ([0-9]+) ms from the accept "
        "\\(([0-9.]+) MB/s\\)");
    // substr(10) drops "transfer: ", which is ten characters long, so that the pattern's ^ok meets
    // the start of the text.
    EXPECT_TRUE(std::regex_search(report.summary()[0].substr(10), run));
    EXPECT_EQ(lines.all.front(), "transfer: offered notes.bin (3000 bytes)");
    EXPECT_EQ(std::count(lines.all.begin(), lines.all.end(), lines.all.front()), 1);
}

TEST_F(WatchingReport, NoOfferIsNoFileSent) {
    // A transfer from the host is not the user's file.
    report.onFileProgress(
        FileTransferProgress{"h1", "from-host.txt", FileDirection::toViewer, 0, 9});
    report.onEvent(accept("h1"));
    report.onEvent(ended());
    EXPECT_THAT(report.summary(), ElementsAre("transfer: no file sent"));
    // The session has ended, so the report counts as done although it never followed a file.
    EXPECT_TRUE(report.waitUntilDone(0));
}

// While t1 is followed, an accept, a result and a reject arrive for t9. If one of them were taken
// for t1's, the summary would tell of a success or a rejection instead of an unfinished transfer.
TEST_F(WatchingReport, AnotherTransfersAnswersAreNotTheFollowedOnes) {
    report.onFileProgress(toHost("t1", "notes.bin", 0, 3000));
    report.onEvent(accept("t9"));
    report.onEvent(result("t9", digest));
    report.onEvent(control(ControlChannelMessage::fileReject(FileRejectMessage{"t9", "no"})));
    report.onEvent(ended());
    EXPECT_THAT(report.summary(), ElementsAre("transfer: not finished when the session ended"));
}

TEST_F(WatchingReport, ALaterPickReplacesTheOfferFollowed) {
    report.onFileProgress(toHost("t1", "first.bin", 0, 10));
    // The two offers differ in name and size, 10 against 3000 bytes, so the expected line can only
    // describe t2.
    report.onFileProgress(toHost("t2", "second.bin", 0, 3000));
    report.onEvent(accept("t1"));  // the cancelled one
    report.onEvent(accept("t2"));
    report.onEvent(result("t2", digest));
    // No end of the session is sent here: the result alone is enough to complete the summary.
    ASSERT_EQ(report.summary().size(), 1u);
    EXPECT_THAT(report.summary()[0], MatchesRegex(okFor("second\\.bin")));
}

TEST_F(WatchingReport, ADifferentDigestIsSaid) {
    report.onFileProgress(toHost("t1", "notes.bin", 0, 3000));
    report.onEvent(accept("t1"));
    // Sixty-four hex digits have the length of a SHA-256 digest, so the report compares two values
    // of the same shape, and the digest is all that differs from the ok case.
    report.onEvent(result("t1", std::string(64, '0')));
    ASSERT_EQ(report.summary().size(), 1u);
    EXPECT_THAT(report.summary()[0],
                ::testing::EndsWith("(the host's digest differs from the one sent)"));
}

// A window program's sessions: the event lines, then after each end the summary in its order
// and the media log of that session alone.
class Watched : public ::testing::Test {
  protected:
    ~Watched() override { std::filesystem::remove(mediaLog); }

    // Plays one whole session. The requesting phase opens it, and the end comes twice, first as a
    // phase and then as the Ended event, after which the summary lines are printed.
    void session(PathKind kind) {
        using Case = ViewerSessionPhase::Case;
        watched.onEvent(viewerevent::Phase{ViewerSessionPhase::of(Case::requesting)});
        watched.onEvent(viewerevent::Phase{ViewerSessionPhase::of(Case::negotiating)});
        watched.onEvent(viewerevent::PathSelected{kind, IPFamily::ipv4, 2});
        watched.onEvent(viewerevent::FirstFrame{120});
        // The count is read through the canvas callback, so this frame must be there before the
        // end for the summary to say "1 frames drawn".
        ++canvas.frames;
        canvas.firstAtNs = 1;  // long ago
        watched.onEvent(
            viewerevent::Phase{ViewerSessionPhase::ended(SessionEndReason::viewerClosed)});
        watched.onEvent(ended());
    }
    // A log that does not exist reads as an empty string, so the test fails on the comparison and
    // not with an exception.
    std::string readLog() const {
        std::ifstream in(mediaLog);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    const std::filesystem::path mediaLog =
        std::filesystem::temp_directory_path() /
        ("kx-watched-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         ".log");
    Lines lines;
    WatchedSessions::CanvasCount canvas;
    int restarts = 0;
    // Declared last because its callbacks use lines, canvas and restarts; it is destroyed before
    // them.
    WatchedSessions watched{{.say = lines.say(),
                             .mediaLog = mediaLog,
                             .canvas = [this] { return canvas; },
                             .restartCanvas =
                                 [this] {
                                     ++restarts;
                                     canvas = {};
                                 },
                             .offeredFile = {}}};
};

TEST_F(Watched, EachSessionsLinesSummaryAndMediaLog) {
    watched.onEvent(viewerevent::HostOffline{});  // before any session: a line only
    session(PathKind::lan);
    const std::vector<std::string> first = lines.all;
    // Parts the script never feeds appear in their empty form: input ready is "-", the video line
    // equals that of a fresh NumberReader, and there is no tone and no file. Measured times, rates
    // and the CPU load vary from run to run, so patterns match them.
    EXPECT_THAT(
        first, ElementsAre("event hostOffline", "event phase requesting", "event phase negotiating",
                           "event pathSelected lan ipv4 rtt=2.000000ms",
                           "event firstFrame 120 ms after the request",
                           "event phase ended viewer_closed", "event ended viewer_closed",
                           MatchesRegex("summary times from the connect request: accept [0-9]+ "
                                        "ms, path selected [0-9]+ ms, first decoded frame "
                                        "[0-9]+ ms, input ready -"),
                           "summary video: " + NumberReader().summary(),
                           MatchesRegex("summary canvas: 1 frames drawn in [0-9]+\\.[0-9] s "
                                        "\\([0-9]+\\.[0-9] per second\\)"),
                           "summary sound: 0 tone onset(s) heard",
                           MatchesRegex("summary cpu: [0-9.]+ % of one core during the session"),
                           "summary transfer: no file sent",
                           "summary session: 1 ended event(s), phase ended viewer_closed"));
    EXPECT_THAT(readLog(), MatchesRegex("size 0 0\npath lan [0-9]+\n"));

    // The second session starts afresh: its own counts and its own log.
    lines.all.clear();
    session(PathKind::relay);
    // One restart for each of the two sessions.
    EXPECT_EQ(restarts, 2);
    EXPECT_THAT(lines.all.back(), "summary session: 1 ended event(s), phase ended viewer_closed");
    // MatchesRegex compares the whole text, so a "path lan" line left over from the first session
    // would fail here.
    EXPECT_THAT(readLog(), MatchesRegex("size 0 0\npath relay [0-9]+\n"));
}

// Without a requesting phase before it, the end is printed as an event but brings no summary and
// creates no log.
TEST_F(Watched, AnEndWithoutARequestIsNoSession) {
    watched.onEvent(ended());
    EXPECT_THAT(lines.all, ElementsAre("event ended viewer_closed"));
    EXPECT_FALSE(std::filesystem::exists(mediaLog));
}

TEST(CanvasText, FramesOverTheSeconds) {
    EXPECT_EQ(canvasText(300, 5.0), "canvas: 300 frames drawn in 5.0 s (60.0 per second)");
    // Zero seconds must give a rate of 0.0 and not a division by zero; the line above is 300 / 5.0
    // = 60.0.
    EXPECT_EQ(canvasText(0, 0), "canvas: 0 frames drawn in 0.0 s (0.0 per second)");
}

TEST(OnsetDetector, ARestartCountsAfresh) {
    OnsetDetector detector;
    std::vector<float> quiet(4800, 0.0f), loud(480, 0.5f);
    // One beep is a quiet stretch followed by a loud block, and that change from quiet to loud is
    // what counts as an onset: two calls give two onsets.
    auto beep = [&] {
        detector.listen(quiet.data(), quiet.size(), 4800);
        detector.listen(loud.data(), loud.size(), 480);
    };
    beep();
    beep();
    EXPECT_EQ(detector.onsets().size(), 2u);
    detector.restart();
    EXPECT_TRUE(detector.onsets().empty());
    // Three beeps more than the list holds; the surplus must not make it grow.
    for (std::size_t i = 0; i < OnsetDetector::capacity + 3; ++i) beep();
    EXPECT_EQ(detector.onsets().size(), OnsetDetector::capacity);  // the first ones kept
}

}  // namespace
}  // namespace kx::program
