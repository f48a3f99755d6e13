// The two-process media run: a host process (the Xvfb screen painted by a client of its own,
// system sound from a tone, the real engine, a loopback bridge and a path manager's direct path
// on 127.0.0.1) and a viewer process it starts (engine, renderer proxy, viewer audio engine on a
// null sink of its own, its microphone on the monitor of a second one that it speaks a tone
// into). They exchange ports, offer and answer as lines over two pipes; the host then drives
// each measurement and prints one line per figure. Exits non-zero when a figure is missing. Run
// it through tools/media-run (private Xvfb and PulseAudio). KX_MEDIA_RUN_SHORT=1: short
// measuring windows.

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
#include <optional>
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
#include "runtime/SerialExecutor.hpp"
#include "runtime/TimerService.hpp"
#include "testsupport/BlockingWait.hpp"
#include "tools/loopback/LoopbackPeer.hpp"
#include "tools/scene/TestScene.hpp"

extern char** environ;

namespace kx {
namespace {

using Clock = std::chrono::steady_clock;

using scene::peakOf;
bool shortForm() {
    return std::getenv("KX_MEDIA_RUN_SHORT") != nullptr;
}

// The viewer's speaker and, on the monitor of the second, its microphone: null sinks of the
// run's own.
constexpr const char kViewerSink[] = "kx-viewer-speakers";
constexpr const char kViewerVoice[] = "kx-viewer-voice";

// The mean time the samples the engine's jitter buffer emitted (played or discarded) between
// two statistics had spent in it; -1 when it emitted none.
double jitterBufferDelayMs(const WebRTCEngineStats& before, const WebRTCEngineStats& after) {
    if (after.audioJitterBufferEmittedCount <= before.audioJitterBufferEmittedCount) return -1;
    const auto emitted = after.audioJitterBufferEmittedCount - before.audioJitterBufferEmittedCount;
    return (after.audioJitterBufferDelaySec - before.audioJitterBufferDelaySec) /
           static_cast<double>(emitted) * 1e3;
}

// ---------------------------------------------------------------- viewer

class NumberReader final : public VideoFrameTarget {
  public:
    void setSize(VideoSize) override {}
    void renderFrame(const RemoteVideoFrame& frame) override {
        if (!frame.buffer || frame.width != 1920) return;
        const auto number = scene::readFrameNumber(*frame.buffer);
        if (!number) return;
        std::lock_guard lock(mutex);
        decoded.emplace(*number, monotonicNowNs());  // the first time each number is seen
    }
    std::mutex mutex;
    std::map<std::uint32_t, std::int64_t> decoded;
};

int runViewer() {
    LinePipe pipe(STDIN_FILENO, STDOUT_FILENO);
    LoopbackPeer side(DeviceRole::viewer);

    SerialExecutor main("com.vantorix.main");
    auto proxy = RemoteVideoRendererProxy::create(main, systemSteadyClock());
    auto reader = std::make_shared<NumberReader>();
    proxy->setTarget(reader);
    side.engine().addRemoteVideoRenderer(proxy);

    // The viewer's sound: playout pulled from the engine into its own null sink; the
    // microphone (the monitor of a null sink the viewer speaks into) into the engine.
    auto device = side.engine().customAudioDevice();
    SerialExecutor audioQueue("com.vantorix.viewer.audio");
    auto audio = ViewerAudioEngine::create(std::make_shared<PulseViewerAudioBackend>(), audioQueue);
    audio->setPlayoutPullHandlers(
        nullptr, [&](float* d, std::uint32_t n, std::uint32_t ch, float gain) {
            return device->pullPlayoutInterleavedFloat32Samples(d, n, ch, gain);
        });
    audio->setMicHandlers([&](const float* s, std::int32_t n,
                              std::int32_t) { device->enqueueRecordedFloat32Samples(s, n, 1); },
                          nullptr);

    // What the user hears: the speaker's output, read back from its monitor in 10 ms buffers
    // (so the playout stream's own buffer counts, and a reading is late by at most one buffer).
    // Null sinks stand in for a sound card only while a low-latency reader holds them at a short
    // period: without one, a null sink takes up the latency of a newly connected stream only
    // when its current block of up to 2 s ends, and a stream rebuilt after a pause, or a
    // microphone on its monitor, would wait for that. The speaker's reader is the listener, the
    // voice's a keeper.
    std::atomic<std::int64_t> heardAt{0};
    std::atomic<bool> listening{false};
    PulseAudioClient sound;
    auto listener = sound.openRecord(
        std::string(kViewerSink) + ".monitor", 2, [&](const float* s, std::uint32_t frames) {
            if (listening && heardAt == 0 && peakOf(s, std::size_t{frames} * 2) > 0.1f) {
                heardAt = monotonicNowNs();
            }
        });
    auto voiceKeeper = sound.openRecord(std::string(kViewerVoice) + ".monitor", 1,
                                        [](const float*, std::uint32_t) {});
    // The viewer's voice: a tone spoken into the microphone when the host asks for it.
    std::atomic<bool> speaking{false};
    std::atomic<std::int64_t> spokenAt{0};
    std::uint64_t voicePhase = 0;
    auto voice =
        sound.openPlayback(kViewerVoice, 1, [&](float* d, std::uint32_t n, std::uint32_t ch) {
            if (!speaking) return;
            if (spokenAt == 0) spokenAt = monotonicNowNs();
            scene::fillSine(d, n, ch, voicePhase);
        });
    if (!listener || !voiceKeeper || !voice) {
        throw std::runtime_error("cannot open the viewer's test sound streams");
    }

    const bool open = side.connect(pipe);
    // The sound starts with the connection: what the device queues before the engine records
    // would stay as delay for the whole session.
    audio->start(true);
    if (!open) return 1;

    std::atomic<std::size_t> received{0};
    Clock::time_point resumedAt;
    WebRTCEngineStats resumeStats;
    side.engine().callbacks().setOnDataChannelMessage(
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
            pipe.send(all ? "got " + std::to_string(monotonicNowNs()) : "got 0");
        } else if (line == "listen") {
            heardAt = 0;
            listening = true;
            pipe.send("ok");
        } else if (line == "heard?") {
            waitUntil([&] { return heardAt != 0; }, 5000);
            listening = false;
            pipe.send("heard " + std::to_string(heardAt.load()));
        } else if (line == "speak") {
            spokenAt = 0;
            speaking = true;
            waitUntil([&] { return spokenAt != 0; }, 5000);
            pipe.send("spoken-at " + std::to_string(spokenAt.load()));
        } else if (line == "quiet") {
            speaking = false;
            pipe.send("ok");
        } else if (line == "pause") {
            audio->stop();  // nobody pulls playout for 5 s
            std::this_thread::sleep_for(std::chrono::seconds(5));
            audio->start(true);
            waitUntil([&] { return audio->isRunning(); });
            resumedAt = Clock::now();
            resumeStats = side.await(side.engine().collectStats());
            pipe.send("resumed");
        } else if (line == "jitter-buffer?") {
            // The library's own account of the second after the resume.
            std::this_thread::sleep_until(resumedAt + std::chrono::seconds(1));
            pipe.send("jitter-buffer " +
                      std::to_string(jitterBufferDelayMs(
                          resumeStats, side.await(side.engine().collectStats()))));
        } else if (line == "quit") {
            break;
        }
    }
    audio->stop();
    voice.reset();
    voiceKeeper.reset();
    listener.reset();
    side.engine().removeRemoteVideoRenderer(proxy);
    return 0;
}

// ---------------------------------------------------------------- host

int figures = 0;
void figure(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    ++figures;
}

// The frame number in the top-left blocks of a captured BGRA screen; none when too small.
std::optional<std::uint32_t> readFrameNumber(const PixelBuffer& frame) {
    const int block = scene::frameNumberBlock;
    if (frame.width() < scene::frameNumberBits * block || frame.height() < block) return {};
    std::uint32_t number = 0;
    for (int bit = 0; bit < scene::frameNumberBits; ++bit) {
        const std::uint8_t* p = frame.baseAddress() +
                                static_cast<std::size_t>(block / 2) * frame.bytesPerRow() +
                                static_cast<std::size_t>(bit * block + block / 2) * 4;
        if (p[1] > 128) number |= 1u << bit;
    }
    return number;
}

int runHost(const char* self) {
    // The viewer process, its stdin and stdout on two pipes, playing into a sink of its own.
    const auto pactl = [](const std::string& command) {
        return std::system(("pactl " + command + " >/dev/null").c_str()) == 0;
    };
    const std::string nullSink = "load-module module-null-sink rate=48000 sink_name=";
    if (!pactl(nullSink + kViewerSink) || !pactl(nullSink + kViewerVoice + " channels=1") ||
        !pactl(std::string("set-default-source ") + kViewerVoice + ".monitor")) {
        std::fprintf(stderr, "media-run: cannot add the viewer's sound devices\n");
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
    setenv("PULSE_SINK", kViewerSink, 1);
    char* argv[] = {const_cast<char*>(self), const_cast<char*>("viewer"), nullptr};
    pid_t viewer = 0;
    if (posix_spawn(&viewer, self, &actions, nullptr, argv, environ) != 0) return 1;
    unsetenv("PULSE_SINK");
    close(toViewer[0]);
    close(fromViewer[1]);
    LinePipe pipe(fromViewer[0], toViewer[1]);

    int status = 0;
    {
        LoopbackPeer side(DeviceRole::host);
        if (!side.connect(pipe)) {
            std::fprintf(stderr, "media-run: the channels did not open\n");
            return 1;
        }

        // Capture: the screen into the engine, the system sound through the converter.
        auto device = side.engine().customAudioDevice();
        SerialExecutor video("com.vantorix.capture.video");
        TimerService captureTimers;
        auto capturer = HostScreenCapturer::create(
            {std::make_shared<X11ScreenCaptureBackend>(),
             std::make_shared<PulseSystemSoundBackend>(), &video, &captureTimers,
             HostScreenCapturer::steadyNowUs, HostScreenCapturer::sleepUntilSteadyUs});
        AudioSampleConverter converter;
        std::mutex converterMutex;
        std::mutex capturedMutex;
        std::map<std::uint32_t, scene::CaptureStages> captured;
        capturer->start(
            CapturePreferences::make(std::nullopt, 60, std::nullopt, false, true),
            [&](const CapturedVideoFrame& f) {
                const std::int64_t handed = monotonicNowNs();
                side.engine().pushHostVideoFrame(*f.pixelBuffer, f.width, f.height,
                                                 f.presentationTimeUs * 1000,
                                                 VideoRotation::rotation0);
                const std::int64_t pushed = monotonicNowNs();
                if (const auto number = readFrameNumber(*f.pixelBuffer)) {
                    std::lock_guard lock(capturedMutex);
                    captured.emplace(*number,
                                     scene::CaptureStages{f.grabStartedUs * 1000, handed, pushed});
                }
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
                                            if (toneAt == 0) toneAt = monotonicNowNs();
                                            scene::fillSine(d, n, ch, tonePhase);
                                        });
        auto output = std::make_shared<PulseAudioOutputBackend>();
        VirtualMicOutputBridge bridge(output);
        std::atomic<std::int64_t> pulledLoudAt{0};
        bridge.setPlayoutPullHandler([&](float* d, std::uint32_t n, std::uint32_t ch, float g) {
            const bool ok = device->pullPlayoutInterleavedFloat32Samples(d, n, ch, g);
            if (ok && pulledLoudAt == 0 && peakOf(d, std::size_t{n} * ch) > 0.1f) {
                pulledLoudAt = monotonicNowNs();  // out of the engine, before the sound server
            }
            return ok;
        });
        bridge.setActiveMic(true);
        std::atomic<std::int64_t> micHeardAt{0};
        std::atomic<bool> micListening{false};
        auto remoteMic = client.openRecord(
            std::string(sound::remoteMicDeviceUID), 2, [&](const float* s, std::uint32_t frames) {
                if (micListening && micHeardAt == 0 && peakOf(s, std::size_t{frames} * 2) > 0.1f) {
                    micHeardAt = monotonicNowNs();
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
            std::lock_guard lock(capturedMutex);
            for (const auto& line :
                 scene::stageLines(painter.painted(), captured, decoded, first, last))
                std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        }

        // 2. Data-channel goodput host to viewer: 16 KiB frames, at most 1 MiB buffered.
        const std::size_t total = (shortForm() ? 8u : 64u) << 20;
        side.await(side.engine().openDataChannel("file-bench", true, std::nullopt, 5000));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pipe.send("goodput " + std::to_string(total));
        const std::vector<std::uint8_t> chunk(16 * 1024, 0x5a);
        const auto sendStart = monotonicNowNs();
        for (std::size_t sent = 0; sent < total; sent += chunk.size()) {
            side.await(side.engine().waitForBufferedAmount("file-bench", 1u << 20, 30000));
            side.engine().sendData(chunk, "file-bench", true);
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
        const double onset = hostToViewer();
        if (onset >= 0) {
            std::snprintf(text, sizeof text, "audio onset host to viewer: %.1f ms", onset);
            figure(text);
        }
        // As the tone, the voice starts after 500 ms of silence both ways: the viewer's echo
        // canceller holds back a voice that sets in while the tone still plays.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        micHeardAt = 0;
        pulledLoudAt = 0;
        micListening = true;
        const auto beforeVoice = side.await(side.engine().collectStats());
        pipe.send("speak");
        const auto spokenAt = std::stoll(pipe.expect("spoken-at"));
        if (spokenAt > 0 && waitUntil([&] { return micHeardAt != 0; }, 5000)) {
            const auto pulled = pulledLoudAt.load();
            std::snprintf(
                text, sizeof text,
                "audio onset viewer to host: %.1f ms (out of the host's engine after "
                "%.1f ms; its jitter buffer held %.1f ms)",
                static_cast<double>(micHeardAt - spokenAt) / 1e6,
                pulled ? static_cast<double>(pulled - spokenAt) / 1e6 : -1.0,
                jitterBufferDelayMs(beforeVoice, side.await(side.engine().collectStats())));
            figure(text);
        }
        micListening = false;
        pipe.send("quiet");
        pipe.expect("ok");

        // The pause: the viewer's sound stops for 5 s (nobody pulls its playout) and starts
        // again. In the second after, the jitter buffer's delay must be back below 100 ms, and
        // the host's sound is heard as soon as before the pause.
        pipe.send("pause");
        pipe.expect("resumed");
        const double heard = hostToViewer();
        pipe.send("jitter-buffer?");
        const double jitterBuffer = std::stod(pipe.expect("jitter-buffer"));
        if (heard >= 0 && jitterBuffer >= 0) {
            std::snprintf(text, sizeof text,
                          "audio in the second after a 5 s playout pause: jitter-buffer delay "
                          "%.1f ms%s; host to viewer heard after %.1f ms (%.1f ms before it)",
                          jitterBuffer, jitterBuffer < 100 ? "" : " (above 100 ms)", heard, onset);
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
