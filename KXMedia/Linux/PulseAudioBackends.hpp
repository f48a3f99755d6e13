#pragma once
// The sound backends on a PulseAudio server (or PipeWire's pulse server), through libpulse's
// threaded main loop. Every stream has a connection and loop thread of its own; destroying a
// stream returns only after its last callback. A query or a stream start gives up at the
// client's deadline, so a server that accepts and never answers holds a caller only that long. The
// echo guard of SoundDevices decides which devices are recorded: never our own output's monitor,
// never our virtual microphone.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KXMedia/ScreenCaptureBackend.hpp"
#include "KXMedia/SoundDevices.hpp"
#include "KXMedia/ViewerAudioEngine.hpp"
#include "KXMedia/VirtualMicOutputBridge.hpp"

namespace kx {

// What the server has: its defaults and every sink and source.
struct PulseDevices {
    std::string defaultSink;
    std::string defaultSource;
    std::vector<sound::SinkEntry> sinks;
    std::vector<sound::SourceEntry> sources;
    std::vector<std::uint32_t> sinkIndices;    // beside sinks
    std::vector<std::uint32_t> sourceIndices;  // beside sources
};

// Records a source as interleaved float at 48000 Hz in buffers of exactly framesPerBuffer
// (10 ms unless asked otherwise).
using PulseRecordCallback = std::function<void(const float* samples, std::uint32_t frames)>;

class PulseAudioClient {
  public:
    static constexpr std::int64_t defaultDeadlineMs = 3000;

    // server: a server address ("" for the default: $PULSE_SERVER, else the user's server);
    // deadlineMs: the longest a query or a stream start waits for the server.
    explicit PulseAudioClient(std::string server = "", std::int64_t deadlineMs = defaultDeadlineMs);

    // None when no server answers in time.
    std::optional<PulseDevices> devices() const;
    // Null when the server or the source is not there. onFailed: once, on the stream's loop
    // thread, when the running stream fails (its device removed, the server gone).
    std::unique_ptr<SystemSoundStream> openRecord(const std::string& source, std::uint32_t channels,
                                                  PulseRecordCallback onBuffer,
                                                  std::uint32_t framesPerBuffer = 480,
                                                  std::function<void()> onFailed = {}) const;
    // Interleaved float at 48000 Hz into a sink ("" for the default); null when it cannot start.
    std::unique_ptr<AudioPlaybackStream> openPlayback(const std::string& sink,
                                                      std::uint32_t channels,
                                                      AudioRenderCallback render,
                                                      std::function<void()> onFailed = {}) const;

  private:
    std::string server_;
    std::int64_t deadlineMs_;
};

// The host's system sound: the default sink's monitor, 48 kHz stereo float in 10 ms buffers.
class PulseSystemSoundBackend final : public SystemSoundBackend {
  public:
    explicit PulseSystemSoundBackend(std::string server = "") : client_(std::move(server)) {}
    // The monitor that would be recorded now; none without a server or with only our devices.
    std::optional<std::string> systemSoundSource() const;
    std::unique_ptr<SystemSoundStream> openSystemSound(
        std::function<void(CapturedAudioBuffer)> onBuffer) override;

  private:
    PulseAudioClient client_;
};

// The virtual-microphone bridge's output and the device lookups of the driver status.
class PulseAudioOutputBackend final : public AudioOutputBackend {
  public:
    explicit PulseAudioOutputBackend(std::string server = "",
                                     std::int64_t deadlineMs = PulseAudioClient::defaultDeadlineMs)
        : client_(std::move(server), deadlineMs) {}
    // Whether the virtual-microphone driver's sink and source are both there, in one query;
    // missing without a server that answers in time.
    AudioDriverStatus driverStatus() override;
    std::optional<std::uint32_t> sinkIndex(const std::string& name) override;
    std::optional<std::uint32_t> sourceIndex(const std::string& name) override;
    std::unique_ptr<AudioPlaybackStream> openPlayback(const std::string& sinkName,
                                                      AudioRenderCallback render) override;

  private:
    PulseAudioClient client_;
};

// The viewer's graph: playout on the default sink, the microphone from the default source
// (48 kHz mono float in buffers of ViewerAudioEngine::microphoneTapFrames), neither of them one of
// our own devices. A running stream that fails is reported through the callbacks' streamFailed.
class PulseViewerAudioBackend final : public ViewerAudioBackend {
  public:
    explicit PulseViewerAudioBackend(std::string server = "") : client_(std::move(server)) {}
    std::optional<std::string> microphoneSource() const;
    std::unique_ptr<ViewerAudioGraph> build(bool withMicrophone,
                                            ViewerAudioCallbacks callbacks) override;

  private:
    PulseAudioClient client_;
};

}  // namespace kx
