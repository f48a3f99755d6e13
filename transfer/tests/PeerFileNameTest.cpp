#include "transfer/PeerFileName.hpp"

#include <gtest/gtest.h>

#include <string>

#include "testsupport/ThrownError.hpp"
#include "transfer/FileTransferError.hpp"

namespace kx {
namespace {

using namespace std::string_literals;
using testing::thrownError;

std::string refusal(const std::string& offered) {
    const auto e = thrownError<FileTransferError>([&] { (void)PeerFileName::sanitize(offered); });
    if (!e) return "<accepted>";
    const auto* invalid = e->as<filetransfer::InvalidFileName>();
    return invalid ? invalid->reason : std::string(e->caseName());
}

TEST(PeerFileName, KeepsTheLastNonEmptyComponentWithControlsReplaced) {
    const struct {
        std::string offered;
        std::string stored;
    } cases[] = {
        {"report.pdf", "report.pdf"},
        {"a/b/c.txt", "c.txt"},
        {"../notes.txt", "notes.txt"},
        {"..\\..\\win.ini", "win.ini"},
        {"C:\\Users\\me\\photo.jpg", "photo.jpg"},
        {"dir/sub/", "sub"},
        {"/etc/passwd", "passwd"},
        {"a\\/b//", "b"},
        {"tab\there\n.txt", "tab_here_.txt"},
        {"bell\x07\x7f", "bell__"},
        {"csi\xc2\x9b"
         "2J\xc2\xa0nbsp",
         "csi_2J\xc2\xa0nbsp"},
        {"...", "..."},
        {".bashrc", ".bashrc"},
        {"notes.kxpart", "notes.kxpart"},
        {".kxpart", ".kxpart"},
        {"caf\xc3\xa9.txt", "caf\xc3\xa9.txt"},
        // Bidirectional overrides, embeddings and isolates: "\u202Etxt.exe" would show as
        // "exe.txt". Their neighbours U+2029, U+202F, U+2065 and U+206A stay.
        {"\xe2\x80\xaetxt.exe", "_txt.exe"},
        {"a\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad"
         "b.txt",
         "a____b.txt"},
        {"\xe2\x81\xa6x\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9.pdf", "_x___.pdf"},
        {"\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
         "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
        {"\xf0\x9f\x93\x84 doc", "\xf0\x9f\x93\x84 doc"},
    };
    for (const auto& c : cases) EXPECT_EQ(PeerFileName::sanitize(c.offered), c.stored) << c.offered;
}

TEST(PeerFileName, RefusesNamesThatCannotBeStored) {
    const struct {
        std::string offered;
        std::string reason;
    } cases[] = {
        {"", "empty"},
        {"/", "empty"},
        {"\\//\\", "empty"},
        {".", "reservedName"},
        {"..", "reservedName"},
        {"a/..", "reservedName"},
        {"x\\.", "reservedName"},
        {"a\0b.txt"s, "containsNul"},
        {"ok/\0"s, "containsNul"},
        {".tx-1.kxpart", "partFileName"},
        {"dir/.other.kxpart", "partFileName"},
        {"caf\xe9.txt", "notUTF8"},       // Latin-1
        {"\xc0\xaf.txt", "notUTF8"},      // overlong "/"
        {"\xed\xa0\x80.txt", "notUTF8"},  // a surrogate
        {"\xf4\x90\x80\x80", "notUTF8"},  // past U+10FFFF
        {"cut\xe2\x80", "notUTF8"},       // ends inside a character
        {"\x80lone", "notUTF8"},          // a continuation byte first
        {"dir\xff/ok.txt", "notUTF8"},    // anywhere in the offered name
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(c.offered), c.reason) << c.offered;
}

TEST(PeerFileName, LongNamesAreCutAtACharacterKeepingTheExtension) {
    // "x" and 200 two-byte characters: a cut at 250 bytes would split a character.
    std::string base = "x";
    for (int i = 0; i < 200; ++i) base += "\xc3\xa9";
    const std::string stored = PeerFileName::sanitize("x/" + base + ".jpeg");
    EXPECT_LE(stored.size(), PeerFileName::maxBytes);
    EXPECT_EQ(stored.size(), 254u);  // 249 bytes of whole characters + ".jpeg"
    EXPECT_TRUE(stored.ends_with(".jpeg"));
    EXPECT_EQ(stored.substr(0, 249), base.substr(0, 249));

    for (unsigned n : {1u, 10u, 9999u}) {
        const std::string candidate = PeerFileName::conflictCandidate(stored, n);
        EXPECT_LE(candidate.size(), PeerFileName::maxBytes);
        EXPECT_TRUE(candidate.ends_with(" (" + std::to_string(n) + ").jpeg")) << candidate;
        const std::string cutBase = candidate.substr(0, candidate.rfind(" ("));
        EXPECT_EQ(cutBase.size() % 2, 1u) << "cut inside a character";
        EXPECT_EQ(base.substr(0, cutBase.size()), cutBase);
    }

    // An extension too long to keep beside a base counts as part of the name.
    const std::string longExtension = "a." + std::string(300, 'e');
    const std::string cut = PeerFileName::sanitize(longExtension);
    EXPECT_EQ(cut, longExtension.substr(0, 255));
    EXPECT_TRUE(PeerFileName::conflictCandidate(cut, 3).ends_with(" (3)"));
    EXPECT_EQ(PeerFileName::conflictCandidate(cut, 3).size(), 255u);
}

TEST(PeerFileName, ConflictCandidatesNumberBeforeTheExtension) {
    const struct {
        std::string name;
        unsigned n;
        std::string candidate;
    } cases[] = {
        {"report.pdf", 0, "report.pdf"},
        {"report.pdf", 1, "report (1).pdf"},
        {"report.pdf", 2, "report (2).pdf"},
        {"README", 1, "README (1)"},
        {"archive.tar.gz", 1, "archive.tar (1).gz"},
        {".bashrc", 1, ".bashrc (1)"},
        {"trailing.", 4, "trailing. (4)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PeerFileName::conflictCandidate(c.name, c.n), c.candidate) << c.name;
}

}  // namespace
}  // namespace kx
