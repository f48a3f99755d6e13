// A process killed with SIGKILL in the middle of saving leaves a store that reads back as the
// state before or after that save, never a torn file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "KXSession/LocalPairedDeviceStore.hpp"
#include "KXSession/tests/SessionTestSupport.hpp"
#include "KXSession/tests/StoreSamples.hpp"

namespace kx {
namespace {

namespace fs = std::filesystem;

std::string generationName(int round, int generation) {
    return "r" + std::to_string(round) + "-g" + std::to_string(generation);
}

std::shared_ptr<LocalPairedDeviceStore> openQuietly(std::shared_ptr<ManualExecutor> executor,
                                                    const fs::path& file) {
    LocalPairedDeviceStore::Hooks hooks;
    hooks.log = [](const std::string&) {};
    return std::make_shared<LocalPairedDeviceStore>(std::move(executor), file, 100,
                                                    std::move(hooks));
}

// The child: saves generation after generation, writing 'b' before and 'e' after each save.
[[noreturn]] void saveForever(const fs::path& file, int round, int signalFd) {
    try {
        auto executor = std::make_shared<ManualExecutor>();
        auto store = openQuietly(executor, file);
        for (int generation = 1;; ++generation) {
            if (::write(signalFd, "b", 1) != 1) ::_exit(3);
            test::runToEnd(*executor, store->appendLog(test::sampleEntry(
                                          generation, generationName(round, generation))));
            if (::write(signalFd, "e", 1) != 1) ::_exit(3);
        }
    } catch (...) {
        ::_exit(2);
    }
}

TEST(StoreCrashTest, KillDuringSaveLeavesTheOldOrTheNewFile) {
    test::ScratchHome home;
    const fs::path file = home.data() / "Vantorix" / "host" / "host-store.json";
    auto executor = std::make_shared<ManualExecutor>();
    {
        // A few hundred records make each save long enough to be interrupted.
        StorageBlob blob;
        for (int i = 0; i < 300; ++i)
            blob.viewers.push_back(
                test::sampleViewer("viewer-" + std::to_string(i), std::string(100, 'n')));
        blob.logs.push_back(test::sampleEntry(0, generationName(0, 0)));
        fs::create_directories(file.parent_path());
        test::writeText(file, blob.encodedFile());
    }
    std::string before = generationName(0, 0);

    for (int round = 1; round <= 20; ++round) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            saveForever(file, round, fds[1]);
        }
        ::close(fds[1]);

        // Kill right after the child announces the start of a save (the first to fourth of this
        // child).
        int begun = 0, completed = 0;
        char c;
        while (begun < 1 + round % 4 && ::read(fds[0], &c, 1) == 1)
            (c == 'b' ? begun : completed)++;
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "child ended by itself with " << status;
        while (::read(fds[0], &c, 1) == 1) (c == 'b' ? begun : completed)++;
        ::close(fds[0]);

        auto store = openQuietly(executor, file);
        ASSERT_FALSE(store->keptAsideFile()) << "torn file in round " << round;
        EXPECT_EQ(test::runToEnd(*executor, store->allViewers()).size(), 300u);
        const auto logs = test::runToEnd(*executor, store->recentLogs());
        ASSERT_FALSE(logs.empty());
        // The newest entry is the last finished save or the one that was cut off.
        std::vector<std::string> allowed;
        for (int g = completed; g <= begun; ++g)
            allowed.push_back(g == 0 ? before : generationName(round, g));
        EXPECT_NE(std::find(allowed.begin(), allowed.end(), logs.front().summary), allowed.end())
            << "round " << round << ": read " << logs.front().summary << " after " << completed
            << " finished and " << begun << " started saves";
        before = logs.front().summary;
    }
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
        EXPECT_EQ(entry.path().filename().string().find(".corrupt-"), std::string::npos);
}

}  // namespace
}  // namespace kx
