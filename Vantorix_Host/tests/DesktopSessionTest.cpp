#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <random>

#include "Vantorix_Host/LoginItem.hpp"
#include "Vantorix_Host/SingleInstance.hpp"
#include "Vantorix_Host/tests/TestFolder.hpp"
#include "testsupport/NameSquatter.hpp"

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

// What a first copy's listener received.
class Inbox {
  public:
    std::function<void(std::string)> handler() {
        return [this](std::string message) {
            std::lock_guard guard(mutex_);
            received_.push_back(std::move(message));
            changed_.notify_all();
        };
    }
    // The messages once there is one (none after 10 s).
    std::vector<std::string> waitForFirst() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return !received_.empty(); });
        return received_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> received_;
};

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

    Inbox inbox;
    first.startListening(inbox.handler());
    EXPECT_EQ(inbox.waitForFirst(),
              std::vector<std::string>{std::string(SingleInstance::activateMessage)});
}

// The first copy listens only once its start-up is done (a locked keyring can take a minute);
// the launches meanwhile queue up unanswered, and each of them still gives way to it.
TEST(SingleInstance, LaunchesWhileTheFirstCopyStartsUpAllGiveWay) {
    const std::string name = uniqueName();
    TestFolder folder;
    Inbox inbox;  // outlives the listener, which is still handing messages to it
    SingleInstance first(name, folder.path());
    ASSERT_TRUE(first.tryBecomePrimary());
    for (int launch = 0; launch < 32; ++launch) {
        SingleInstance later(name, folder.path());
        ASSERT_FALSE(later.tryBecomePrimary()) << "launch " << launch;
        EXPECT_TRUE(later.notifyPrimary()) << "launch " << launch;
    }
    first.startListening(inbox.handler());
    EXPECT_FALSE(inbox.waitForFirst().empty());
}

TEST(SingleInstance, ASquatterUnderAnotherUidIsPassedOverForThePrivateSocket) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing uid needs root";
    const std::string name = uniqueName();
    testing::NameSquatter squatter(name);
    ASSERT_TRUE(squatter.holds());
    // The squatter is not told anything.
    EXPECT_FALSE(SingleInstance::notifyPrimary(name));

    TestFolder folder;
    SingleInstance first(name, folder.path());
    ASSERT_TRUE(first.tryBecomePrimary());
    EXPECT_TRUE(first.usesPrivateSocket());
    Inbox inbox;
    first.startListening(inbox.handler());
    SingleInstance second(name, folder.path());
    EXPECT_FALSE(second.tryBecomePrimary());
    EXPECT_TRUE(second.notifyPrimary());
    // The squatter gone: a later launch still finds the first copy.
    squatter.kill();
    SingleInstance third(name, folder.path());
    EXPECT_FALSE(third.tryBecomePrimary());
    EXPECT_TRUE(third.usesPrivateSocket());
    EXPECT_EQ(inbox.waitForFirst(),
              std::vector<std::string>{std::string(SingleInstance::activateMessage)});
}

// A squatter whose queue is full (it never accepts) answers no connect: the launch goes on.
TEST(SingleInstance, ASquatterThatNeverAcceptsDoesNotHoldTheLaunch) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing uid needs root";
    const std::string name = uniqueName();
    testing::NameSquatter squatter(name, 0);
    ASSERT_TRUE(squatter.holds());
    std::vector<int> queued;
    for (int i = 0; i < 64; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        const socklen_t length = testing::abstractAddress(name, address);
        const bool accepted = ::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
        queued.push_back(fd);
        if (!accepted) break;
    }
    TestFolder folder;
    SingleInstance first(name, folder.path());
    auto attempt = std::async(std::launch::async, [&] { return first.tryBecomePrimary(); });
    ASSERT_EQ(attempt.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(attempt.get());
    EXPECT_TRUE(first.usesPrivateSocket());
    for (const int fd : queued) ::close(fd);
}

TEST(SingleInstance, AStaleSocketInThePrivateFolderIsReplaced) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing uid needs root";
    const std::string name = uniqueName();
    testing::NameSquatter squatter(name);
    ASSERT_TRUE(squatter.holds());
    TestFolder folder;
    {
        // A first copy that ended without removing its socket file.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = (folder.path() / "single-instance").string();
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    SingleInstance first(name, folder.path());
    ASSERT_TRUE(first.tryBecomePrimary());
    EXPECT_TRUE(first.usesPrivateSocket());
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
