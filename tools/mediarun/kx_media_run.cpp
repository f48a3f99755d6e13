// The two-process media run: a host process (the Xvfb screen painted by a client of its own,
// system sound from a tone, the real engine, a loopback bridge and a path manager's direct path
// on 127.0.0.1) and a viewer process it starts (engine, renderer proxy, viewer audio engine on a
// null sink of its own, the sine microphone). They exchange ports, offer and answer as lines
// over two pipes; the host then drives each measurement and prints one line per figure. Exits
// non-zero when a figure is missing. Run it through tools/media-run (private Xvfb and
// PulseAudio). KX_MEDIA_RUN_SHORT=1: short measuring windows.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KXMedia/AudioSampleConverter.hpp"
#include "KXMedia/HostScreenCapturer.hpp"
#include "KXMedia/Linux/PulseAudioBackends.hpp"
#include "KXMedia/Linux/X11ScreenCaptureBackend.hpp"
#include "KXMedia/RemoteVideoRendererProxy.hpp"
#include "KXMedia/ViewerAudioEngine.hpp"
#include "KXMedia/VirtualMicOutputBridge.hpp"
#include "KXMedia/WebRTC/NativeWebRTCEngine.hpp"
#include "net/BoundUDPSocket.hpp"
#include "net/LoopbackBridge.hpp"
#include "net/PathManager.hpp"
#include "protocol/Base64URL.hpp"
#include "runtime/SerialExecutor.hpp"
#include "runtime/TimerService.hpp"
#include "testsupport/BlockingWait.hpp"
#include "tools/scene/TestScene.hpp"

extern char** environ;

namespace kx {
namespace {

using Clock = std::chrono::steady_clock;

using scene::nowNs;
using scene::peakOf;
bool shortForm() {
    return std::getenv("KX_MEDIA_RUN_SHORT") != nullptr;
}

bool waitUntil(const std::function<bool()>& condition, int patienceMs = 10'000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(patienceMs);
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// One line-based pipe end.
class Pipe {
  public:
    Pipe(int in, int out) : in_(fdopen(in, "r")), out_(fdopen(out, "w")) {}
    void send(const std::string& line) {
        std::fprintf(out_, "%s\n", line.c_str());
        std::fflush(out_);
    }
    std::string read() {
        std::string line;
        int c = 0;
        while ((c = std::fgetc(in_)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
        if (c == EOF && line.empty()) throw std::runtime_error("the other process went away");
        return line;
    }
    // The next line, which must start with word; the rest of it.
    std::string expect(const std::string& word) {
        const auto line = read();
        if (line.rfind(word, 0) != 0)
            throw std::runtime_error("expected " + word + ", got " + line);
        return line.size() > word.size() ? line.substr(word.size() + 1) : std::string();
    }

  private:
    FILE* in_;
    FILE* out_;
};

SessionKeys runKeys() {
    SessionKeys keys;
    keys.kVH.assign(32, 0x11);
    keys.kHV.assign(32, 0x22);
    keys.kPath.assign(32, 0x33);
    keys.kSpare.assign(32, 0x44);
    keys.connTag = {1, 2, 3, 4, 5, 6, 7, 8};
    return keys;
}

// One side: engine, loopback bridge and path manager on 127.0.0.1.
struct Side {
    explicit Side(DeviceRole role)
        : role(role),
          socket(std::make_shared<BoundUDPSocket>(std::nullopt, false, std::string("127.0.0.1"), 0,
                                                  true, true)),
          paths(PathManager::create(role, runKeys(), systemSteadyClock())) {
        engine = NativeWebRTCEngine::make(WebRTCEngineConfiguration::forSession(role), timers);
        engine->callbacks().setOnDataChannelOpen([this](const std::string&) { ++opened; });
    }
    ~Side() {
        engine->close();
        engine.reset();
        bridge.stop();
        paths->stop();
    }
    void link(std::uint16_t peerPort) {
        paths->addPath("direct", PathKind::direct, IPFamily::ipv4, socket,
                       UDPPeerAddress("127.0.0.1", peerPort, false), true, true);
        paths->start([this](std::vector<std::uint8_t> payload) { bridge.sendToWebRTC(payload); },
                     [](const PathManagerEvent&) {});
        bridge.start([this](std::vector<std::uint8_t> packet) { paths->sendDataPayload(packet); });
    }
    template <class T>
    T await(Task<T> task) {
        return testing::blockingWait(*executor, std::move(task));
    }

    DeviceRole role;
    TimerService timers;
    std::shared_ptr<SerialExecutor> executor = std::make_shared<SerialExecutor>("kx-media-run");
    std::shared_ptr<BoundUDPSocket> socket;
    std::shared_ptr<PathManager> paths;
    LoopbackBridge bridge;
    std::shared_ptr<NativeWebRTCEngine> engine;
    std::atomic<int> opened{0};
};

// ---------------------------------------------------------------- viewer

class NumberReader final : public VideoFrameTarget {
  public:
    void setSize(VideoSize) override {}
    void renderFrame(const RemoteVideoFrame& frame) override {
        if (!frame.buffer || frame.width != 1920) return;
        const auto number = scene::readFrameNumber(*frame.buffer);
        if (!number) return;
        std::lock_guard lock(mutex);
        decoded.emplace(*number, nowNs());  // the first time each number is seen
    }
    std::mutex mutex;
    std::map<std::uint32_t, std::int64_t> decoded;
};

int runViewer() {
    Pipe pipe(STDIN_FILENO, STDOUT_FILENO);
    Side side(DeviceRole::viewer);
    pipe.send("port " + std::to_string(side.socket->localPort()));
    side.link(static_cast<std::uint16_t>(std::stoi(pipe.expect("port"))));

    SerialExecutor main("com.vantorix.main");
    auto proxy = RemoteVideoRendererProxy::create(main, systemSteadyClock());
    auto reader = std::make_shared<NumberReader>();
    proxy->setTarget(reader);
    side.engine->addRemoteVideoRenderer(proxy);

    // The viewer's sound: playout pulled from the engine into its own null sink, the sine
    // microphone into the engine (silence until the host asks for it).
    auto device = side.engine->customAudioDevice();
    SerialExecutor audioQueue("com.vantorix.viewer.audio");
    auto audio = ViewerAudioEngine::create(std::make_shared<PulseViewerAudioBackend>(), audioQueue);
    std::atomic<std::int64_t> heardAt{0};
    std::atomic<bool> listening{false};
    audio->setPlayoutPullHandlers(
        nullptr, [&](float* d, std::uint32_t n, std::uint32_t ch, float gain) {
            const bool filled = device->pullPlayoutInterleavedFloat32Samples(d, n, ch, gain);
            if (filled && listening && heardAt == 0 && peakOf(d, std::size_t{n} * ch) > 0.1f) {
                heardAt = nowNs();
            }
            return filled;
        });
    std::atomic<bool> micOn{false};
    audio->setMicHandlers(
        [&](const float* s, std::int32_t n, std::int32_t) {
            if (micOn) {
                device->enqueueRecordedFloat32Samples(s, n, 1);
            } else {
                std::vector<float> silence(static_cast<std::size_t>(n), 0.0f);
                device->enqueueRecordedFloat32Samples(silence.data(), n, 1);
            }
        },
        nullptr);

    const std::string offer = side.await(side.engine->createOffer());
    pipe.send("offer " + Base64URL::encode(offer));
    const auto answerBytes = Base64URL::decode(pipe.expect("answer"));
    side.await(side.engine->acceptAnswer(std::string(answerBytes.begin(), answerBytes.end()),
                                         side.bridge.port(), false));
    const bool open = waitUntil([&] { return side.opened >= 4; });
    // The sound starts with the connection: what the device queues before the engine records
    // would stay as delay for the whole session.
    audio->start(true);
    pipe.send(open ? "open" : "not-open");

    std::atomic<std::size_t> received{0};
    side.engine->callbacks().setOnDataChannelMessage(
        [&](const std::string& label, const std::vector<std::uint8_t>& bytes, bool) {
            if (label == "file-bench") received += bytes.size();
        });

    while (true) {
        const auto line = pipe.read();
        if (line == "report-video") {
            std::lock_guard lock(reader->mutex);
            for (const auto& [number, at] : reader->decoded) {
                pipe.send("f " + std::to_string(number) + " " + std::to_string(at));
            }
            pipe.send("end");
        } else if (line.rfind("goodput ", 0) == 0) {
            const auto total = std::stoull(line.substr(8));
            const bool all = waitUntil([&] { return received >= total; }, 60'000);
            pipe.send(all ? "got " + std::to_string(nowNs()) : "got 0");
        } else if (line == "listen") {
            heardAt = 0;
            listening = true;
            pipe.send("ok");
        } else if (line == "heard?") {
            waitUntil([&] { return heardAt != 0; }, 5000);
            listening = false;
            pipe.send("heard " + std::to_string(heardAt.load()));
        } else if (line == "mic-on") {
            micOn = true;
            pipe.send("mic-at " + std::to_string(nowNs()));
        } else if (line == "mic-off") {
            micOn = false;
            pipe.send("ok");
        } else if (line == "pause") {
            audio->stop();  // nobody pulls playout for 5 s
            std::this_thread::sleep_for(std::chrono::seconds(5));
            audio->start(true);
            waitUntil([&] { return audio->isRunning(); });
            pipe.send("resumed");
        } else if (line == "quit") {
            break;
        }
    }
    audio->stop();
    side.engine->removeRemoteVideoRenderer(proxy);
    return 0;
}

// ---------------------------------------------------------------- host

int figures = 0;
void figure(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    ++figures;
}

int runHost(const char* self) {
    // The viewer process, its stdin and stdout on two pipes, playing into a sink of its own.
    if (std::system("pactl load-module module-null-sink sink_name=kx-viewer-speakers rate=48000 "
                    ">/dev/null") != 0) {
        std::fprintf(stderr, "media-run: cannot add the viewer's sink\n");
        return 1;
    }
    int toViewer[2], fromViewer[2];
    if (::pipe(toViewer) != 0 || ::pipe(fromViewer) != 0) return 1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toViewer[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromViewer[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, toViewer[1]);
    posix_spawn_file_actions_addclose(&actions, fromViewer[0]);
    setenv("PULSE_SINK", "kx-viewer-speakers", 1);
    char* argv[] = {const_cast<char*>(self), const_cast<char*>("viewer"), nullptr};
    pid_t viewer = 0;
    if (posix_spawn(&viewer, self, &actions, nullptr, argv, environ) != 0) return 1;
    unsetenv("PULSE_SINK");
    close(toViewer[0]);
    close(fromViewer[1]);
    Pipe pipe(fromViewer[0], toViewer[1]);

    int status = 0;
    {
        Side side(DeviceRole::host);
        side.link(static_cast<std::uint16_t>(std::stoi(pipe.expect("port"))));
        pipe.send("port " + std::to_string(side.socket->localPort()));
        const auto offerBytes = Base64URL::decode(pipe.expect("offer"));
        const std::string answer = side.await(side.engine->acceptOfferAndCreateAnswer(
            std::string(offerBytes.begin(), offerBytes.end()), side.bridge.port(), false));
        pipe.send("answer " + Base64URL::encode(answer));
        if (pipe.read() != "open" || !waitUntil([&] { return side.opened >= 4; })) {
            std::fprintf(stderr, "media-run: the channels did not open\n");
            return 1;
        }

        // Capture: the screen into the engine, the system sound through the converter.
        auto device = side.engine->customAudioDevice();
        SerialExecutor video("com.vantorix.capture.video");
        TimerService captureTimers;
        auto capturer =
            HostScreenCapturer::create({std::make_shared<X11ScreenCaptureBackend>(),
                                        std::make_shared<PulseSystemSoundBackend>(), &video,
                                        &captureTimers, [] { return nowNs() / 1000; }});
        AudioSampleConverter converter;
        std::mutex converterMutex;
        capturer->start(
            CapturePreferences::make(std::nullopt, 60, std::nullopt, false, true),
            [&](const CapturedVideoFrame& f) {
                side.engine->pushHostVideoFrame(*f.pixelBuffer, f.presentationTimeUs * 1000,
                                                VideoRotation::rotation0);
            },
            [&](const CapturedAudioBuffer& b) {
                std::lock_guard lock(converterMutex);
                if (auto stereo = converter.interleavedStereoFloats(b)) {
                    device->enqueueRecordedFloat32Samples(
                        stereo->data(), static_cast<std::int32_t>(stereo->size() / 2), 2);
                }
            },
            nullptr);

        // The tone on the host's speaker, and the virtual microphone read back.
        PulseAudioClient client;
        std::atomic<bool> toneOn{false};
        std::atomic<std::int64_t> toneAt{0};
        std::uint64_t tonePhase = 0;
        auto tone = client.openPlayback("kx-test-speakers", 2,
                                        [&](float* d, std::uint32_t n, std::uint32_t ch) {
                                            if (!toneOn) return;
                                            if (toneAt == 0) toneAt = nowNs();
                                            scene::fillSine(d, n, ch, tonePhase);
                                        });
        auto output = std::make_shared<PulseAudioOutputBackend>();
        VirtualMicOutputBridge bridge(output);
        std::atomic<std::int64_t> pulledLoudAt{0};
        bridge.setPlayoutPullHandler([&](float* d, std::uint32_t n, std::uint32_t ch, float g) {
            const bool ok = device->pullPlayoutInterleavedFloat32Samples(d, n, ch, g);
            if (ok && pulledLoudAt == 0 && peakOf(d, std::size_t{n} * ch) > 0.1f) {
                pulledLoudAt = nowNs();  // out of the engine, before the sound server
            }
            return ok;
        });
        bridge.setActiveMic(true);
        std::atomic<std::int64_t> micHeardAt{0};
        std::atomic<bool> micListening{false};
        auto remoteMic = client.openRecord(
            std::string(sound::remoteMicDeviceUID), 2, [&](const float* s, std::uint32_t frames) {
                if (micListening && micHeardAt == 0 && peakOf(s, std::size_t{frames} * 2) > 0.1f) {
                    micHeardAt = nowNs();
                }
            });
        if (!tone || !remoteMic || !bridge.start()) {
            std::fprintf(stderr, "media-run: the sound devices are missing\n");
            return 1;
        }

        // 1. Video: capture-to-decoded latency and delivered frames at 1080p60.
        const int windowSeconds = shortForm() ? 3 : 10;
        scene::ScenePainter painter;
        if (!painter.start()) {
            std::fprintf(stderr, "media-run: cannot open the X display\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::seconds(2));  // the encoder settles
        const std::uint32_t first = painter.lastNumber() + 1;
        std::this_thread::sleep_for(std::chrono::seconds(windowSeconds));
        const std::uint32_t last = painter.lastNumber();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        painter.stop();
        pipe.send("report-video");
        std::map<std::uint32_t, std::int64_t> decoded;
        for (std::string line = pipe.read(); line != "end"; line = pipe.read()) {
            std::istringstream in(line.substr(2));
            std::uint32_t number = 0;
            std::int64_t at = 0;
            in >> number >> at;
            decoded.emplace(number, at);
        }
        if (const auto video = scene::videoFigures(painter.painted(), decoded, first, last)) {
            figure(scene::latencyLine(*video));
            figure(scene::deliveredLine(*video, windowSeconds));
        }

        // 2. Data-channel goodput host to viewer: 16 KiB frames, at most 1 MiB buffered.
        const std::size_t total = (shortForm() ? 8u : 64u) << 20;
        side.await(side.engine->openDataChannel("file-bench", true, std::nullopt, 5000));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pipe.send("goodput " + std::to_string(total));
        const std::vector<std::uint8_t> chunk(16 * 1024, 0x5a);
        const auto sendStart = nowNs();
        for (std::size_t sent = 0; sent < total; sent += chunk.size()) {
            side.await(side.engine->waitForBufferedAmount("file-bench", 1u << 20, 30000));
            side.engine->sendData(chunk, "file-bench", true);
        }
        if (const auto got = std::stoll(pipe.expect("got")); got > 0) {
            char text[120];
            std::snprintf(
                text, sizeof text, "data-channel goodput host to viewer: %.1f MB/s",
                static_cast<double>(total) / (static_cast<double>(got - sendStart) / 1e9) / 1e6);
            figure(text);
        }

        // 3. Sound onset both ways, then the delay in the second after a 5 s playout pause.
        const auto hostToViewer = [&]() -> double {
            toneOn = false;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            pipe.send("listen");
            pipe.expect("ok");
            toneAt = 0;
            toneOn = true;
            pipe.send("heard?");
            const auto heard = std::stoll(pipe.expect("heard"));
            const auto at = toneAt.load();
            toneOn = false;
            return heard > 0 && at > 0 ? static_cast<double>(heard - at) / 1e6 : -1;
        };
        char text[160];
        if (const double onset = hostToViewer(); onset >= 0) {
            std::snprintf(text, sizeof text, "audio onset host to viewer: %.1f ms", onset);
            figure(text);
        }
        micHeardAt = 0;
        micListening = true;
        pipe.send("mic-on");
        const auto micAt = std::stoll(pipe.expect("mic-at"));
        pulledLoudAt = 0;
        if (waitUntil([&] { return micHeardAt != 0; }, 5000)) {
            const auto pulled = pulledLoudAt.load();
            std::snprintf(text, sizeof text,
                          "audio onset viewer to host: %.1f ms (out of the host's engine after "
                          "%.1f ms)",
                          static_cast<double>(micHeardAt - micAt) / 1e6,
                          pulled ? static_cast<double>(pulled - micAt) / 1e6 : -1.0);
            figure(text);
        }
        pipe.send("mic-off");
        pipe.expect("ok");
        pipe.send("pause");
        pipe.expect("resumed");
        if (const double delay = hostToViewer(); delay >= 0) {
            std::snprintf(text, sizeof text,
                          "audio delay host to viewer in the second after a 5 s playout pause: "
                          "%.1f ms%s",
                          delay, delay < 100 ? "" : " (above 100 ms)");
            figure(text);
        }

        pipe.send("quit");
        capturer->stop();
        bridge.stop();
        remoteMic.reset();
        tone.reset();
    }
    waitpid(viewer, &status, 0);
    constexpr int expected = 6;
    if (figures < expected) {
        std::fprintf(stderr, "media-run: %d of %d figures missing\n", expected - figures, expected);
        return 1;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

}  // namespace
}  // namespace kx

int main(int argc, char** argv) {
    try {
        if (argc > 1 && std::string(argv[1]) == "viewer") return kx::runViewer();
        return kx::runHost(argv[0]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "media-run: %s\n", e.what());
        return 1;
    }
}
