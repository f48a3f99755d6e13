/*
 * Runs the sound backends, the bridge and the viewer engine against a real PulseAudio server that
 * offers known test devices, and checks how they give up when a server is absent or mute. Sound
 * callbacks store what they saw in atomics and wake a Waiter, on which the test thread blocks
 * until its condition holds. Tests of the PulseTest fixture share one server and are skipped
 * unless the environment announces it, so a test that changes the defaults or stops the server has
 * to undo that itself. The deadline test brings its own socket and runs everywhere.
 */
#include <gtest/gtest.h>
#include <pulse/pulseaudio.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "KXMedia/Linux/PulseAudioBackends.hpp"
#include "runtime/SerialExecutor.hpp"

namespace kx {
namespace {

using Clock = std::chrono::steady_clock;

// The directory does not exist either, so connecting fails at once instead of running into a
// timeout.
constexpr const char* noServer = "unix:/nonexistent/vantorix-test.sock";

// Waits until done() holds, polled whenever the test's callbacks notify; false after 5 s.
class Waiter {
  public:
    template <class F>
    bool until(F done) {
        // The condition is evaluated with the mutex held, so it must not call notify() itself: the
        // mutex is not recursive.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5), done);
    }
    void notify() {
        // The atomics change outside this mutex. Taking it here keeps a notification from falling
        // between a waiter's failed check and its going to sleep, where it would be lost.
        std::lock_guard lock(mutex_);
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
};

void pactl(const std::string& arguments) {
    // A failed assertion leaves only this helper; the calling test is marked failed but carries
    // on.
    ASSERT_EQ(std::system(("pactl " + arguments + " >/dev/null").c_str()), 0) << arguments;
}

// Ends every playback stream on the server, as a server restart would; returns how many.
int killPlaybackStreams() {
    pa_mainloop* loop = pa_mainloop_new();
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "kx-test");
    // Drives the loop until the server has answered. A null operation (the request could not be
    // sent) is passed over, and a lost connection cancels the operation, which ends the wait too.
    const auto finish = [loop](pa_operation* operation) {
        while (operation && pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
            pa_mainloop_iterate(loop, 1, nullptr);
        }
        if (operation) pa_operation_unref(operation);
    };
    std::vector<std::uint32_t> streams;
    // Without autospawn a missing server stays missing and the result is 0, rather than a fresh
    // server being started with no streams to end.
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        while (PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) &&
               pa_context_get_state(context) != PA_CONTEXT_READY) {
            pa_mainloop_iterate(loop, 1, nullptr);
        }
        // The indexes are only collected here and the streams killed afterwards, because waiting
        // for a kill would run the main loop from inside its own callback.
        finish(pa_context_get_sink_input_info_list(
            context,
            [](pa_context*, const pa_sink_input_info* info, int eol, void* list) {
                // The list ends with a call whose eol is not 0 and which carries no entry; a
                // negative value reports an error.
                if (eol == 0 && info) {
                    static_cast<std::vector<std::uint32_t>*>(list)->push_back(info->index);
                }
            },
            &streams));
        for (const auto index : streams) {
            finish(pa_context_kill_sink_input(context, index, nullptr, nullptr));
        }
        pa_context_disconnect(context);
    }
    pa_context_unref(context);
    pa_mainloop_free(loop);
    // Counts the streams that were listed; the outcome of each kill is not looked at.
    return static_cast<int>(streams.size());
}

class PulseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Only the variable's presence counts, not its value. A skip in SetUp keeps the test body
        // from running.
        if (!std::getenv("KX_PULSE_TESTS")) {
            GTEST_SKIP() << "no private sound server (tools/test runs one)";
        }
    }
};

TEST_F(PulseTest, SystemSoundIsTheDefaultSinksMonitorIn10msStereoBuffers) {
    PulseSystemSoundBackend backend;
    EXPECT_EQ(backend.systemSoundSource(), "kx-test-speakers.monitor");

    // A tone played into the speaker comes back from its monitor.
    PulseAudioOutputBackend output;
    // Lives outside the callback so the sine runs on without a jump between calls, and is declared
    // before the stream that refers to it so that it outlives it.
    std::uint64_t phase = 0;
    auto tone = output.openPlayback(
        "kx-test-speakers", [&](float* d, std::uint32_t n, std::uint32_t channels) {
            for (std::uint32_t i = 0; i < n; ++i, ++phase) {
                const float v =
                    0.5f * std::sin(2 * 3.14159265f * 1000 * static_cast<float>(phase) / 48000);
                for (std::uint32_t c = 0; c < channels; ++c) d[i * channels + c] = v;
            }
        });
    ASSERT_TRUE(tone);
    Waiter waiter;
    std::atomic<int> buffers{0};
    std::atomic<int> loud{0};
    std::atomic<bool> shapeOk{true};
    auto stream = backend.openSystemSound([&](CapturedAudioBuffer b) {
        // 480 frames at 48000 Hz are 10 ms; as interleaved stereo floats they fill one buffer of
        // 480 * 2 * 4 = 3840 bytes.
        if (b.frameCount != 480 || b.channelsPerFrame != 2 || b.sampleRate != 48000 ||
            b.buffers.size() != 1 || b.buffers[0].size() != 480 * 2 * sizeof(float)) {
            shapeOk = false;
        }
        float peak = 0;
        const auto* s = reinterpret_cast<const float*>(b.buffers[0].data());
        for (std::size_t i = 0; i < b.buffers[0].size() / sizeof(float); ++i) {
            peak = std::max(peak, std::abs(s[i]));
        }
        ++buffers;
        // One period of the 1000 Hz tone is 48 frames, so a full buffer holds ten and should peak
        // near 0.5; 0.3 leaves room for some loss of level while rejecting silence.
        if (peak > 0.3f) ++loud;
        waiter.notify();
    });
    ASSERT_TRUE(stream);
    EXPECT_TRUE(waiter.until([&] { return loud >= 10; }));
    stream.reset();
    const int atStop = buffers;
    EXPECT_TRUE(shapeOk);
    EXPECT_EQ(buffers, atStop);  // nothing after the stream is gone
}

TEST_F(PulseTest, OurOwnDevicesAreNotRecordedEvenAsTheDefaults) {
    pactl("set-default-sink com.vantorix.audio.internal-out");
    pactl("set-default-source com.vantorix.audio.remote-mic");
    PulseSystemSoundBackend system;
    PulseViewerAudioBackend viewer;
    // The answers are kept in locals so that the defaults, which later tests rely on, are back in
    // place before anything is compared.
    const auto systemSource = system.systemSoundSource();
    const auto mic = viewer.microphoneSource();
    pactl("set-default-sink kx-test-speakers");
    pactl("set-default-source kx-test-mic");
    EXPECT_EQ(systemSource, "kx-test-speakers.monitor");
    EXPECT_EQ(mic, "kx-test-mic");
}

TEST_F(PulseTest, WithoutAServerThereIsNoSoundAndNoDriver) {
    // Each layer reports the same absence in its own way: system sound throws, the driver status
    // is missing, the bridge refuses to start and the viewer backend builds nothing.
    EXPECT_THROW(PulseSystemSoundBackend(noServer).openSystemSound(nullptr), std::runtime_error);
    auto output = std::make_shared<PulseAudioOutputBackend>(noServer);
    EXPECT_EQ(VirtualMicOutputBridge::driverStatus(*output), AudioDriverStatus::missing);
    VirtualMicOutputBridge bridge(output);
    EXPECT_FALSE(bridge.start());
    EXPECT_FALSE(PulseViewerAudioBackend(noServer).build(true, {}));
}

// Runs the sound calls of `calls` on a thread of their own; false when they are still waiting
// after 10 s (the library's own reply timeout is 30 s).
template <class F>
bool endsInTime(F calls) {
    // The future of std::async waits for its thread when destroyed, even after a false result, so
    // the calls may refer to the caller's locals.
    auto done = std::async(std::launch::async, std::move(calls));
    const bool ended = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // Passes on an exception thrown by the calls, which would otherwise vanish with the future.
    if (ended) done.get();
    return ended;
}

// A unix socket that accepts connections (in the kernel's backlog) and never answers.
class SilentServer {
  public:
    // The process id keeps test runs side by side apart; a leftover file of the same name is
    // removed, since bind fails on an existing path.
    SilentServer() : path_("/tmp/kx-silent-pulse-" + std::to_string(::getpid()) + ".sock") {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
        ::unlink(path_.c_str());
        // Nothing ever calls accept: the kernel completes the connections by itself and keeps them
        // in the backlog. A failure at any step shows only in listening(), which the test has to
        // check.
        listening_ = fd_ >= 0 &&
                     ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::listen(fd_, 16) == 0;
    }
    ~SilentServer() {
        if (fd_ >= 0) ::close(fd_);
        ::unlink(path_.c_str());
    }
    bool listening() const { return listening_; }
    std::string address() const { return "unix:" + path_; }

  private:
    std::string path_;
    int fd_ = -1;
    bool listening_ = false;
};

TEST(PulseDeadline, AServerThatNeverAnswersIsGivenUpAtTheDeadline) {
    SilentServer server;
    ASSERT_TRUE(server.listening());
    // The 10 s allowed lie below the library's 30 s reply timeout, so a call that ended only
    // through the latter would fail here.
    EXPECT_TRUE(endsInTime([&] {
        EXPECT_FALSE(PulseAudioClient(server.address(), 200).devices());
        PulseAudioOutputBackend output(server.address(), 200);
        EXPECT_EQ(output.driverStatus(), AudioDriverStatus::missing);
        EXPECT_FALSE(output.openPlayback("", [](float*, std::uint32_t, std::uint32_t) {}));
    }));
}

// The private server stopped (SIGSTOP) keeps its socket: connections are accepted, nothing is
// answered. The queries give up; once it runs again they answer.
TEST_F(PulseTest, AStoppedServerHoldsAQueryOnlyUntilTheDeadline) {
    const char* address = std::getenv("PULSE_SERVER");
    ASSERT_TRUE(address && std::string_view(address).starts_with("unix:"));
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un socketAddress{};
    socketAddress.sun_family = AF_UNIX;
    // Skips the five characters of "unix:", leaving the plain socket path.
    std::snprintf(socketAddress.sun_path, sizeof socketAddress.sun_path, "%s", address + 5);
    ASSERT_EQ(::connect(probe, reinterpret_cast<sockaddr*>(&socketAddress), sizeof socketAddress),
              0);
    ucred peer{};
    socklen_t size = sizeof peer;
    // The kernel names the process behind the listening socket, so the server's pid need not be
    // handed to the test.
    ASSERT_EQ(::getsockopt(probe, SOL_SOCKET, SO_PEERCRED, &peer, &size), 0);
    ::close(probe);
    // kill() with 0 would signal the test's own process group, so the pid is checked first.
    ASSERT_GT(peer.pid, 0);

    // Nothing between here and SIGCONT may return early, or the server would stay stopped for the
    // tests that follow; the outcome is therefore checked only afterwards.
    ASSERT_EQ(::kill(peer.pid, SIGSTOP), 0);
    const bool ended = endsInTime([&] {
        PulseAudioOutputBackend output("", 300);
        EXPECT_EQ(output.driverStatus(), AudioDriverStatus::missing);
    });
    ::kill(peer.pid, SIGCONT);
    EXPECT_TRUE(ended);
    EXPECT_EQ(PulseAudioOutputBackend().driverStatus(), AudioDriverStatus::installed);
}

TEST_F(PulseTest, AToneThroughTheBridgeIsReadBackFromTheVirtualMicrophone) {
    auto output = std::make_shared<PulseAudioOutputBackend>();
    EXPECT_EQ(VirtualMicOutputBridge::driverStatus(*output), AudioDriverStatus::installed);
    VirtualMicOutputBridge bridge(output);
    std::atomic<bool> toneOn{false};
    std::atomic<Clock::rep> toneWritten{0};
    std::uint64_t phase = 0;
    bridge.setPlayoutPullHandler([&](float* d, std::uint32_t n, std::uint32_t channels, float) {
        // Until the recording is open the handler supplies nothing, so the onset cannot pass
        // before someone listens.
        if (!toneOn) return false;
        // 0 stands for "not yet": only the first filled block is stamped.
        if (toneWritten.load() == 0) toneWritten = Clock::now().time_since_epoch().count();
        for (std::uint32_t i = 0; i < n; ++i, ++phase) {
            const float v =
                0.5f * std::sin(2 * 3.14159265f * 1000 * static_cast<float>(phase) / 48000);
            for (std::uint32_t c = 0; c < channels; ++c) d[i * channels + c] = v;
        }
        return true;
    });
    bridge.setActiveMic(true);
    ASSERT_TRUE(bridge.start());  // the server asks for sound while the stream is set up

    Waiter waiter;
    std::atomic<Clock::rep> toneRead{0};
    PulseAudioClient client;
    auto mic = client.openRecord(std::string(sound::remoteMicDeviceUID), 2,
                                 [&](const float* s, std::uint32_t frames) {
                                     for (std::uint32_t i = 0; i < 2 * frames; ++i) {
                                         // At an amplitude of 0.5 the third sample already reaches
                                         // 0.5 * sin(15°) = 0.13, so the threshold adds only about
                                         // 0.04 ms to the measured delay.
                                         if (std::abs(s[i]) > 0.1f && toneRead.load() == 0) {
                                             toneRead = Clock::now().time_since_epoch().count();
                                             waiter.notify();
                                         }
                                     }
                                 });
    ASSERT_TRUE(mic);
    toneOn = true;
    ASSERT_TRUE(waiter.until([&] { return toneRead.load() != 0; }));
    // Both stamps are ticks of the same steady clock in one process, so their difference is the
    // delay. It is printed for information and has no limit to meet.
    const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(
        Clock::duration(toneRead.load() - toneWritten.load()));
    std::printf("bridge tone onset at com.vantorix.audio.remote-mic: %lld ms\n",
                static_cast<long long>(delay.count()));
    mic.reset();
    bridge.stop();
}

TEST_F(PulseTest, TheViewerEnginePlaysAndHearsTheMicrophoneAt48kMono) {
    SerialExecutor queue("com.vantorix.viewer.audio");
    auto engine = ViewerAudioEngine::create(std::make_shared<PulseViewerAudioBackend>(), queue);
    Waiter waiter;
    std::atomic<std::int64_t> played{0};
    std::atomic<std::int64_t> heard{0};
    std::atomic<bool> monoOnly{true};
    std::atomic<float> peak{0};
    engine->setPlayoutPullHandlers(nullptr, [&](float*, std::uint32_t n, std::uint32_t, float) {
        played += n;
        waiter.notify();
        // No sound is supplied; the handler only counts the frames asked for, which shows that
        // playout is running.
        return false;
    });
    engine->setMicHandlers(
        [&](const float* s, std::int32_t n, std::int32_t channels) {
            if (channels != 1 || n != 960) monoOnly = false;  // 960-frame buffers
            for (std::int32_t i = 0; i < n; ++i) peak = std::max(peak.load(), std::abs(s[i]));
            heard += n;
            waiter.notify();
        },
        nullptr);
    engine->start(true);
    // 9600 frames are 200 ms at 48 kHz, or ten microphone buffers of 960.
    EXPECT_TRUE(waiter.until([&] { return played >= 9600 && heard >= 9600; }));
    EXPECT_TRUE(engine->hasInputTap());
    EXPECT_TRUE(monoOnly);
    EXPECT_GT(peak.load(), 0.05f);  // the sine microphone, not silence
    engine->setMicEnabled(false);   // rebuilt without the microphone
    // The condition is looked at again when the playout handler notifies, so the rebuilt engine's
    // own requests for sound drive this wait.
    EXPECT_TRUE(waiter.until([&] { return engine->isRunning() && !engine->hasInputTap(); }));

    // The server ends the playout stream: the engine counts as stopped and is built again.
    ASSERT_GE(killPlaybackStreams(), 1);
    const auto killedAt = played.load();
    bool rebuilt = false;
    // At most 250 rounds of 20 ms, about 5 s. The restart is asked for in each round because the
    // engine may not have noticed the loss in the first; another 200 ms of requested sound then
    // prove that playout is back.
    for (int i = 0; i < 250 && !rebuilt; ++i) {
        engine->restartIfStopped();
        rebuilt = played.load() > killedAt + 9600;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(rebuilt);
    engine->stop();
}

}  // namespace
}  // namespace kx
