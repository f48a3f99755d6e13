/*
 * Tests the file-backed settings store on real files in a temporary folder. A good file must
 * survive a reopen and be readable by its owner alone; a file that cannot be parsed or read must
 * be reported through loadError, stay byte for byte as it was, and leave the store working from
 * memory.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "Vantorix_Host/SettingsStore.hpp"
#include "Vantorix_Host/tests/TestFolder.hpp"

namespace kx {
namespace {

std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(FileSettingsStore, SavesEveryChangePrivatelyAndReadsItBack) {
    TestFolder folder;
    const auto file = folder.path() / "Vantorix" / "settings.json";
    {
        FileSettingsStore store(file);
        EXPECT_FALSE(store.loadError());
        store.setValue("host.deviceName", JSONValue("书房"));
        store.setValue("host.preventIdleSleep", JSONValue(false));
    }
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask drops the file-type bits that st_mode also carries, leaving the permissions to
    // compare.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    FileSettingsStore reopened(file);
    EXPECT_EQ(reopened.string("host.deviceName"), "书房");
    EXPECT_EQ(reopened.boolean("host.preventIdleSleep"), false);
    // A value of another type reads as absent, never converted.
    EXPECT_EQ(reopened.boolean("host.deviceName"), std::nullopt);
    EXPECT_EQ(reopened.string("host.preventIdleSleep"), std::nullopt);
}

TEST(FileSettingsStore, LeavesABadFileAloneAndRunsFromMemory) {
    // The first text is cut off before its closing brace; the second is valid JSON but an array,
    // not an object of settings.
    const char* bad[] = {"{\"host.deviceName\": \"x\"", "[1, 2]"};
    for (const char* text : bad) {
        TestFolder folder;
        const auto file = folder.path() / "settings.json";
        std::ofstream(file) << text;
        FileSettingsStore store(file);
        EXPECT_TRUE(store.loadError()) << text;
        store.setValue("host.deviceName", JSONValue("new"));
        EXPECT_EQ(store.string("host.deviceName"), "new");
        EXPECT_EQ(contents(file), text);
    }
}

TEST(FileSettingsStore, UnreadableFileIsNeverOverwritten) {
    TestFolder folder;
    const auto file = folder.path() / "settings.json";
    const auto real = folder.path() / "elsewhere.json";
    std::ofstream(real) << R"({"host.deviceName":"kept"})";
    // Unreadable for this user; root reads any file, so it gets a link it must not follow.
    if (::geteuid() == 0) {
        std::filesystem::create_symlink(real, file);
    } else {
        // The file is written under the other name first and made unreadable only after the move.
        std::filesystem::rename(real, file);
        std::filesystem::permissions(file, std::filesystem::perms::none);
    }
    FileSettingsStore store(file);
    EXPECT_TRUE(store.loadError());
    store.setValue("host.deviceName", JSONValue("new"));
    // Gives back read permission so that contents can look at the file; for root this goes through
    // the link to the real one.
    std::filesystem::permissions(file, std::filesystem::perms::owner_read);
    EXPECT_EQ(contents(file), R"({"host.deviceName":"kept"})");
    // Root must still find a link here: a store that replaced the path with a new file could leave
    // the target intact and yet lose the link.
    EXPECT_EQ(std::filesystem::is_symlink(file), ::geteuid() == 0);
}

}  // namespace
}  // namespace kx
