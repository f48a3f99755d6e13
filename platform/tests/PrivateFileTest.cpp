/*
 * Exercises writing, reading and removing private files in a real temporary folder that is created
 * for each test and deleted after it. Results are checked from outside as well, with lstat for the
 * modes and a plain stream for the contents.
 */
#include "platform/PrivateFile.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace kx {
namespace {

namespace fs = std::filesystem;

// Uses lstat so that a symbolic link would be judged itself, not its target. The mask drops the
// file type but keeps the set-ID and sticky bits, so a stray one of those also fails a comparison
// with 0600.
mode_t permissions(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class PrivateFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so it needs a mutable string, which
        // then holds the folder's path.
        std::string pattern = (fs::temp_directory_path() / "kx-private-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path root_;
    const std::vector<std::uint8_t> contents_{'s', 'e', 'c', 'r', 'e', 't'};
};

TEST_F(PrivateFileTest, CreatesFolderAndFilePrivateEvenUnderAnOpenUmask) {
    // With a umask of 0 nothing narrows the requested modes, so 0700 and 0600 must come from the
    // code under test. The umask belongs to the whole process and is put back before the checks.
    const mode_t previous = ::umask(0);
    const fs::path file = root_ / "a" / "b" / "identity.json";
    PrivateFile::write(file, contents_);
    ::umask(previous);

    EXPECT_EQ(permissions(root_ / "a"), 0700u);
    EXPECT_EQ(permissions(root_ / "a" / "b"), 0700u);
    EXPECT_EQ(permissions(file), 0600u);
    EXPECT_EQ(PrivateFile::read(file), contents_);
    EXPECT_EQ(fs::directory_iterator(root_ / "a" / "b")->path(), file) << "temporary file left";
}

TEST_F(PrivateFileTest, ReplacesWholeFileAndNarrowsAWideFolder) {
    const fs::path folder = root_ / "shared";
    fs::create_directory(folder);
    ::chmod(folder.c_str(), 0755);
    const fs::path file = folder / "store.json";
    // Longer than the six bytes written next, so a leftover tail would show up if the old content
    // were not fully replaced.
    std::ofstream(file) << "a much longer previous content";

    PrivateFile::write(file, contents_);
    EXPECT_EQ(readText(file), "secret");
    EXPECT_EQ(permissions(file), 0600u);
    EXPECT_EQ(permissions(folder), 0700u);

    // An empty file reads back as an empty vector, which is distinct from the nullopt of a missing
    // file.
    PrivateFile::write(file, {});
    EXPECT_EQ(PrivateFile::read(file), std::vector<std::uint8_t>{});
}

TEST_F(PrivateFileTest, RefusesToFollowALinkAtTheTemporaryNameAndKeepsTheOldFile) {
    const fs::path file = root_ / "identity.json";
    const fs::path victim = root_ / "victim";
    std::ofstream(file) << "old";
    std::ofstream(victim) << "untouched";
    // The link occupies the name that write uses for its temporary file: a dot, the file name,
    // then .tmp in the same folder. Following it would put the secret into the victim.
    fs::create_symlink(victim, root_ / ".identity.json.tmp");

    try {
        PrivateFile::write(file, contents_);
        FAIL() << "wrote through a symbolic link";
    } catch (const PrivateFileError& e) {
        EXPECT_TRUE(e.is<privatefile::CannotWrite>()) << e.what();
    }
    EXPECT_EQ(readText(file), "old");
    EXPECT_EQ(readText(victim), "untouched");
}

TEST_F(PrivateFileTest, ReadTellsMissingFromUnreadable) {
    EXPECT_EQ(PrivateFile::read(root_ / "absent"), std::nullopt);

    struct Case {
        const char* what;
        fs::path path;
        bool (*isExpected)(const PrivateFileError&);
    };
    fs::create_directory(root_ / "dir");
    std::ofstream(root_ / "target") << "x";
    fs::create_symlink(root_ / "target", root_ / "link");
    // One byte over the limit of 64 that is passed to read below.
    std::ofstream(root_ / "big") << std::string(65, 'x');
    // The last case treats a regular file as a folder. That lookup fails with a different error
    // than a missing name does, and it must not be reported as absent.
    const Case cases[] = {
        {"directory", root_ / "dir",
         [](auto& e) { return e.template is<privatefile::NotARegularFile>(); }},
        {"symlink", root_ / "link",
         [](auto& e) { return e.template is<privatefile::NotARegularFile>(); }},
        {"too large", root_ / "big",
         [](auto& e) { return e.template is<privatefile::FileTooLarge>(); }},
        {"below a file", root_ / "target" / "child",
         [](auto& e) { return e.template is<privatefile::CannotRead>(); }},
    };
    for (const auto& c : cases) {
        try {
            PrivateFile::read(c.path, 64);
            ADD_FAILURE() << c.what << ": answered";
        } catch (const PrivateFileError& e) {
            EXPECT_TRUE(c.isExpected(e)) << c.what << ": " << e.what();
        }
    }
}

TEST_F(PrivateFileTest, FolderThatIsAFileFailsAndRemoveOfMissingFileSucceeds) {
    std::ofstream(root_ / "plain") << "x";
    EXPECT_THROW(PrivateFile::write(root_ / "plain" / "f.json", contents_), PrivateFileError);
    EXPECT_THROW(PrivateFile::ensurePrivateDirectory(root_ / "plain"), PrivateFileError);

    // Passes simply by not throwing.
    PrivateFile::remove(root_ / "absent");
    PrivateFile::write(root_ / "f", contents_);
    PrivateFile::remove(root_ / "f");
    EXPECT_EQ(PrivateFile::read(root_ / "f"), std::nullopt);
}

}  // namespace
}  // namespace kx
