// kx-test-relay as a child process, stopped by its pid: the in-process signaling bus grants a
// relay allocation with tokens under the relay's key file, a viewer's and a host's path manager
// bind to it on their own loopback sockets and exchange media datagrams through it, a bad token
// gets the reject, a stranger's data is dropped, and the relay's final counts match what the two
// managers sent.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "KXSession/InMemorySignalingBus.hpp"
#include "KXSession/WebSocketSignalingClient.hpp"
#include "KXSession/tests/SignalingTestSupport.hpp"
#include "crypto/KXRandom.hpp"
#include "crypto/RelayToken.hpp"
#include "net/PathManager.hpp"
#include "net/tests/PathTestPeer.hpp"
#include "protocol/Base64URL.hpp"
#include "protocol/HexEncoding.hpp"
#include "runtime/ManualTimers.hpp"
#include "runtime/SerialExecutor.hpp"
#include "tools/relay/RelayProgramOptions.hpp"

extern char** environ;

namespace kx::test {
namespace {

using Case = WSMessageBody::Case;

// A child process whose standard output the test reads line by line; killed and reaped when
// the test lets it go.
class Child {
  public:
    explicit Child(std::vector<std::string> argv) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        out_ = fds[0];
    }
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            wait();
        }
        if (out_ >= 0) close(out_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }

    // The next line of output; none at the end of the output or after the bound.
    std::optional<std::string> readLine(
        std::chrono::milliseconds bound = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (;;) {
            if (auto end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd fd{out_, POLLIN, 0};
            if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
            char chunk[512];
            const ssize_t n = read(out_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // Sends the signal and answers the exit status once the child has ended.
    int stop(int signal) {
        kill(pid_, signal);
        return wait();
    }

  private:
    int wait() {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return status;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
};

// A private folder of the test's own, removed with everything in it.
struct PrivateFolder {
    PrivateFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kx-relay-test-XXXXXX");
        if (mkdtemp(pattern.data())) path = pattern;
    }
    ~PrivateFolder() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    std::filesystem::path path;
};

// "allocation 101: ... from viewer 3 packets 120 bytes; from host ..." → the named counters.
std::map<std::string, std::uint64_t> countersOf(const std::string& line) {
    std::map<std::string, std::uint64_t> out;
    static const std::regex counter(
        R"((from viewer|from host|strangers|undelivered) (\d+) packets (\d+) bytes)");
    for (std::sregex_iterator it(line.begin(), line.end(), counter), end; it != end; ++it) {
        out[(*it)[1].str() + " packets"] = std::stoull((*it)[2].str());
        out[(*it)[1].str() + " bytes"] = std::stoull((*it)[3].str());
    }
    return out;
}

std::uint64_t relayBytesSent(const PathManager& manager) {
    for (const PathMetrics& m : manager.metrics())
        if (m.pathId == "relay") return m.bytesSent;
    return 0;
}

TEST(RelayProgramTest, TwoPathManagersExchangeDataThroughTheRelayProgram) {
    PrivateFolder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::vector<std::uint8_t> key = KXRandom::bytes(32);
    const std::string keyFile = folder.path / "relay.key";
    std::ofstream(keyFile) << HexEncoding::encode(key) << "\n";

    Child relay({KX_TEST_RELAY_PROGRAM, "--bind", "127.0.0.1:0", "--key-file", keyFile});
    ASSERT_TRUE(relay.started());
    const auto listening = relay.readLine();
    ASSERT_TRUE(listening);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(*listening, match,
                                 std::regex(R"(kx-test-relay: listening on 127\.0\.0\.1:(\d+))")))
        << *listening;
    const auto port = static_cast<std::uint16_t>(std::stoul(match[1].str()));
    EXPECT_EQ(relay.readLine(), "kx-test-relay: key file " + keyFile);

    // The bus mints both tokens under the same key and grants the relay's address.
    auto busExecutor = std::make_shared<SerialExecutor>();
    auto bus = std::make_shared<InMemorySignalingBus>(busExecutor);
    blockOn(*busExecutor, bus->configureRelay(RelayEndpoint{"127.0.0.1", port, IPFamily::ipv4}, key,
                                              std::nullopt, std::nullopt));
    std::map<std::string, RelayGrantedBody> grants;  // written on the bus's thread, read after
    for (const char* device : {"viewer-1", "host-1"})
        blockOn(*busExecutor,
                bus->registerDevice(device, [&grants, device](const WSEnvelope& envelope) {
                    if (const auto* grant = envelope.message.get<Case::relayGranted>())
                        grants[device] = *grant;
                }));
    blockOn(*busExecutor, bus->route("viewer-1", RelayRequestBody{"session-1", "host-1", {}},
                                     std::string("c-1")));
    ASSERT_EQ(grants.size(), 2u);
    ASSERT_EQ(grants["viewer-1"].endpoints.size(), 1u);
    const RelayEndpoint endpoint = grants["viewer-1"].endpoints[0];
    const UDPPeerAddress relayAddress(endpoint.ip, endpoint.port);
    const std::uint64_t allocationId = grants["viewer-1"].allocationId;

    // Both managers are driven by this thread, so that their counts can be read at rest.
    const SessionKeys keys = testKeys();
    Recorder viewerSide, hostSide;
    auto viewer = PathManager::create(DeviceRole::viewer, keys, systemSteadyClock());
    auto host = PathManager::create(DeviceRole::host, keys, systemSteadyClock());
    viewer->startDriven(viewerSide.dataHandler(), viewerSide.eventHandler());
    host->startDriven(hostSide.dataHandler(), hostSide.eventHandler());
    auto pumpUntil = [&](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            viewer->runPass(5);
            host->runPass(5);
            if (done()) return true;
        }
        return false;
    };
    for (auto& [manager, device] : {std::pair{viewer, "viewer-1"}, std::pair{host, "host-1"}})
        manager->addRelayPath("relay", IPFamily::ipv4, loopbackSocket(), relayAddress, allocationId,
                              Base64URL::decode(grants[device].token),
                              /*makeActive=*/true, /*keepAsStandby=*/false);
    std::vector<PathManagerEvent> viewerEvents, hostEvents;
    auto bound = [](Recorder& side, std::vector<PathManagerEvent>& seen) {
        for (auto& e : side.takeEvents()) seen.push_back(e);
        for (auto& e : seen)
            if (e.as<PathManagerEvent::RelayBound>()) return true;
        return false;
    };
    ASSERT_TRUE(pumpUntil([&] {
        const bool viewerBound = bound(viewerSide, viewerEvents);
        const bool hostBound = bound(hostSide, hostEvents);
        return viewerBound && hostBound;
    }));
    const PathManagerEvent boundAtFullQuota(
        PathManagerEvent::RelayBound{"relay", allocationId, InMemorySignalingBus::relayByteLimit});
    EXPECT_NE(std::find(viewerEvents.begin(), viewerEvents.end(), boundAtFullQuota),
              viewerEvents.end());

    // Media both ways, once each: both sides are bound at the relay by now.
    const std::vector<std::uint8_t> up(600, 0x11), down(900, 0x22);
    ASSERT_TRUE(viewer->sendDataPayload(up));
    ASSERT_TRUE(host->sendDataPayload(down));
    std::vector<std::vector<std::uint8_t>> atHost, atViewer;
    ASSERT_TRUE(pumpUntil([&] {
        for (auto& p : hostSide.takePayloads()) atHost.push_back(p);
        for (auto& p : viewerSide.takePayloads()) atViewer.push_back(p);
        return !atHost.empty() && !atViewer.empty();
    }));
    EXPECT_EQ(atHost, std::vector<std::vector<std::uint8_t>>{up});
    EXPECT_EQ(atViewer, std::vector<std::vector<std::uint8_t>>{down});

    // A bind with a token the relay's key did not make is refused; a stranger's data is dropped.
    TestPeer stranger;
    std::vector<std::uint8_t> forged = Base64URL::decode(grants["viewer-1"].token);
    forged.back() ^= 0x01;
    stranger.send(PathPacket::RelayBind{forged}, relayAddress);
    const auto refused = stranger.receive();
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, PathPacket(PathPacket::RelayBindOk{0, 1, 0}));
    const PathPacket intruding = stranger.data({1, 2, 3});
    stranger.sendWrapped(intruding, allocationId, relayAddress);

    const std::uint64_t sentByViewer = relayBytesSent(*viewer);
    const std::uint64_t sentByHost = relayBytesSent(*host);
    viewer->stop();
    host->stop();

    // The relay ends on SIGTERM after handling what was queued, and prints its counts.
    const int status = relay.stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const auto summary = relay.readLine();
    ASSERT_TRUE(summary);
    EXPECT_NE(summary->find("binds accepted"), std::string::npos) << *summary;
    EXPECT_NE(summary->find("rejected 1;"), std::string::npos) << *summary;
    const auto line = relay.readLine();
    ASSERT_TRUE(line);
    EXPECT_EQ(line->rfind("allocation " + std::to_string(allocationId) + ":", 0), 0u) << *line;
    auto counters = countersOf(*line);
    EXPECT_EQ(counters["strangers packets"], 1u);
    EXPECT_EQ(counters["strangers bytes"], 9u + 9u + 3u);
    // Every relay datagram either manager sent reached the relay and is counted once.
    EXPECT_EQ(
        counters["from viewer bytes"] + counters["from host bytes"] + counters["undelivered bytes"],
        sentByViewer + sentByHost);
    EXPECT_GE(counters["from viewer bytes"], 9u + 9u + up.size());
    EXPECT_GE(counters["from host bytes"], 9u + 9u + down.size());
}

// The signaling server program pointed at the relay program: a viewer's relay request over the
// WebSocket is granted to both devices with the relay's address, and both tokens open under the
// key of the relay's key file.
TEST(RelayProgramTest, SignalingServerProgramGrantsTheRelayBesideIt) {
    PrivateFolder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::string keyFile = folder.path / "relay.key";
    Child relay({KX_TEST_RELAY_PROGRAM, "--key-file", keyFile});  // creates the key file
    ASSERT_TRUE(relay.started());
    const auto listening = relay.readLine();
    ASSERT_TRUE(listening);
    const std::string prefix = "kx-test-relay: listening on ";
    ASSERT_EQ(listening->rfind(prefix, 0), 0u) << *listening;
    const std::string relayAddress = listening->substr(prefix.size());
    ASSERT_TRUE(relay.readLine());  // the key file line: the file exists now

    Child server(
        {KX_SIGNALING_SERVER_PROGRAM, "--relay", relayAddress, "--relay-key-file", keyFile});
    ASSERT_TRUE(server.started());
    const auto url = server.readLine();
    ASSERT_TRUE(url);
    ASSERT_EQ(url->rfind("ws://127.0.0.1:", 0), 0u) << *url;

    auto executor = std::make_shared<PumpedExecutor>();
    ManualTimers timers(*executor);  // the pings never come due
    struct Device {
        DeviceIdentity identity = DeviceIdentity::generateSoftware();
        std::shared_ptr<WebSocketSignalingClient> client;
        std::optional<RelayGrantedBody> grant;
    };
    Device viewer, host;
    for (auto [device, role] :
         {std::pair{&viewer, DeviceRole::viewer}, std::pair{&host, DeviceRole::host}}) {
        device->client = std::make_shared<WebSocketSignalingClient>(
            executor, timers,
            WebSocketSignalingClient::Settings{*url, role, DevicePlatform::macos, "1.0", "1", {}},
            device->identity, systemWallClock(), systemSteadyClock());
        await(*executor, device->client->setMessageHandler([device](const WSEnvelope& envelope) {
            if (const auto* grant = envelope.message.get<Case::relayGranted>())
                device->grant = *grant;
        }));
        await(*executor, device->client->connect());
    }
    await(*executor,
          viewer.client->send(RelayRequestBody{"session-1", host.identity.deviceId(), {}},
                              std::nullopt));
    ASSERT_TRUE(executor->runUntil([&] { return viewer.grant && host.grant; }));

    const RelayEndpoint expected = parseRelayEndpoint(relayAddress);
    const std::vector<std::uint8_t> key = loadRelayKeyFile(keyFile, false);
    for (auto [device, role] :
         {std::pair{&viewer, RelayRole::viewer}, std::pair{&host, RelayRole::host}}) {
        EXPECT_EQ(device->grant->endpoints, std::vector<RelayEndpoint>{expected});
        const RelayTokenClaims claims =
            RelayToken::verify(Base64URL::decode(device->grant->token), key,
                               static_cast<std::uint32_t>(systemWallClock()() / 1000), role,
                               device->identity.deviceId(), std::string_view("session-1"));
        EXPECT_EQ(claims.allocationId, viewer.grant->allocationId);
    }
    for (Device* device : {&viewer, &host}) await(*executor, device->client->disconnect(false));
}

TEST(RelayProgramTest, RelayAddressesAndKeyFilesAreChecked) {
    EXPECT_EQ(parseRelayEndpoint("127.0.0.1:3478"),
              (RelayEndpoint{"127.0.0.1", 3478, IPFamily::ipv4}));
    EXPECT_EQ(parseRelayEndpoint("[::1]:9"), (RelayEndpoint{"::1", 9, IPFamily::ipv6}));
    for (const char* bad : {"127.0.0.1", "127.0.0.1:0", "127.0.0.1:70000", "relay.lab:3478",
                            ":3478", "127.0.0.1:-1", "127.0.0.1:12x"})
        EXPECT_THROW(parseRelayEndpoint(bad), std::invalid_argument) << bad;

    PrivateFolder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::string missing = folder.path / "missing.key";
    EXPECT_THROW(loadRelayKeyFile(missing, false), std::runtime_error);
    EXPECT_FALSE(std::filesystem::exists(missing));
    const auto created = loadRelayKeyFile(missing, true);
    EXPECT_EQ(created.size(), 32u);
    EXPECT_EQ(std::filesystem::status(missing).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(loadRelayKeyFile(missing, true), created);  // read back, never replaced
    const std::string shortKey = folder.path / "short.key";
    std::ofstream(shortKey) << HexEncoding::encode(KXRandom::bytes(16)) << "\n";
    EXPECT_THROW(loadRelayKeyFile(shortKey, false), std::invalid_argument);
    const std::string notHex = folder.path / "text.key";
    std::ofstream(notHex) << "not a key\n";
    EXPECT_THROW(loadRelayKeyFile(notHex, false), std::invalid_argument);
}

}  // namespace
}  // namespace kx::test
