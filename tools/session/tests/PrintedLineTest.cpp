// The programs' printed lines: text from the peer (a host or viewer name, a file name, a
// clipboard text) with control characters prints escaped on one line, never raw.

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>

#include "tools/session/SessionProgram.hpp"

namespace kx::program {
namespace {

TEST(PrintedLineTest, PeerTextPrintsEscapedOnOneLine) {
    const struct {
        std::string text, printed;
    } cases[] = {
        {"stored report.pdf", "stored report.pdf"},
        {"grüße ✓", "grüße ✓"},                   // UTF-8 stays as it is
        {"evil\x1b[2Jname", "evil\\x1B[2Jname"},  // a terminal escape
        {"two\nlines", "two\\nlines"},            // a forged second line
        {"back\rover", "back\\rover"},            // overwriting the line
        {"bell\x07", "bell\\x07"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"c1\xc2\x9b"
         "31m",
         "c1\\u{009B}31m"},       // an 8-bit CSI
        {"bad\xff", "bad\\xFF"},  // not UTF-8
    };
    for (const auto& c : cases) {
        std::ostringstream captured;
        auto* previous = std::cout.rdbuf(captured.rdbuf());
        Printer printer("viewer");
        printer.line("transfer: " + c.text);
        std::cout.rdbuf(previous);
        const std::string out = captured.str();
        const auto start = out.find("] viewer transfer: ");
        ASSERT_NE(start, std::string::npos) << out;
        EXPECT_EQ(out.substr(start + 19), c.printed + "\n") << c.printed;
    }
}

}  // namespace
}  // namespace kx::program
