#include "KXMedia/Linux/PulseAudioBackends.hpp"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>

namespace kx {

namespace {

constexpr std::uint32_t sampleRate = 48000;
constexpr std::uint32_t framesPer10ms = sampleRate / 100;

// A context on a threaded main loop of its own. Everything that touches the context or its
// streams holds the loop's lock; callbacks run on the loop thread with the lock held.
//
// Connecting and every wait after it end at one deadline, so a server that accepts and never
// answers holds the caller only that long; disarm() once nothing more is waited for.
class PulseConnection {
  public:
    static std::unique_ptr<PulseConnection> connect(const std::string& server,
                                                    std::int64_t deadlineMs) {
        auto connection = std::unique_ptr<PulseConnection>(new PulseConnection());
        if (!connection->open(server, deadlineMs)) return nullptr;
        return connection;
    }

    ~PulseConnection() {
        if (!loop_) return;
        pa_threaded_mainloop_lock(loop_);
        disarmLocked();
        if (context_) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        pa_threaded_mainloop_unlock(loop_);
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }

    pa_threaded_mainloop* loop() const { return loop_; }
    pa_context* context() const { return context_; }
    // The deadline passed (read with the lock held).
    bool expired() const { return expired_; }

    // Waits (the lock held) until the operation is done or the deadline passed; false when the
    // operation did not finish.
    bool finish(pa_operation* operation) {
        if (!operation) return false;
        while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING && !expired_) {
            pa_threaded_mainloop_wait(loop_);
        }
        const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
        if (!done) pa_operation_cancel(operation);
        pa_operation_unref(operation);
        return done;
    }

    // The lock held: no deadline from now on.
    void disarmLocked() {
        if (!deadline_) return;
        pa_threaded_mainloop_get_api(loop_)->time_free(deadline_);
        deadline_ = nullptr;
    }

    static void signal(pa_threaded_mainloop* loop) { pa_threaded_mainloop_signal(loop, 0); }

  private:
    PulseConnection() = default;

    bool open(const std::string& server, std::int64_t deadlineMs) {
        loop_ = pa_threaded_mainloop_new();
        if (!loop_) return false;
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Vantorix");
        if (!context_) return false;
        pa_context_set_state_callback(
            context_,
            [](pa_context*, void* loop) { signal(static_cast<pa_threaded_mainloop*>(loop)); },
            loop_);
        pa_threaded_mainloop_lock(loop_);
        deadline_ = pa_context_rttime_new(
            context_, pa_rtclock_now() + static_cast<pa_usec_t>(deadlineMs) * PA_USEC_PER_MSEC,
            [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
                auto* connection = static_cast<PulseConnection*>(self);
                connection->expired_ = true;
                signal(connection->loop_);
            },
            this);
        bool ready = false;
        if (deadline_ &&
            pa_context_connect(context_, server.empty() ? nullptr : server.c_str(),
                               PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
            pa_threaded_mainloop_start(loop_) >= 0) {
            while (!expired_) {
                const auto state = pa_context_get_state(context_);
                if (state == PA_CONTEXT_READY) {
                    ready = true;
                    break;
                }
                if (!PA_CONTEXT_IS_GOOD(state)) break;
                pa_threaded_mainloop_wait(loop_);
            }
        }
        pa_threaded_mainloop_unlock(loop_);
        return ready;
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_time_event* deadline_ = nullptr;
    bool expired_ = false;  // loop's lock
};

struct DeviceQuery {
    pa_threaded_mainloop* loop;
    PulseDevices devices;
};

// One stream on a connection of its own: record (a source into onRead) or playback (render
// into a sink). The destructor clears the callbacks under the loop's lock, so no callback
// runs after it returns.
class PulseStream final : public SystemSoundStream, public AudioPlaybackStream {
  public:
    using ReadHandler = std::function<void(const float*, std::uint32_t frames)>;
    using FailureHandler = std::function<void()>;

    static std::unique_ptr<PulseStream> record(const std::string& server, std::int64_t deadlineMs,
                                               const std::string& source, std::uint32_t channels,
                                               std::uint32_t framesPerBuffer, ReadHandler onRead,
                                               FailureHandler onFailed) {
        auto stream = std::unique_ptr<PulseStream>(new PulseStream(channels, framesPerBuffer));
        stream->onRead_ = std::move(onRead);
        stream->onFailed_ = std::move(onFailed);
        if (!stream->open(server, deadlineMs, source, false)) return nullptr;
        return stream;
    }
    static std::unique_ptr<PulseStream> playback(const std::string& server, std::int64_t deadlineMs,
                                                 const std::string& sink, std::uint32_t channels,
                                                 AudioRenderCallback render,
                                                 FailureHandler onFailed) {
        auto stream = std::unique_ptr<PulseStream>(new PulseStream(channels, framesPer10ms));
        stream->render_ = std::move(render);
        stream->onFailed_ = std::move(onFailed);
        if (!stream->open(server, deadlineMs, sink, true)) return nullptr;
        return stream;
    }

    ~PulseStream() override { close(); }

    bool isRunning() const override { return !ended_; }

  private:
    PulseStream(std::uint32_t channels, std::uint32_t framesPerBuffer)
        : channels_(channels), framesPerBuffer_(std::max<std::uint32_t>(framesPerBuffer, 1)) {}

    bool open(const std::string& server, std::int64_t deadlineMs, const std::string& device,
              bool playback) {
        connection_ = PulseConnection::connect(server, deadlineMs);
        if (!connection_) return false;
        pa_threaded_mainloop* loop = connection_->loop();
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, sampleRate,
                                  static_cast<std::uint8_t>(channels_)};
        const std::uint32_t bytes10ms = framesPer10ms * channels_ * sizeof(float);
        pa_threaded_mainloop_lock(loop);
        stream_ = pa_stream_new(connection_->context(),
                                playback ? "Vantorix playback" : "Vantorix record", &spec, nullptr);
        bool ready = false;
        if (stream_) {
            pa_stream_set_state_callback(stream_, &PulseStream::onState, this);
            const char* name = device.empty() ? nullptr : device.c_str();
            int connected = -1;
            if (playback) {
                pa_stream_set_write_callback(stream_, &PulseStream::onWrite, this);
                const pa_buffer_attr attr{static_cast<std::uint32_t>(-1), 2 * bytes10ms,
                                          static_cast<std::uint32_t>(-1), bytes10ms,
                                          static_cast<std::uint32_t>(-1)};
                connected = pa_stream_connect_playback(stream_, name, &attr,
                                                       PA_STREAM_ADJUST_LATENCY, nullptr, nullptr);
            } else {
                pa_stream_set_read_callback(stream_, &PulseStream::onReadable, this);
                const pa_buffer_attr attr{
                    static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1),
                    static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1),
                    framesPerBuffer_ * channels_ * static_cast<std::uint32_t>(sizeof(float))};
                connected =
                    pa_stream_connect_record(stream_, name, &attr, PA_STREAM_ADJUST_LATENCY);
            }
            while (connected >= 0 && !connection_->expired()) {
                const auto state = pa_stream_get_state(stream_);
                if (state == PA_STREAM_READY) {
                    ready = true;
                    running_ = true;
                    break;
                }
                if (!PA_STREAM_IS_GOOD(state)) break;
                pa_threaded_mainloop_wait(loop);
            }
        }
        connection_->disarmLocked();
        pa_threaded_mainloop_unlock(loop);
        if (!ready) close();
        return ready;
    }

    void close() {
        if (!connection_) return;
        pa_threaded_mainloop* loop = connection_->loop();
        pa_threaded_mainloop_lock(loop);
        if (stream_) {
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_set_read_callback(stream_, nullptr, nullptr);
            pa_stream_set_write_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
        pa_threaded_mainloop_unlock(loop);
        connection_.reset();
    }

    static void onState(pa_stream* s, void* self) {
        auto* stream = static_cast<PulseStream*>(self);
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s))) {
            // A failure of the running stream is reported once; one while opening is the
            // opener's answer.
            if (!stream->ended_.exchange(true) && stream->running_ && stream->onFailed_)
                stream->onFailed_();
        }
        PulseConnection::signal(stream->connection_->loop());
    }

    static void onWrite(pa_stream* s, std::size_t bytes, void* self) {
        auto* stream = static_cast<PulseStream*>(self);
        void* data = nullptr;
        std::size_t size = bytes;
        if (pa_stream_begin_write(s, &data, &size) < 0 || !data) return;
        const std::size_t frameBytes = stream->channels_ * sizeof(float);
        const auto frames = static_cast<std::uint32_t>(size / frameBytes);
        std::memset(data, 0, size);
        if (stream->render_ && frames > 0) {
            stream->render_(static_cast<float*>(data), frames, stream->channels_);
        }
        pa_stream_write(s, data, frames * frameBytes, nullptr, 0, PA_SEEK_RELATIVE);
    }

    static void onReadable(pa_stream* s, std::size_t, void* self) {
        auto* stream = static_cast<PulseStream*>(self);
        const void* data = nullptr;
        std::size_t size = 0;
        while (pa_stream_peek(s, &data, &size) == 0 && size > 0) {
            if (data) stream->collect(static_cast<const float*>(data), size / sizeof(float));
            pa_stream_drop(s);  // a hole (no data) is skipped
        }
    }

    // Hands on buffers of exactly framesPerBuffer_, whatever fragments the server delivers.
    void collect(const float* samples, std::size_t count) {
        const std::size_t chunk = std::size_t{framesPerBuffer_} * channels_;
        pending_.insert(pending_.end(), samples, samples + count);
        std::size_t used = 0;
        while (pending_.size() - used >= chunk) {
            if (onRead_) onRead_(pending_.data() + used, framesPerBuffer_);
            used += chunk;
        }
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
    }

    std::uint32_t channels_;
    std::uint32_t framesPerBuffer_;
    std::unique_ptr<PulseConnection> connection_;
    pa_stream* stream_ = nullptr;
    ReadHandler onRead_;
    AudioRenderCallback render_;
    FailureHandler onFailed_;
    bool running_ = false;        // loop's lock: the open succeeded
    std::vector<float> pending_;  // loop thread only
    std::atomic<bool> ended_{false};
};

class PulseViewerGraph final : public ViewerAudioGraph {
  public:
    PulseViewerGraph(std::unique_ptr<AudioPlaybackStream> playout,
                     std::unique_ptr<SystemSoundStream> mic)
        : playout_(std::move(playout)), mic_(std::move(mic)) {}
    ~PulseViewerGraph() override {
        mic_.reset();
        playout_.reset();
    }
    bool isRunning() const override { return playout_ && playout_->isRunning(); }
    bool hasMicrophone() const override { return mic_ != nullptr; }

  private:
    std::unique_ptr<AudioPlaybackStream> playout_;
    std::unique_ptr<SystemSoundStream> mic_;
};

}  // namespace

PulseAudioClient::PulseAudioClient(std::string server, std::int64_t deadlineMs)
    : server_(std::move(server)), deadlineMs_(deadlineMs) {}

std::optional<PulseDevices> PulseAudioClient::devices() const {
    auto connection = PulseConnection::connect(server_, deadlineMs_);
    if (!connection) return std::nullopt;
    DeviceQuery query{connection->loop(), {}};
    pa_threaded_mainloop_lock(connection->loop());
    bool complete = connection->finish(pa_context_get_server_info(
        connection->context(),
        [](pa_context*, const pa_server_info* info, void* q) {
            auto* query = static_cast<DeviceQuery*>(q);
            if (info) {
                query->devices.defaultSink = info->default_sink_name ? info->default_sink_name : "";
                query->devices.defaultSource =
                    info->default_source_name ? info->default_source_name : "";
            }
            PulseConnection::signal(query->loop);
        },
        &query));
    complete =
        complete &&
        connection->finish(pa_context_get_sink_info_list(
            connection->context(),
            [](pa_context*, const pa_sink_info* info, int eol, void* q) {
                auto* query = static_cast<DeviceQuery*>(q);
                if (eol == 0 && info) {
                    query->devices.sinks.push_back(
                        {info->name, info->monitor_source_name ? info->monitor_source_name : ""});
                    query->devices.sinkIndices.push_back(info->index);
                }
                PulseConnection::signal(query->loop);
            },
            &query));
    complete = complete && connection->finish(pa_context_get_source_info_list(
                               connection->context(),
                               [](pa_context*, const pa_source_info* info, int eol, void* q) {
                                   auto* query = static_cast<DeviceQuery*>(q);
                                   if (eol == 0 && info) {
                                       query->devices.sources.push_back(
                                           {info->name, info->monitor_of_sink != PA_INVALID_INDEX});
                                       query->devices.sourceIndices.push_back(info->index);
                                   }
                                   PulseConnection::signal(query->loop);
                               },
                               &query));
    pa_threaded_mainloop_unlock(connection->loop());
    if (!complete) return std::nullopt;
    return std::move(query.devices);
}

std::unique_ptr<SystemSoundStream> PulseAudioClient::openRecord(
    const std::string& source, std::uint32_t channels, PulseRecordCallback onBuffer,
    std::uint32_t framesPerBuffer, std::function<void()> onFailed) const {
    return PulseStream::record(server_, deadlineMs_, source, channels, framesPerBuffer,
                               std::move(onBuffer), std::move(onFailed));
}

std::unique_ptr<AudioPlaybackStream> PulseAudioClient::openPlayback(
    const std::string& sink, std::uint32_t channels, AudioRenderCallback render,
    std::function<void()> onFailed) const {
    return PulseStream::playback(server_, deadlineMs_, sink, channels, std::move(render),
                                 std::move(onFailed));
}

std::optional<std::string> PulseSystemSoundBackend::systemSoundSource() const {
    const auto devices = client_.devices();
    if (!devices) return std::nullopt;
    return sound::systemSoundSource(devices->defaultSink, devices->sinks);
}

std::unique_ptr<SystemSoundStream> PulseSystemSoundBackend::openSystemSound(
    std::function<void(CapturedAudioBuffer)> onBuffer) {
    const auto devices = client_.devices();
    if (!devices) throw std::runtime_error("no sound server");
    const auto source = sound::systemSoundSource(devices->defaultSink, devices->sinks);
    if (!source) throw std::runtime_error("no sound output to record but our own");
    auto stream = client_.openRecord(
        *source, 2, [onBuffer = std::move(onBuffer)](const float* samples, std::uint32_t frames) {
            if (!onBuffer) return;
            CapturedAudioBuffer buffer;
            buffer.frameCount = frames;
            buffer.buffers.emplace_back(
                reinterpret_cast<const std::uint8_t*>(samples),
                reinterpret_cast<const std::uint8_t*>(samples + 2 * frames));
            onBuffer(std::move(buffer));
        });
    if (!stream) throw std::runtime_error("cannot record " + *source);
    return stream;
}

AudioDriverStatus PulseAudioOutputBackend::driverStatus() {
    const auto devices = client_.devices();
    if (!devices) return AudioDriverStatus::missing;
    const bool sink = std::any_of(devices->sinks.begin(), devices->sinks.end(), [](const auto& s) {
        return s.name == sound::internalOutputDeviceUID;
    });
    const bool source =
        std::any_of(devices->sources.begin(), devices->sources.end(),
                    [](const auto& s) { return s.name == sound::remoteMicDeviceUID; });
    return sink && source ? AudioDriverStatus::installed : AudioDriverStatus::missing;
}

std::optional<std::uint32_t> PulseAudioOutputBackend::sinkIndex(const std::string& name) {
    const auto devices = client_.devices();
    if (!devices) return std::nullopt;
    for (std::size_t i = 0; i < devices->sinks.size(); ++i) {
        if (devices->sinks[i].name == name) return devices->sinkIndices[i];
    }
    return std::nullopt;
}

std::optional<std::uint32_t> PulseAudioOutputBackend::sourceIndex(const std::string& name) {
    const auto devices = client_.devices();
    if (!devices) return std::nullopt;
    for (std::size_t i = 0; i < devices->sources.size(); ++i) {
        if (devices->sources[i].name == name) return devices->sourceIndices[i];
    }
    return std::nullopt;
}

std::unique_ptr<AudioPlaybackStream> PulseAudioOutputBackend::openPlayback(
    const std::string& sinkName, AudioRenderCallback render) {
    return client_.openPlayback(sinkName, 2, std::move(render));
}

std::optional<std::string> PulseViewerAudioBackend::microphoneSource() const {
    const auto devices = client_.devices();
    if (!devices) return std::nullopt;
    return sound::microphoneSource(devices->defaultSource, devices->sources);
}

std::unique_ptr<ViewerAudioGraph> PulseViewerAudioBackend::build(bool withMicrophone,
                                                                 ViewerAudioCallbacks callbacks) {
    const auto devices = client_.devices();
    if (!devices) return nullptr;
    // Playout on the default sink, or on another when the default is our own output.
    std::string sink;
    if (sound::isOwnDevice(devices->defaultSink)) {
        for (const auto& s : devices->sinks) {
            if (!sound::isOwnDevice(s.name)) {
                sink = s.name;
                break;
            }
        }
    }
    auto playout = client_.openPlayback(sink, 2, std::move(callbacks.renderInterleaved),
                                        callbacks.streamFailed);
    if (!playout) return nullptr;
    std::unique_ptr<SystemSoundStream> micStream;
    if (withMicrophone) {
        if (const auto source = sound::microphoneSource(devices->defaultSource, devices->sources)) {
            micStream = client_.openRecord(
                *source, 1,
                [microphone = std::move(callbacks.microphone)](const float* samples,
                                                               std::uint32_t frames) {
                    if (microphone) {
                        microphone(samples, static_cast<std::int32_t>(frames), 1, sampleRate);
                    }
                },
                ViewerAudioEngine::microphoneTapFrames, callbacks.streamFailed);
        }
    }
    return std::make_unique<PulseViewerGraph>(std::move(playout), std::move(micStream));
}

}  // namespace kx
