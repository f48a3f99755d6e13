#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <random>

#include "Vantorix_Host/LoginItem.hpp"
#include "Vantorix_Host/SingleInstance.hpp"
#include "Vantorix_Host/tests/TestFolder.hpp"

namespace kx {
namespace {

TEST(XDGAutostartLoginItem, EntryStartsTheProgramAsALoginLaunch) {
    TestFolder folder;
    const auto file = folder.path() / "autostart" / XDGAutostartLoginItem::entryName;
    XDGAutostartLoginItem item(file);
    EXPECT_FALSE(item.isEnabled());
    ASSERT_TRUE(item.enable("/opt/Vantorix Host/bin/VantorixHost"));
    EXPECT_TRUE(item.isEnabled());
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("Exec=\"/opt/Vantorix Host/bin/VantorixHost\" --login-launch\n"),
              std::string::npos);
    // A path with the characters the Exec key treats specially is quoted, never split.
    EXPECT_NE(XDGAutostartLoginItem::entryText("/a\"b$c%d")
                  .find(R"(Exec="/a\\"b\\$c%%d" --login-launch)"),
              std::string::npos);

    std::ofstream(file, std::ios::app) << "Hidden=true\n";
    EXPECT_FALSE(item.isEnabled());
    EXPECT_TRUE(item.disable());
    EXPECT_FALSE(std::filesystem::exists(file));

    const std::vector<std::string> login{"VantorixHost", "--login-launch"};
    const std::vector<std::string> plain{"--login-launch"};  // the program's own path is no flag
    EXPECT_TRUE(launchedAsLoginItem(login));
    EXPECT_FALSE(launchedAsLoginItem(plain));
}

std::string uniqueName() {
    std::random_device random;
    return "com.vantorix.test.single-instance." + std::to_string(::getpid()) + "." +
           std::to_string(random());
}

TEST(SingleInstance, ASecondProcessHandsActivateToTheFirstAndExitsZero) {
    const std::string name = uniqueName();
    SingleInstance first(name);
    ASSERT_TRUE(first.tryBecomePrimary());

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The second launch: cannot bind, hands over and exits 0.
        SingleInstance second(name);
        if (second.tryBecomePrimary()) ::_exit(2);
        ::_exit(SingleInstance::notifyPrimary(name) ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> received;
    first.startListening([&](std::string message) {
        std::lock_guard guard(mutex);
        received.push_back(std::move(message));
        changed.notify_all();
    });
    std::unique_lock lock(mutex);
    ASSERT_TRUE(
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return !received.empty(); }));
    EXPECT_EQ(received, std::vector<std::string>{std::string(SingleInstance::activateMessage)});
}

TEST(SingleInstance, NameIsFreeAgainOnceTheFirstCopyIsGone) {
    const std::string name = uniqueName();
    EXPECT_FALSE(SingleInstance::notifyPrimary(name));
    {
        SingleInstance first(name);
        ASSERT_TRUE(first.tryBecomePrimary());
        SingleInstance other(name);
        EXPECT_FALSE(other.tryBecomePrimary());
    }
    SingleInstance again(name);
    EXPECT_TRUE(again.tryBecomePrimary());
}

}  // namespace
}  // namespace kx
