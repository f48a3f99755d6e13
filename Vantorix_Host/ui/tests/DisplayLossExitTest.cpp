// A lost X display ends the program at once: Qt's warnings of a broken connection (both of
// its forms) run the last words, print the program's line and end with status 1 before any
// exit handler or static destructor; every other message reaches the handler installed before,
// and an orderly exit still runs its handlers.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Vantorix_Host/ui/DisplayLossExit.hpp"

namespace kx {
namespace {

void recordingHandler(QtMsgType, const QMessageLogContext&, const QString& message) {
    std::fprintf(stderr, "previous handler: %s\n", message.toUtf8().constData());
}

class DisplayLossExitTest : public ::testing::Test {
  protected:
    // The child runs the test again in a process of its own: the files are named after the
    // parent, which the child finds in its environment.
    DisplayLossExitTest() {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        ::setenv("KX_DISPLAY_LOSS_TEST_PARENT", std::to_string(::getpid()).c_str(), 0);
    }
    static std::filesystem::path file(const std::string& name) {
        return std::filesystem::path(::testing::TempDir()) /
               (name + "-" + std::getenv("KX_DISPLAY_LOSS_TEST_PARENT"));
    }
    static std::string read(const std::filesystem::path& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(DisplayLossExitTest, BrokenConnectionWarningsEndAtOnceAfterTheLastWords) {
    const char* warnings[] = {
        "The X11 connection broke (error 1). Did the X11 server die?",
        "The X11 connection broke: I/O error (code 1)",
    };
    for (const char* warning : warnings) {
        SCOPED_TRACE(warning);
        const auto words = file("last-words");
        const auto atExit = file("at-exit");
        std::filesystem::remove(words);
        std::filesystem::remove(atExit);
        EXPECT_EXIT(
            {
                ::setenv("DISPLAY", ":42", 1);
                static std::string atExitPath = atExit.string();
                // Registered before: would run on an exit(), must not run here.
                std::atexit([] { std::ofstream(atExitPath) << "ran"; });
                DisplayLossExit::install("TestProgram", [words](const std::string& line) {
                    std::ofstream(words) << line;
                });
                qWarning("%s", warning);
                std::exit(3);  // what Qt does next; never reached
            },
            ::testing::ExitedWithCode(1),
            "^TestProgram: lost the connection to the X display :42; quitting\n$");
        EXPECT_EQ(read(words), "TestProgram: lost the connection to the X display :42; quitting (" +
                                   std::string(warning) + ")");
        EXPECT_FALSE(std::filesystem::exists(atExit)) << "exit handlers ran";
    }
}

TEST_F(DisplayLossExitTest, OtherMessagesReachThePreviousHandlerAndExitStaysOrderly) {
    EXPECT_EXIT(
        {
            qInstallMessageHandler(recordingHandler);
            DisplayLossExit::install(
                "TestProgram", [](const std::string&) { std::fprintf(stderr, "last words\n"); });
            qWarning("The X11 connection is fine");
            qDebug("The X11 connection broke, said a debug line");
            std::atexit([] { std::fprintf(stderr, "exit handler ran\n"); });
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        "^previous handler: The X11 connection is fine\n"
        "previous handler: The X11 connection broke, said a debug line\n"
        "exit handler ran\n$");
}

TEST(DisplayLossExitLine, NamesTheDisplayWhenKnown) {
    EXPECT_EQ(DisplayLossExit::quitLine("VantorixViewer", ":7"),
              "VantorixViewer: lost the connection to the X display :7; quitting");
    EXPECT_EQ(DisplayLossExit::quitLine("VantorixHost", ""),
              "VantorixHost: lost the connection to the X display; quitting");
}

}  // namespace
}  // namespace kx
