// The microphone service against a private PipeWire desktop (with-pipewire.sh): the module in
// its own `pipewire -c` process, the host's ring writer, and a recorder through the pulse
// server, as a meeting program would record.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "KXMedia/Linux/HostAudioOutputBackend.hpp"
#include "KXMedia/Linux/PulseAudioBackends.hpp"
#include "KXMedia/Linux/RingAudioOutputBackend.hpp"
#include "KXMedia/SoundDevices.hpp"
#include "Vantorix_Host/AudioDriverInstallation.hpp"
#include "Vantorix_Host/HostAppState.hpp"
#include "Vantorix_Host/tests/DesktopEntryExec.hpp"
#include "driver/KXAudioDriver/Sources/LoopbackRing.hpp"
#include "driver/KXAudioDriver/Sources/RingSocket.hpp"
#include "driver/KXAudioDriver/tests/ChildProcesses.hpp"
#include "runtime/ManualExecutor.hpp"

namespace kx {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string remoteMic(sound::remoteMicDeviceUID);
const std::string internalOut(sound::internalOutputDeviceUID);

using test::within;

pid_t spawn(std::vector<std::string> args, std::vector<std::string> extraEnv = {},
            int stdoutFd = -1) {
    return test::spawnProcess(std::move(args), std::move(extraEnv), stdoutFd);
}

bool sourceListed() {
    const auto devices = PulseAudioClient().devices();
    if (!devices) return false;
    for (const auto& s : devices->sources)
        if (s.name == remoteMic) return true;
    return false;
}

// Our service, `pipewire -c vantorix-audio.conf`, stopped by its PID.
class Service {
  public:
    Service()
        : process_(
              spawn({"pipewire", "-c", std::getenv("KX_AUDIO_SERVICE_CONF")},
                    {std::string("PIPEWIRE_MODULE_DIR=") + std::getenv("KX_AUDIO_MODULE_DIR")})) {
        ready_ = process_.pid() > 0 && within(10s, [] {
                     return RingAudioOutputBackend().probe() ==
                                RingAudioOutputBackend::Probe::compatible &&
                            sourceListed();
                 });
    }
    bool ready() const { return ready_; }
    void kill9() { process_.stop(SIGKILL); }

  private:
    test::ScopedChild process_;
    bool ready_ = false;
};

// Records our microphone through the pulse server and keeps the level of every 10 ms.
class Recorder {
  public:
    Recorder() {
        stream_ = PulseAudioClient().openRecord(
            remoteMic, 2, [this](const float* s, std::uint32_t frames) {
                double sum = 0;
                for (std::uint32_t i = 0; i < 2 * frames; ++i) sum += double{s[i]} * s[i];
                std::lock_guard guard(lock_);
                levels_.push_back(frames ? std::sqrt(sum / (2 * frames)) : 0.0);
            });
    }
    bool running() const { return stream_ != nullptr; }
    std::size_t buffers() {
        std::lock_guard guard(lock_);
        return levels_.size();
    }
    // The level of the last 50 ms.
    double recentLevel() {
        std::lock_guard guard(lock_);
        if (levels_.size() < 5) return 0;
        double sum = 0;
        for (auto i = levels_.size() - 5; i < levels_.size(); ++i) sum += levels_[i];
        return sum / 5;
    }
    bool hears(std::chrono::milliseconds limit) {
        return within(limit, [this] { return recentLevel() > 0.2; });
    }
    bool silentAfter(std::chrono::milliseconds limit) {
        const auto before = buffers();
        return within(limit, [&] { return recentLevel() < 0.01 && buffers() > before + 10; });
    }

  private:
    std::mutex lock_;
    std::vector<double> levels_;
    // Last, so that it goes first: its callbacks write the levels until it is closed.
    std::unique_ptr<SystemSoundStream> stream_;
};

AudioRenderCallback tone(double frequency) {
    return
        [frequency, phase = 0.0](float* out, std::uint32_t frames, std::uint32_t channels) mutable {
            for (std::uint32_t i = 0; i < frames; ++i) {
                const auto value = static_cast<float>(0.5 * std::sin(phase));
                phase += 2 * std::numbers::pi * frequency / 48000.0;
                for (std::uint32_t c = 0; c < channels; ++c) out[i * channels + c] = value;
            }
        };
}

// Opens a stream once the module has seen the previous writer go.
std::unique_ptr<AudioPlaybackStream> openWhenFree(RingAudioOutputBackend& backend,
                                                  AudioRenderCallback render) {
    std::unique_ptr<AudioPlaybackStream> stream;
    within(3s, [&] { return (stream = backend.openPlayback(internalOut, render)) != nullptr; });
    return stream;
}

// A stand-in module on a socket of its own that hands out one prepared ring file.
class FakeModule {
  public:
    FakeModule(std::uint32_t version, bool sealed) {
        char pattern[] = "/tmp/kx-ring-XXXXXX";
        folder_ = mkdtemp(pattern);
        path_ = folder_ + "/ring.sock";
        memfd_ = memfd_create("fake-ring", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        (void)!ftruncate(memfd_, loopbackRingBytes);
        auto* ring =
            new (mmap(nullptr, loopbackRingBytes, PROT_READ | PROT_WRITE, MAP_SHARED, memfd_, 0))
                LoopbackRingShared;
        initLoopbackRing(*ring);
        ring->header.version = version;
        munmap(ring, loopbackRingBytes);
        if (sealed) fcntl(memfd_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW);
        listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
        (void)!bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listen_, 1);
        thread_ = std::thread([this] {
            const int client = accept(listen_, nullptr, nullptr);
            if (client < 0) return;
            sendRingHandover(client, memfd_);
            char scratch;
            (void)!read(client, &scratch, 1);  // until the writer closes
            close(client);
        });
    }
    ~FakeModule() {
        shutdown(listen_, SHUT_RDWR);
        thread_.join();
        close(listen_);
        close(memfd_);
        unlink(path_.c_str());
        rmdir(folder_.c_str());
    }
    const std::string& path() const { return path_; }

  private:
    std::string folder_, path_;
    int memfd_ = -1, listen_ = -1;
    std::thread thread_;
};

TEST(RingWriter, RefusesAnotherRingVersionAndAnUnsealedRing) {
    {
        FakeModule module(loopbackRingVersion + 1, true);
        EXPECT_EQ(RingAudioOutputBackend(module.path()).driverStatus(), AudioDriverStatus::error);
    }
    {
        FakeModule module(loopbackRingVersion, false);
        RingAudioOutputBackend backend(module.path());
        EXPECT_EQ(backend.openPlayback(internalOut, [](float*, std::uint32_t, std::uint32_t) {}),
                  nullptr)
            << "a ring that could shrink under the writer";
    }
    {
        FakeModule module(loopbackRingVersion, true);
        RingAudioOutputBackend backend(module.path());
        EXPECT_NE(backend.openPlayback(internalOut, [](float*, std::uint32_t, std::uint32_t) {}),
                  nullptr)
            << "the same ring, sealed, is taken";
    }
}

class PipeWireDriver : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("KX_PIPEWIRE_TESTS")) GTEST_SKIP() << "no private PipeWire";
    }
};

TEST_F(PipeWireDriver, PublishesTheSourceAndCarriesTheHostsTone) {
    Service service;
    ASSERT_TRUE(service.ready());
    FILE* list = popen("timeout 10 pactl list sources", "r");
    ASSERT_NE(list, nullptr);
    std::string text;
    char chunk[4096];
    while (const auto n = fread(chunk, 1, sizeof chunk, list)) text.append(chunk, n);
    pclose(list);
    EXPECT_NE(text.find("Name: com.vantorix.audio.remote-mic"), std::string::npos);
    EXPECT_NE(text.find("Description: 远程麦克风"), std::string::npos);

    RingAudioOutputBackend backend;
    EXPECT_EQ(backend.driverStatus(), AudioDriverStatus::installed);
    Recorder recorder;
    ASSERT_TRUE(recorder.running());
    auto stream = backend.openPlayback(internalOut, tone(440));
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(recorder.hears(10s)) << "the tone reached the recorder";
    EXPECT_EQ(backend.driverStatus(), AudioDriverStatus::installed) << "while writing";
}

TEST_F(PipeWireDriver, HandsTheRingToOneWriterOfItsUserAndRefusesTruncation) {
    Service service;
    ASSERT_TRUE(service.ready());
    const auto socketPath = defaultRingSocketPath();
    const int first = connectRingSocket(socketPath);
    ASSERT_GE(first, 0);
    const auto handover = receiveRingHandover(first);
    ASSERT_EQ(handover.outcome, RingHandover::accepted);

    EXPECT_NE(ftruncate(handover.memfd, 0), 0) << "shrinking";
    EXPECT_NE(ftruncate(handover.memfd, 1 << 24), 0) << "growing";
    const int seals = fcntl(handover.memfd, F_GET_SEALS);
    EXPECT_EQ(seals & (F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL),
              F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL);
    close(handover.memfd);

    const int second = connectRingSocket(socketPath);
    ASSERT_GE(second, 0);
    EXPECT_EQ(receiveRingHandover(second).outcome, RingHandover::busy);
    close(second);
    RingAudioOutputBackend backend;
    EXPECT_EQ(backend.openPlayback(internalOut, tone(440)), nullptr) << "a second writer";

    if (getuid() == 0) {
        // The private folder keeps other users out; opened up, the module still refuses
        // them: no ring, no answer.
        const std::string runtime = std::getenv("XDG_RUNTIME_DIR");
        const std::vector<std::string> path = {runtime.substr(0, runtime.rfind('/')), runtime,
                                               ringSocketPlace()->folder};
        for (const auto& folder : path) ASSERT_EQ(chmod(folder.c_str(), 0711), 0) << folder;
        ASSERT_EQ(chmod(socketPath.c_str(), 0777), 0);
        const pid_t child = fork();
        if (child == 0) {
            if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
                _exit(2);
            const int fd = connectRingSocket(socketPath);
            if (fd < 0) _exit(3);
            _exit(receiveRingHandover(fd).outcome == RingHandover::refused ? 0 : 1);
        }
        int status = -1;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        for (const auto& folder : path) chmod(folder.c_str(), 0700);
    }

    close(first);  // the turn ends with the connection, seen by the module a moment later
    EXPECT_NE(backend.openPlayback(internalOut, tone(440)), nullptr);
}

TEST_F(PipeWireDriver, KilledWriterLeavesTheRecordingGoingAndANewWriterIsHeard) {
    Service service;
    ASSERT_TRUE(service.ready());
    Recorder recorder;
    ASSERT_TRUE(recorder.running());
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    test::ScopedChild writer(spawn({KX_RING_TONE_WRITER, "440", "0.5"}, {}, out[1]));
    close(out[1]);
    char line[16] = {};
    pollfd answer{out[0], POLLIN, 0};
    EXPECT_EQ(poll(&answer, 1, 20'000), 1) << "the writer said nothing for 20 s";
    EXPECT_GT(read(out[0], line, sizeof line - 1), 0);
    close(out[0]);
    EXPECT_EQ(std::string(line), "writing\n");
    ASSERT_TRUE(recorder.hears(10s));

    writer.stop(SIGKILL);
    EXPECT_TRUE(recorder.silentAfter(3s)) << "recording goes on, in silence";

    RingAudioOutputBackend backend;
    auto stream = openWhenFree(backend, tone(660));
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(recorder.hears(5s)) << "the new writer is heard";
}

TEST_F(PipeWireDriver, KilledServiceLeavesTheDaemonAndTheDriverMissing) {
    Service service;
    ASSERT_TRUE(service.ready());
    RingAudioOutputBackend backend;
    auto stream = backend.openPlayback(internalOut, tone(440));
    ASSERT_NE(stream, nullptr);
    service.kill9();
    EXPECT_TRUE(within(3s, [&] { return !stream->isRunning(); })) << "the writer sees the end";
    EXPECT_TRUE(within(5s, [] { return !sourceListed(); }));
    EXPECT_TRUE(PulseAudioClient().devices().has_value()) << "the daemon lives on";
    stream.reset();
    EXPECT_EQ(backend.driverStatus(), AudioDriverStatus::missing);
}

// On a daemon of its own, in a runtime folder of its own: when that daemon goes, the service
// process ends too instead of idling on without the microphone.
TEST_F(PipeWireDriver, ServiceEndsWithItsDaemon) {
    const std::string runtime = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/second";
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    const std::string place = "XDG_RUNTIME_DIR=" + runtime;
    auto exists = [](const std::string& path) { return access(path.c_str(), F_OK) == 0; };
    test::ScopedChild daemon(spawn({"pipewire"}, {place}));
    ASSERT_TRUE(within(10s, [&] { return exists(runtime + "/pipewire-0"); }));
    test::ScopedChild service(
        spawn({"pipewire", "-c", std::getenv("KX_AUDIO_SERVICE_CONF")},
              {place, std::string("PIPEWIRE_MODULE_DIR=") + std::getenv("KX_AUDIO_MODULE_DIR")}));
    ASSERT_TRUE(within(10s, [&] { return exists(runtime + "/vantorix-audio/ring.sock"); }));
    daemon.stop(SIGKILL);
    EXPECT_TRUE(service.endsWithin(5s));
}

TEST_F(PipeWireDriver, HostChoosesTheRingWhenTheServiceAnswers) {
    {
        HostAudioOutputBackend host;
        EXPECT_EQ(host.current(), HostAudioOutputBackend::Choice::none)
            << "PipeWire's pulse server gets no devices of ours";
        EXPECT_EQ(host.driverStatus(), AudioDriverStatus::missing);
    }
    Service service;
    ASSERT_TRUE(service.ready());
    HostAudioOutputBackend host;
    EXPECT_EQ(host.current(), HostAudioOutputBackend::Choice::ring);
    EXPECT_EQ(VirtualMicOutputBridge::driverStatus(host), AudioDriverStatus::installed);
    VirtualMicOutputBridge bridge(std::make_shared<HostAudioOutputBackend>());
    EXPECT_TRUE(bridge.start()) << "the bridge opens the ring as its output";
}

std::string pactlOutput(const std::string& server, const std::string& arguments) {
    FILE* p = popen(("PULSE_SERVER=" + server + " timeout 10 pactl " + arguments).c_str(), "r");
    if (!p) return "";
    std::string text;
    char chunk[4096];
    while (const auto n = fread(chunk, 1, sizeof chunk, p)) text.append(chunk, n);
    pclose(p);
    return text;
}

// On a PulseAudio server of its own (not PipeWire's) the host loads our two devices, keeps the
// server's defaults and removes the devices when it goes.
TEST_F(PipeWireDriver, HostLoadsAndRemovesTheDevicesOnPulseAudio) {
    const std::string scratch = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/pulse-only";
    ASSERT_EQ(mkdir(scratch.c_str(), 0700), 0);
    const std::string server = "unix:" + scratch + "/native";
    test::ScopedChild pulse(
        spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
               "--system=no", "--disallow-exit",
               "--load=module-native-protocol-unix auth-anonymous=1 socket=" + scratch + "/native"},
              {"PULSE_STATE_PATH=" + scratch + "/state", "PULSE_RUNTIME_PATH=" + scratch}));
    ASSERT_GT(pulse.pid(), 0);
    ASSERT_TRUE(within(10s, [&] { return PulseAudioClient(server).devices().has_value(); }));
    pactlOutput(server, "load-module module-null-sink sink_name=kx-test-speakers");
    pactlOutput(server, "load-module module-sine-source source_name=kx-test-mic");
    pactlOutput(server, "set-default-sink kx-test-speakers");
    pactlOutput(server, "set-default-source kx-test-mic");
    {
        HostAudioOutputBackend host(server);
        EXPECT_EQ(host.current(), HostAudioOutputBackend::Choice::pulseDevices);
        EXPECT_EQ(host.driverStatus(), AudioDriverStatus::installed);
        EXPECT_EQ(pactlOutput(server, "get-default-sink"), "kx-test-speakers\n");
        EXPECT_EQ(pactlOutput(server, "get-default-source"), "kx-test-mic\n");
    }
    const auto sinks = pactlOutput(server, "list short sinks");
    const auto sources = pactlOutput(server, "list short sources");
    EXPECT_EQ(sinks.find(internalOut), std::string::npos) << sinks;
    EXPECT_EQ(sources.find(remoteMic), std::string::npos) << sources;
    pulse.stop();
}

// The process behind the module's socket, which the installation started detached.
pid_t servicePid() {
    const int fd = connectRingSocket(defaultRingSocketPath());
    if (fd < 0) return -1;
    ucred peer{};
    socklen_t length = sizeof peer;
    const bool ok = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0;
    close(fd);
    return ok ? peer.pid : -1;
}

void stopDetachedService() {
    const pid_t pid = servicePid();
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    // Gone, or a zombie that its new parent has not reaped yet.
    within(5s, [pid] {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        return !stat || close == std::string::npos || line.substr(close + 2, 1) == "Z";
    });
}

// The installation's ports on this desktop, waiting by sleeping.
class TestInstallPorts final : public LinuxAudioDriverInstallPorts {
  public:
    TestInstallPorts(HostAppState& state, AudioDriverSearch search, std::filesystem::path entry)
        : LinuxAudioDriverInstallPorts(std::move(search), KX_SYSTEM_PIPEWIRE_MODULE_DIR,
                                       std::move(entry)),
          state_(state) {}
    bool pulseAudioOnly() override { return false; }
    bool loadPulseDevices() override { return false; }
    Task<> pause(std::chrono::milliseconds duration) override {
        std::this_thread::sleep_for(duration);
        co_return;
    }
    Task<> refreshPermissions() override {
        state_.setAudioDriverStatus(RingAudioOutputBackend().driverStatus());
        co_return;
    }

  private:
    HostAppState& state_;
};

std::string install(const AudioDriverSearch& search, const std::filesystem::path& entry) {
    InMemorySettingsStore settings;
    FakePowerAssertions power;
    HostAppState state(settings, power, {});
    TestInstallPorts ports(state, search, entry);
    ManualExecutor executor;
    spawn(executor, state.installAudioDriver(ports));
    executor.runReady();
    return state.driverOperationMessage().value_or("");
}

TEST_F(PipeWireDriver, InstallingWritesAWorkingEntryAndStartsTheService) {
    namespace fs = std::filesystem;
    const fs::path scratch = fs::path(std::getenv("XDG_RUNTIME_DIR")) / "install";
    const fs::path folder = scratch / "a \"quoted\" back\\slash dir";
    fs::create_directories(folder);
    const fs::path built = fs::path(std::getenv("KX_AUDIO_SERVICE_CONF")).parent_path();
    for (const auto name : {audioDriverModuleName, audioDriverConfigurationName})
        fs::copy_file(built / name, folder / name);
    const fs::path entry = scratch / "config" / "autostart" / audioServiceEntryName;

    EXPECT_EQ(install({scratch / "none", scratch / "none", scratch / "empty"}, entry),
              AudioDriverTexts::moduleNotFound);
    EXPECT_FALSE(fs::exists(entry));

    // A descriptor of the host's without close-on-exec: the detached service must not keep it.
    int hostPipe[2];
    ASSERT_EQ(pipe(hostPipe), 0);
    EXPECT_EQ(install({scratch / "none", scratch / "none", folder}, entry),
              AudioDriverTexts::installed);
    ASSERT_TRUE(sourceListed());
    const auto pipeName = fs::read_symlink("/proc/self/fd/" + std::to_string(hostPipe[1]));
    // The service opens and closes descriptors meanwhile: one gone while read is skipped.
    std::error_code ec;
    for (const auto& held :
         fs::directory_iterator("/proc/" + std::to_string(servicePid()) + "/fd", ec))
        EXPECT_NE(fs::read_symlink(held.path(), ec), pipeName)
            << "the service holds the host's pipe";
    close(hostPipe[0]);
    close(hostPipe[1]);
    std::ifstream in(entry);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    stopDetachedService();
    ASSERT_FALSE(RingAudioOutputBackend().probe() == RingAudioOutputBackend::Probe::compatible);

    // What the session's autostart would run.
    auto arguments = test::execArguments(text);
    ASSERT_GE(arguments.size(), 3u) << text;
    test::ScopedChild autostarted(spawn(arguments));
    EXPECT_TRUE(within(10s, [] { return sourceListed(); })) << text;
    EXPECT_EQ(RingAudioOutputBackend().driverStatus(), AudioDriverStatus::installed);
    autostarted.stop();
}

#ifdef KX_VANTORIX_HOST
TEST_F(PipeWireDriver, InstallCommandOfTheHostProgram) {
    const std::string config = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/command-config";
    // In English from the source tables, whatever the machine's language.
    const std::string command =
        "XDG_CONFIG_HOME='" + config +
        "' LANGUAGE=en VANTORIX_TRANSLATIONS_DIR=" KX_TRANSLATIONS_SOURCE_DIR
        " timeout 60 " KX_VANTORIX_HOST " --install-audio-driver";
    FILE* run = popen(command.c_str(), "r");
    ASSERT_NE(run, nullptr);
    char line[512] = {};
    const bool read = fgets(line, sizeof line, run) != nullptr;
    const int status = pclose(run);
    stopDetachedService();
    ASSERT_TRUE(read);
    EXPECT_EQ(std::string(line),
              "The remote microphone's virtual sound device is installed and active.\n");
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(
        std::filesystem::exists(config + "/autostart/" + std::string(audioServiceEntryName)));
}
#endif

}  // namespace
}  // namespace kx
