#include "KXMedia/WebRTC/NativeWebRTCEngine.hpp"
#include "KXMedia/WebRTC/WebRTCLog.hpp"

#include <api/audio_codecs/audio_decoder_factory_template.h>
#include <api/audio_codecs/audio_encoder_factory_template.h>
#include <api/audio_codecs/opus/audio_decoder_opus.h>
#include <api/audio_codecs/opus/audio_encoder_opus.h>
#include <api/call/call_factory_interface.h>
#include <api/create_peerconnection_factory.h>
#include <api/jsep.h>
#include <api/peer_connection_interface.h>
#include <api/rtc_event_log/rtc_event_log_factory.h>
#include <api/stats/rtc_stats_report.h>
#include <api/task_queue/default_task_queue_factory.h>
#include <api/video/i420_buffer.h>
#include <api/video_codecs/builtin_video_decoder_factory.h>
#include <api/video_codecs/builtin_video_encoder_factory.h>
#include <libyuv/convert.h>
#include <media/base/adapted_video_track_source.h>
#include <media/engine/webrtc_media_engine.h>
#include <media/sctp/dcsctp_transport.h>
#include <net/dcsctp/public/dcsctp_socket_factory.h>
#include <system_wrappers/include/clock.h>
#include <modules/audio_device/include/audio_device_default.h>
#include <modules/audio_processing/include/audio_processing.h>
#include <rtc_base/logging.h>
#include <rtc_base/network.h>
#include <rtc_base/rtc_certificate_generator.h>
#include <rtc_base/ssl_adapter.h>
#include <rtc_base/thread.h>
#include <rtc_base/time_utils.h>
#include <system_wrappers/include/field_trial.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <variant>

#include "KXMedia/KXCustomAudioDevice.hpp"
#include "KXMedia/SDPTransformer.hpp"
#include "KXMedia/WebRTC/X264VideoEncoder.hpp"
#include "KXMedia/WebRTCStatsParser.hpp"
#include "protocol/LoopbackCandidateLine.hpp"
#include "runtime/CancelToken.hpp"
#include "runtime/RuntimeLog.hpp"
#include "runtime/SleepFor.hpp"

namespace kx {

namespace {

constexpr std::uint64_t kCertificateLifetimeMs = 30ull * 24 * 60 * 60 * 1000;

// Engines whose DTLS handshake failed, live or left behind: such an engine is never destroyed
// (see ~Impl), so it keeps its threads and peer connection until the process ends.
std::atomic<std::size_t> failedHandshakeEngines{0};

// Without it the receiver's jitter buffer adds 100-150 ms even on loopback.
constexpr const char kFieldTrials[] = "WebRTC-ForcePlayoutDelay/min_ms:0,max_ms:0/";

void initialiseProcessOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        routeWebRTCLog();
        ::webrtc::field_trial::InitFieldTrialsFromString(kFieldTrials);
        rtc::InitializeSSL();
    });
}

// The receive window each side's data-channel association advertises, in place of the
// library's 5 MiB. The packaged library runs with its debug checks on (they are part of its
// ABI), and one of them walks every chunk in flight on each acknowledgement: on a fast path
// the peer's window fills up with chunks in flight, and that walk, not the path, bounds the
// goodput. Measured on the loopback path (kx_bench_file_transfer_webrtc): 1 MiB 24–35 MB/s,
// 256 KiB 25–37, 256 KiB with the packet size below 34–38; 4 MiB is slower. 256 KiB still
// carries 5 MB/s at a 50 ms round trip.
constexpr std::size_t kSctpReceiveWindowBytes = 256 * 1024;
// The largest SCTP packet, in place of the library's 1191 bytes: fewer, fuller chunks for the
// same walk. A path datagram is at most 1400 bytes; a relayed data packet spends 18 of them on
// its headers and DTLS 37 on its record (header, nonce, tag), which leaves 1345; 1400 itself
// stalls the path.
constexpr std::size_t kSctpPacketBytes = 1340;

class BoundedWindowSctpSocketFactory final : public dcsctp::DcSctpSocketFactory {
  public:
    std::unique_ptr<dcsctp::DcSctpSocketInterface> Create(
        absl::string_view logPrefix, dcsctp::DcSctpSocketCallbacks& callbacks,
        std::unique_ptr<dcsctp::PacketObserver> packetObserver,
        const dcsctp::DcSctpOptions& options) override {
        dcsctp::DcSctpOptions bounded = options;
        bounded.max_receiver_window_buffer_size = kSctpReceiveWindowBytes;
        bounded.mtu = kSctpPacketBytes;
        return DcSctpSocketFactory::Create(logPrefix, callbacks, std::move(packetObserver),
                                           bounded);
    }
};

// The library's own data-channel transport, made with the factory above.
class DataChannelTransportFactory final : public ::webrtc::SctpTransportFactoryInterface {
  public:
    explicit DataChannelTransportFactory(rtc::Thread* networkThread)
        : networkThread_(networkThread) {}
    std::unique_ptr<cricket::SctpTransportInternal> CreateSctpTransport(
        rtc::PacketTransportInternal* transport) override {
        return std::make_unique<::webrtc::DcSctpTransport>(
            networkThread_, transport, ::webrtc::Clock::GetRealTimeClock(),
            std::make_unique<BoundedWindowSctpSocketFactory>());
    }

  private:
    rtc::Thread* const networkThread_;
};

// The library runs each task queue's thread under SCHED_FIFO whenever the process may (as root,
// or with an RLIMIT_RTPRIO): priority 49 for most, 98 for video decoding, and threads those
// queues start inherit it. A busy session can then starve the whole machine. Every queue's
// first task puts its thread back to normal scheduling, before it runs anything of the
// library's; an audio queue may stay real-time, at audioRealtimePriorityCap at most.
bool isAudioQueue(absl::string_view name) {
    return name == "AudioEncoder";
}

void boundCurrentThreadPriority(bool audio) {
    int policy = SCHED_OTHER;
    sched_param param{};
    if (pthread_getschedparam(pthread_self(), &policy, &param) != 0) return;
    if (policy != SCHED_FIFO && policy != SCHED_RR) return;
    if (audio) {
        if (param.sched_priority <= NativeWebRTCEngine::audioRealtimePriorityCap) return;
        param.sched_priority = NativeWebRTCEngine::audioRealtimePriorityCap;
    } else {
        policy = SCHED_OTHER;
        param.sched_priority = 0;
    }
    if (pthread_setschedparam(pthread_self(), policy, &param) != 0)
        runtimeLog("webrtc: a library thread keeps its real-time priority");
}

class BoundedPriorityTaskQueueFactory final : public ::webrtc::TaskQueueFactory {
  public:
    std::unique_ptr<::webrtc::TaskQueueBase, ::webrtc::TaskQueueDeleter> CreateTaskQueue(
        absl::string_view name, Priority priority) const override {
        auto queue = inner_->CreateTaskQueue(name, priority);
        if (queue)
            queue->PostTask([audio = isAudioQueue(name)] { boundCurrentThreadPriority(audio); });
        return queue;
    }

  private:
    std::unique_ptr<::webrtc::TaskQueueFactory> inner_ = ::webrtc::CreateDefaultTaskQueueFactory();
};

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string describeCodec(const ::webrtc::SdpVideoFormat& format) {
    if (format.parameters.empty()) return format.name;
    std::string text = format.name + "(";
    bool first = true;
    for (const auto& [key, value] : format.parameters) {  // std::map: sorted by key
        if (!first) text += ";";
        first = false;
        text += key + "=" + value;
    }
    return text + ")";
}

// ---------------------------------------------------------------------------------------------
// Completion of one library call: the first of the library's answer and close() wins; the
// awaiting coroutine resumes on its own executor, never on a library thread.
template <class T>
class Completion {
    struct State {
        std::mutex mutex;
        std::optional<T> value;
        std::coroutine_handle<> waiter;
        Executor* executor = nullptr;
    };

  public:
    Completion() : state_(std::make_shared<State>()) {}

    class Producer {
      public:
        explicit Producer(std::shared_ptr<State> state) : state_(std::move(state)) {}
        void complete(T value) const {
            std::coroutine_handle<> waiter;
            Executor* executor = nullptr;
            {
                std::lock_guard lock(state_->mutex);
                if (state_->value) return;
                state_->value.emplace(std::move(value));
                waiter = std::exchange(state_->waiter, {});
                executor = state_->executor;
            }
            if (waiter) executor->post([waiter] { waiter.resume(); });
        }

      private:
        std::shared_ptr<State> state_;
    };
    Producer producer() const { return Producer(state_); }

    auto operator co_await() {
        struct Awaiter {
            std::shared_ptr<State> state;
            bool await_ready() {
                std::lock_guard lock(state->mutex);
                return state->value.has_value();
            }
            bool await_suspend(std::coroutine_handle<> handle) {
                Executor* executor = Executor::current();
                if (!executor) throw std::logic_error("awaiting the engine outside an executor");
                std::lock_guard lock(state->mutex);
                if (state->value) return false;
                state->waiter = handle;
                state->executor = executor;
                return true;
            }
            T await_resume() {
                std::lock_guard lock(state->mutex);
                return std::move(*state->value);
            }
        };
        return Awaiter{state_};
    }

  private:
    std::shared_ptr<State> state_;
};

// Text on success, else the error's description.
struct SdpOutcome {
    bool ok = false;
    std::string text;
};

class CreateObserver : public ::webrtc::CreateSessionDescriptionObserver {
  public:
    CreateObserver(Completion<SdpOutcome>::Producer producer, std::string nilText)
        : producer_(std::move(producer)), nilText_(std::move(nilText)) {}
    void OnSuccess(::webrtc::SessionDescriptionInterface* description) override {
        std::unique_ptr<::webrtc::SessionDescriptionInterface> owned(description);
        std::string sdp;
        if (!owned || !owned->ToString(&sdp)) return producer_.complete({false, nilText_});
        producer_.complete({true, std::move(sdp)});
    }
    void OnFailure(::webrtc::RTCError error) override {
        producer_.complete({false, error.message()});
    }

  private:
    Completion<SdpOutcome>::Producer producer_;
    std::string nilText_;
};

class SetLocalObserver : public ::webrtc::SetLocalDescriptionObserverInterface {
  public:
    explicit SetLocalObserver(Completion<SdpOutcome>::Producer producer)
        : producer_(std::move(producer)) {}
    void OnSetLocalDescriptionComplete(::webrtc::RTCError error) override {
        producer_.complete({error.ok(), error.ok() ? std::string() : error.message()});
    }

  private:
    Completion<SdpOutcome>::Producer producer_;
};

class SetRemoteObserver : public ::webrtc::SetRemoteDescriptionObserverInterface {
  public:
    explicit SetRemoteObserver(Completion<SdpOutcome>::Producer producer)
        : producer_(std::move(producer)) {}
    void OnSetRemoteDescriptionComplete(::webrtc::RTCError error) override {
        producer_.complete({error.ok(), error.ok() ? std::string() : error.message()});
    }

  private:
    Completion<SdpOutcome>::Producer producer_;
};

// The report as plain values, copied on the signaling thread.
StatsSnapshot snapshotOf(const ::webrtc::RTCStatsReport& report) {
    StatsSnapshot snapshot;
    for (const ::webrtc::RTCStats& stats : report) {
        StatsEntry entry;
        entry.id = stats.id();
        entry.type = stats.type();
        for (const ::webrtc::RTCStatsMemberInterface* member : stats.Members()) {
            if (!member->is_defined()) continue;
            using M = ::webrtc::RTCStatsMemberInterface;
            switch (member->type()) {
                case M::kBool:
                    entry.values[member->name()] =
                        *member->cast_to<::webrtc::RTCStatsMember<bool>>();
                    break;
                case M::kInt32:
                    entry.values[member->name()] = static_cast<std::int64_t>(
                        *member->cast_to<::webrtc::RTCStatsMember<int32_t>>());
                    break;
                case M::kUint32:
                    entry.values[member->name()] = static_cast<std::uint64_t>(
                        *member->cast_to<::webrtc::RTCStatsMember<uint32_t>>());
                    break;
                case M::kInt64:
                    entry.values[member->name()] = static_cast<std::int64_t>(
                        *member->cast_to<::webrtc::RTCStatsMember<int64_t>>());
                    break;
                case M::kUint64:
                    entry.values[member->name()] = static_cast<std::uint64_t>(
                        *member->cast_to<::webrtc::RTCStatsMember<uint64_t>>());
                    break;
                case M::kDouble:
                    entry.values[member->name()] =
                        *member->cast_to<::webrtc::RTCStatsMember<double>>();
                    break;
                case M::kString:
                    entry.values[member->name()] =
                        *member->cast_to<::webrtc::RTCStatsMember<std::string>>();
                    break;
                default:
                    break;
            }
        }
        snapshot.entries.push_back(std::move(entry));
    }
    return snapshot;
}

class StatsObserver : public ::webrtc::RTCStatsCollectorCallback {
  public:
    explicit StatsObserver(Completion<std::optional<StatsSnapshot>>::Producer producer)
        : producer_(std::move(producer)) {}
    void OnStatsDelivered(
        const rtc::scoped_refptr<const ::webrtc::RTCStatsReport>& report) override {
        if (!report) return producer_.complete(StatsSnapshot{});
        producer_.complete(snapshotOf(*report));
    }

  private:
    Completion<std::optional<StatsSnapshot>>::Producer producer_;
};

// ---------------------------------------------------------------------------------------------
// Lists 127.0.0.1/8 on "lo" and nothing else, whatever the machine's interfaces are named.
class LoopbackNetworkManager final : public rtc::NetworkManagerBase {
  public:
    void StartUpdating() override {
        if (started_++ == 0) {
            std::vector<std::unique_ptr<rtc::Network>> list;
            auto network = std::make_unique<rtc::Network>(
                "lo", "lo", rtc::IPAddress(INADDR_LOOPBACK), 8, rtc::ADAPTER_TYPE_LOOPBACK);
            network->AddIP(rtc::IPAddress(INADDR_LOOPBACK));
            list.push_back(std::move(network));
            bool changed = false;
            MergeNetworkList(std::move(list), &changed);
            set_enumeration_permission(rtc::NetworkManager::ENUMERATION_ALLOWED);
        }
        rtc::Thread::Current()->PostTask([this] { SignalNetworksChanged(); });
    }
    void StopUpdating() override {
        if (started_ > 0) --started_;
    }

  private:
    int started_ = 0;
};

// ---------------------------------------------------------------------------------------------
// The library's audio device module around KXCustomAudioDevice. A clock thread drives the
// device's discard of unpulled playout on a 10 ms grid while playing.
class KXAudioDeviceModule
    : public ::webrtc::webrtc_impl::AudioDeviceModuleDefault<::webrtc::AudioDeviceModule>,
      public AudioDeviceTransport {
  public:
    explicit KXAudioDeviceModule(std::shared_ptr<KXCustomAudioDevice> device)
        : device_(std::move(device)) {}
    ~KXAudioDeviceModule() override {
        stopClock();
        device_->terminate();
    }

    int32_t RegisterAudioCallback(::webrtc::AudioTransport* transport) override {
        {
            std::lock_guard lock(mutex_);
            transport_ = transport;
        }
        device_->initialize(transport ? this : nullptr);
        return 0;
    }
    int32_t Init() override { return 0; }
    int32_t Terminate() override {
        stopClock();
        device_->terminate();
        return 0;
    }
    bool Initialized() const override { return true; }
    int32_t InitPlayout() override { return device_->initializePlayout() ? 0 : -1; }
    bool PlayoutIsInitialized() const override { return device_->isPlayoutInitialized(); }
    int32_t StartPlayout() override {
        device_->startPlayout();
        startClock();
        return 0;
    }
    int32_t StopPlayout() override {
        device_->stopPlayout();
        return 0;
    }
    bool Playing() const override { return device_->isPlaying(); }
    int32_t InitRecording() override { return device_->initializeRecording() ? 0 : -1; }
    bool RecordingIsInitialized() const override { return device_->isRecordingInitialized(); }
    int32_t StartRecording() override { return device_->startRecording() ? 0 : -1; }
    int32_t StopRecording() override { return device_->stopRecording() ? 0 : -1; }
    bool Recording() const override { return device_->isRecording(); }
    int32_t StereoPlayoutIsAvailable(bool* available) const override {
        *available = device_->outputChannels() == 2;
        return 0;
    }
    int32_t StereoPlayout(bool* enabled) const override {
        *enabled = device_->outputChannels() == 2;
        return 0;
    }
    int32_t StereoRecordingIsAvailable(bool* available) const override {
        *available = device_->inputChannels() == 2;
        return 0;
    }
    int32_t StereoRecording(bool* enabled) const override {
        *enabled = device_->inputChannels() == 2;
        return 0;
    }
    int32_t PlayoutDelay(uint16_t* delayMs) const override {
        *delayMs = 10;
        return 0;
    }

    // AudioDeviceTransport, called with the device's record or pull lock held.
    std::int32_t deliverRecorded(const std::int16_t* samples, std::uint32_t frames,
                                 std::uint32_t channels, std::uint32_t sampleRate) override {
        ::webrtc::AudioTransport* transport = current();
        if (!transport) return -1;
        uint32_t newMicLevel = 0;
        return transport->RecordedDataIsAvailable(samples, frames, 2 * channels, channels,
                                                  sampleRate, 10, 0, 0, false, newMicLevel);
    }
    std::int32_t pullPlayout(std::int16_t* destination, std::uint32_t frames,
                             std::uint32_t channels, std::uint32_t sampleRate) override {
        ::webrtc::AudioTransport* transport = current();
        if (!transport) return -1;
        size_t samplesOut = 0;  // interleaved samples, not frames
        int64_t elapsedMs = -1, ntpMs = -1;
        return transport->NeedMorePlayData(frames, 2 * channels, channels, sampleRate, destination,
                                           samplesOut, &elapsedMs, &ntpMs);
    }

  private:
    ::webrtc::AudioTransport* current() {
        std::lock_guard lock(mutex_);
        return transport_;
    }
    void startClock() {
        std::lock_guard lock(clockMutex_);
        if (clock_.joinable()) return;
        stopping_ = false;
        clock_ = std::thread([this] {
            pthread_setname_np(pthread_self(), "kx-audio-clock");
            using Clock = std::chrono::steady_clock;
            const auto nowMs = [] {
                return std::chrono::duration_cast<std::chrono::milliseconds>(
                           Clock::now().time_since_epoch())
                    .count();
            };
            DiscardPacer pacer{nowMs()};
            std::unique_lock lock(clockMutex_);
            while (!stopping_) {
                lock.unlock();
                for (std::int64_t n = pacer.due(nowMs()); n > 0; --n) device_->discardIfUnpulled();
                lock.lock();
                clockWake_.wait_until(lock,
                                      Clock::time_point(std::chrono::milliseconds(pacer.nextMs)),
                                      [this] { return stopping_; });
            }
        });
    }
    void stopClock() {
        std::thread clock;
        {
            std::lock_guard lock(clockMutex_);
            stopping_ = true;
            clock = std::move(clock_);
        }
        clockWake_.notify_all();
        if (clock.joinable()) clock.join();
    }

    const std::shared_ptr<KXCustomAudioDevice> device_;
    std::mutex mutex_;
    ::webrtc::AudioTransport* transport_ = nullptr;
    std::mutex clockMutex_;
    std::condition_variable clockWake_;
    bool stopping_ = false;
    std::thread clock_;
};

// ---------------------------------------------------------------------------------------------
// A built-in encoder that sends key frames on our own request too: while one is wanted, every
// frame it is given is encoded as a key frame, until one comes out (the encoder may skip a
// frame to keep its rate).
class KeyFrameOnRequestEncoder final : public ::webrtc::VideoEncoder,
                                       public ::webrtc::EncodedImageCallback {
  public:
    KeyFrameOnRequestEncoder(std::unique_ptr<::webrtc::VideoEncoder> inner,
                             std::shared_ptr<std::atomic<bool>> keyFrameWanted)
        : inner_(std::move(inner)), keyFrameWanted_(std::move(keyFrameWanted)) {}

    void SetFecControllerOverride(::webrtc::FecControllerOverride* fec) override {
        inner_->SetFecControllerOverride(fec);
    }
    // The library counts the machine's CPUs; the encoders size their thread pools by the
    // CPUs this process may use instead, or a process under a CPU set over-subscribes them.
    int InitEncode(const ::webrtc::VideoCodec* codec,
                   const ::webrtc::VideoEncoder::Settings& settings) override {
        ::webrtc::VideoEncoder::Settings usable = settings;
        usable.number_of_cores = std::min(settings.number_of_cores, usableCpuCount());
        return inner_->InitEncode(codec, usable);
    }
    int32_t RegisterEncodeCompleteCallback(::webrtc::EncodedImageCallback* callback) override {
        callback_ = callback;
        return inner_->RegisterEncodeCompleteCallback(callback ? this : nullptr);
    }
    int32_t Release() override { return inner_->Release(); }
    int32_t Encode(const ::webrtc::VideoFrame& frame,
                   const std::vector<::webrtc::VideoFrameType>* frameTypes) override {
        if (!keyFrameWanted_->load()) return inner_->Encode(frame, frameTypes);
        const std::vector<::webrtc::VideoFrameType> keys(frameTypes ? frameTypes->size() : 1,
                                                         ::webrtc::VideoFrameType::kVideoFrameKey);
        return inner_->Encode(frame, &keys);
    }
    void SetRates(const RateControlParameters& parameters) override {
        inner_->SetRates(parameters);
    }
    void OnPacketLossRateUpdate(float rate) override { inner_->OnPacketLossRateUpdate(rate); }
    void OnRttUpdate(int64_t rttMs) override { inner_->OnRttUpdate(rttMs); }
    void OnLossNotification(const LossNotification& notification) override {
        inner_->OnLossNotification(notification);
    }
    EncoderInfo GetEncoderInfo() const override { return inner_->GetEncoderInfo(); }

    Result OnEncodedImage(const ::webrtc::EncodedImage& image,
                          const ::webrtc::CodecSpecificInfo* info) override {
        if (image._frameType == ::webrtc::VideoFrameType::kVideoFrameKey)
            keyFrameWanted_->store(false);
        return callback_ ? callback_->OnEncodedImage(image, info)
                         : Result(Result::ERROR_SEND_FAILED);
    }
    void OnDroppedFrame(DropReason reason) override {
        if (callback_) callback_->OnDroppedFrame(reason);
    }

  private:
    std::unique_ptr<::webrtc::VideoEncoder> inner_;
    std::shared_ptr<std::atomic<bool>> keyFrameWanted_;
    ::webrtc::EncodedImageCallback* callback_ = nullptr;
};

// The built-in encoders with the preferred codec listed first, each sending a key frame when
// keyFrameWanted is set; H264 in the formats it takes is encoded by our x264 encoder, with
// the built-in one as its fallback.
class PreferredFirstEncoderFactory final : public ::webrtc::VideoEncoderFactory {
  public:
    PreferredFirstEncoderFactory(std::string preferred,
                                 std::shared_ptr<std::atomic<bool>> keyFrameWanted)
        : inner_(::webrtc::CreateBuiltinVideoEncoderFactory()),
          preferred_(upper(std::move(preferred))),
          keyFrameWanted_(std::move(keyFrameWanted)) {}
    std::vector<::webrtc::SdpVideoFormat> GetSupportedFormats() const override {
        auto formats = inner_->GetSupportedFormats();
        std::stable_partition(formats.begin(), formats.end(),
                              [&](const auto& format) { return upper(format.name) == preferred_; });
        return formats;
    }
    std::unique_ptr<::webrtc::VideoEncoder> CreateVideoEncoder(
        const ::webrtc::SdpVideoFormat& format) override {
        auto encoder = inner_->CreateVideoEncoder(format);
        if (x264TakesFormat(format)) encoder = makeX264VideoEncoder(std::move(encoder));
        if (!encoder) return encoder;
        return std::make_unique<KeyFrameOnRequestEncoder>(std::move(encoder), keyFrameWanted_);
    }

  private:
    std::unique_ptr<::webrtc::VideoEncoderFactory> inner_;
    std::string preferred_;
    std::shared_ptr<std::atomic<bool>> keyFrameWanted_;
};

// The host's screen-cast source: pushed BGRA frames become I420 with the library's libyuv.
class HostVideoSource : public rtc::AdaptedVideoTrackSource {
  public:
    bool is_screencast() const override { return true; }
    absl::optional<bool> needs_denoising() const override { return false; }
    SourceState state() const override { return kLive; }
    bool remote() const override { return false; }

    // Converts at width × height: the top-left part of a buffer larger by at most one column
    // and one row (scaling by a pixel would blur the whole picture), else the buffer scaled.
    void push(const PixelBuffer& frame, std::int64_t width, std::int64_t height,
              std::int64_t timestampNs, VideoRotation rotation) {
        const std::int64_t frameWidth = frame.width(), frameHeight = frame.height();
        if (width <= 0 || height <= 0 || frameWidth <= 0 || frameHeight <= 0) return;
        const bool crop = width <= frameWidth && height <= frameHeight &&
                          frameWidth - width <= 1 && frameHeight - height <= 1;
        const int convertWidth = static_cast<int>(crop ? width : frameWidth);
        const int convertHeight = static_cast<int>(crop ? height : frameHeight);
        auto converted = ::webrtc::I420Buffer::Create(convertWidth, convertHeight);
        libyuv::ARGBToI420(frame.baseAddress(), static_cast<int>(frame.bytesPerRow()),
                           converted->MutableDataY(), converted->StrideY(),
                           converted->MutableDataU(), converted->StrideU(),
                           converted->MutableDataV(), converted->StrideV(), convertWidth,
                           convertHeight);
        rtc::scoped_refptr<::webrtc::I420Buffer> buffer = converted;
        if (!crop) {
            buffer = ::webrtc::I420Buffer::Create(static_cast<int>(width), static_cast<int>(height));
            buffer->ScaleFrom(*converted);
        }
        OnFrame(::webrtc::VideoFrame::Builder()
                    .set_video_frame_buffer(buffer)
                    .set_timestamp_us(timestampNs / 1000)
                    .set_rotation(static_cast<::webrtc::VideoRotation>(static_cast<int>(rotation)))
                    .build());
    }
};

// Our view of a decoded frame, keeping the library's buffer alive without copying.
class LibraryI420Buffer final : public I420FrameBuffer {
  public:
    explicit LibraryI420Buffer(rtc::scoped_refptr<::webrtc::I420BufferInterface> buffer)
        : buffer_(std::move(buffer)) {}
    int width() const override { return buffer_->width(); }
    int height() const override { return buffer_->height(); }
    const std::uint8_t* dataY() const override { return buffer_->DataY(); }
    const std::uint8_t* dataU() const override { return buffer_->DataU(); }
    const std::uint8_t* dataV() const override { return buffer_->DataV(); }
    int strideY() const override { return buffer_->StrideY(); }
    int strideU() const override { return buffer_->StrideU(); }
    int strideV() const override { return buffer_->StrideV(); }

  private:
    rtc::scoped_refptr<::webrtc::I420BufferInterface> buffer_;
};

RemoteVideoFrame remoteFrameOf(const ::webrtc::VideoFrame& frame) {
    RemoteVideoFrame out;
    out.width = frame.width();
    out.height = frame.height();
    out.timestampNs = frame.timestamp_us() * 1000;
    out.rotation = static_cast<VideoRotation>(static_cast<int>(frame.rotation()));
    if (auto buffer = frame.video_frame_buffer()) {
        if (auto i420 = buffer->ToI420()) out.buffer = std::make_shared<LibraryI420Buffer>(i420);
    }
    return out;
}

// The engine's own renderer: counts frames and reports each one. It holds the callbacks, never
// the engine, so a frame thread can never be the engine's last owner.
class CallbackVideoRenderer final : public rtc::VideoSinkInterface<::webrtc::VideoFrame> {
  public:
    explicit CallbackVideoRenderer(std::shared_ptr<WebRTCEngineCallbacks> callbacks)
        : callbacks_(std::move(callbacks)) {}
    void OnFrame(const ::webrtc::VideoFrame& frame) override {
        const std::uint64_t number = ++frameCounter_;
        const RemoteVideoFrame remote = remoteFrameOf(frame);
        callbacks_->remoteVideoRTCFrame(remote);
        callbacks_->remoteVideoFrame({remote.width, remote.height, remote.timestampNs, number});
    }

  private:
    const std::shared_ptr<WebRTCEngineCallbacks> callbacks_;
    std::atomic<std::uint64_t> frameCounter_{0};
};

class ExternalRendererSink final : public rtc::VideoSinkInterface<::webrtc::VideoFrame> {
  public:
    explicit ExternalRendererSink(std::shared_ptr<VideoRenderer> renderer)
        : renderer_(std::move(renderer)) {}
    void OnFrame(const ::webrtc::VideoFrame& frame) override {
        renderer_->renderFrame(remoteFrameOf(frame));
    }
    const std::shared_ptr<VideoRenderer>& renderer() const { return renderer_; }

  private:
    std::shared_ptr<VideoRenderer> renderer_;
};

class ChannelObserver final : public ::webrtc::DataChannelObserver {
  public:
    ChannelObserver(rtc::scoped_refptr<::webrtc::DataChannelInterface> channel,
                    std::shared_ptr<WebRTCEngineCallbacks> callbacks)
        : channel_(std::move(channel)),
          label_(channel_->label()),
          callbacks_(std::move(callbacks)) {}
    void OnStateChange() override {
        const auto state = channel_->state();  // on the signaling thread: no hop
        if (state == ::webrtc::DataChannelInterface::kOpen) callbacks_->dataChannelOpen(label_);
        if (state == ::webrtc::DataChannelInterface::kClosed) callbacks_->dataChannelClose(label_);
    }
    void OnMessage(const ::webrtc::DataBuffer& buffer) override {
        const std::vector<std::uint8_t> bytes(buffer.data.cdata(),
                                              buffer.data.cdata() + buffer.data.size());
        callbacks_->dataChannelMessage(label_, bytes, buffer.binary);
    }
    void OnBufferedAmountChange(uint64_t sent) override {
        callbacks_->dataChannelBufferedAmountChange(label_, sent);
    }

  private:
    rtc::scoped_refptr<::webrtc::DataChannelInterface> channel_;
    const std::string label_;
    const std::shared_ptr<WebRTCEngineCallbacks> callbacks_;
};

std::string iceName(::webrtc::PeerConnectionInterface::IceConnectionState state) {
    return iceConnectionStateName(static_cast<ICEConnectionState>(static_cast<int>(state)));
}
std::string pcName(::webrtc::PeerConnectionInterface::PeerConnectionState state) {
    return peerConnectionStateName(static_cast<PeerConnectionState>(static_cast<int>(state)));
}

WebRTCEngineError sdpFailure(std::string text) {
    return WebRTCEngineError(kx::webrtc::SdpOperationFailed{std::move(text)});
}
WebRTCEngineError notOpen(std::string text) {
    return WebRTCEngineError(kx::webrtc::DataChannelNotOpen{std::move(text)});
}

}  // namespace

// =============================================================================================

struct NativeWebRTCEngine::Impl final : public ::webrtc::PeerConnectionObserver {
    Impl(const WebRTCEngineConfiguration& configuration, Timers& timers,
         std::shared_ptr<WebRTCEngineCallbacks> callbacks);
    ~Impl() override;

    // --- PeerConnectionObserver (signaling thread) ---
    void OnSignalingChange(::webrtc::PeerConnectionInterface::SignalingState) override {}
    void OnDataChannel(rtc::scoped_refptr<::webrtc::DataChannelInterface> channel) override;
    void OnIceGatheringChange(::webrtc::PeerConnectionInterface::IceGatheringState) override {}
    void OnIceCandidate(const ::webrtc::IceCandidateInterface* candidate) override;
    void OnIceConnectionChange(
        ::webrtc::PeerConnectionInterface::IceConnectionState state) override;
    void OnConnectionChange(::webrtc::PeerConnectionInterface::PeerConnectionState state) override;
    void OnAddStream(rtc::scoped_refptr<::webrtc::MediaStreamInterface> stream) override;
    void OnTrack(rtc::scoped_refptr<::webrtc::RtpTransceiverInterface> transceiver) override;

    // Registers a failure that close() delivers; false when already closed.
    using Failer = std::function<void()>;
    std::optional<std::uint64_t> addPending(Failer fail);
    void removePending(std::uint64_t id);
    Task<SdpOutcome> runSdpStep(std::function<void(Completion<SdpOutcome>::Producer)> start);

    rtc::scoped_refptr<::webrtc::DataChannelInterface> createDataChannel(
        const std::string& label, bool ordered, std::optional<std::int32_t> maxRetransmits);
    void observe(const rtc::scoped_refptr<::webrtc::DataChannelInterface>& channel);
    rtc::scoped_refptr<::webrtc::DataChannelInterface> channel(const std::string& label) const;
    void attachRemoteVideoTrack(rtc::scoped_refptr<::webrtc::VideoTrackInterface> track);
    rtc::scoped_refptr<::webrtc::RtpTransceiverInterface> firstTransceiver(
        cricket::MediaType type) const;

    void close();
    void applyVideoSenderLimits(std::int64_t max, std::int64_t min, std::int64_t fps);
    void applyAudioSenderParameters(std::int64_t maxBitrate);

    // Loopback candidate steps.
    static Task<void> setDescription(std::shared_ptr<Impl> self, ::webrtc::SdpType type,
                                     std::string sdp, bool local);
    static Task<void> inject(std::shared_ptr<Impl> self, std::uint16_t port, std::string remoteSDP);
    static Task<void> loopbackStep(std::shared_ptr<Impl> self, std::uint16_t port,
                                   std::string remoteSDP, bool defer);
    static Task<std::string> createDescription(std::shared_ptr<Impl> self, bool offer);

    const WebRTCEngineConfiguration configuration;
    Timers& timers;
    const std::shared_ptr<WebRTCEngineCallbacks> callbacks;
    CancelToken closing;

    std::unique_ptr<rtc::Thread> networkThread, workerThread, signalingThread;
    std::shared_ptr<KXCustomAudioDevice> audioDevice;
    rtc::scoped_refptr<KXAudioDeviceModule> audioModule;
    rtc::scoped_refptr<::webrtc::PeerConnectionFactoryInterface> factory;
    rtc::scoped_refptr<::webrtc::PeerConnectionInterface> peerConnection;
    rtc::scoped_refptr<HostVideoSource> hostVideoSource;
    // Set by requestHostKeyFrame(), cleared by the encoder once it sent a key frame.
    const std::shared_ptr<std::atomic<bool>> keyFrameWanted =
        std::make_shared<std::atomic<bool>>(false);
    rtc::scoped_refptr<::webrtc::VideoTrackInterface> hostVideoTrack;
    rtc::scoped_refptr<::webrtc::AudioSourceInterface> localAudioSource;
    rtc::scoped_refptr<::webrtc::AudioTrackInterface> localAudioTrack;
    std::unique_ptr<CallbackVideoRenderer> videoRendererAdapter;

    mutable std::mutex lock;  // the engine's one lock; never held across a library call
    rtc::scoped_refptr<::webrtc::VideoTrackInterface> remoteVideoTrack;
    std::vector<std::shared_ptr<ExternalRendererSink>> externalRenderers;
    std::vector<std::string> gathered;
    std::map<std::string, rtc::scoped_refptr<::webrtc::DataChannelInterface>> dataChannels;
    // Every channel ever observed, also the replaced ones, so close() reaches them all.
    std::vector<std::pair<rtc::scoped_refptr<::webrtc::DataChannelInterface>,
                          std::unique_ptr<ChannelObserver>>>
        observed;
    std::map<std::string, ChannelSettings> settings;
    ::webrtc::PeerConnectionInterface::IceConnectionState currentICEState =
        ::webrtc::PeerConnectionInterface::kIceConnectionNew;
    ::webrtc::PeerConnectionInterface::PeerConnectionState currentPCState =
        ::webrtc::PeerConnectionInterface::PeerConnectionState::kNew;
    bool closed = false;
    bool handshakeFailed = false;
    bool loopbackCandidateAllowed = false;
    bool loopbackCandidateInjected = false;
    std::optional<std::pair<std::uint16_t, std::string>> pendingLoopbackCandidate;
    std::map<std::uint64_t, Failer> pending;
    std::uint64_t nextPending = 1;
};

NativeWebRTCEngine::Impl::Impl(const WebRTCEngineConfiguration& configuration_, Timers& timers_,
                               std::shared_ptr<WebRTCEngineCallbacks> callbacks_)
    : configuration(configuration_), timers(timers_), callbacks(std::move(callbacks_)) {
    initialiseProcessOnce();
    networkThread = rtc::Thread::CreateWithSocketServer();
    workerThread = rtc::Thread::Create();
    signalingThread = rtc::Thread::Create();
    networkThread->SetName("kx-rtc-network", nullptr);
    workerThread->SetName("kx-rtc-worker", nullptr);
    signalingThread->SetName("kx-rtc-signal", nullptr);
    networkThread->Start();
    workerThread->Start();
    signalingThread->Start();

    if (configuration.useCustomAudioDevice) {
        audioDevice = std::make_shared<KXCustomAudioDevice>(
            configuration.audioSampleRate, configuration.audioInputChannels,
            configuration.audioOutputChannels, [] { return rtc::TimeMillis(); });
        audioModule = rtc::make_ref_counted<KXAudioDeviceModule>(audioDevice);
    }

    ::webrtc::PeerConnectionFactoryDependencies deps;
    deps.network_thread = networkThread.get();
    deps.worker_thread = workerThread.get();
    deps.signaling_thread = signalingThread.get();
    deps.task_queue_factory = std::make_unique<BoundedPriorityTaskQueueFactory>();
    deps.call_factory = ::webrtc::CreateCallFactory();
    deps.event_log_factory =
        std::make_unique<::webrtc::RtcEventLogFactory>(deps.task_queue_factory.get());
    deps.network_manager = std::make_unique<LoopbackNetworkManager>();
    deps.sctp_factory = std::make_unique<DataChannelTransportFactory>(networkThread.get());
    cricket::MediaEngineDependencies media;
    media.task_queue_factory = deps.task_queue_factory.get();
    media.adm = audioModule;
    media.audio_encoder_factory = ::webrtc::CreateAudioEncoderFactory<::webrtc::AudioEncoderOpus>();
    media.audio_decoder_factory = ::webrtc::CreateAudioDecoderFactory<::webrtc::AudioDecoderOpus>();
    media.audio_processing = ::webrtc::AudioProcessingBuilder().Create();
    media.video_encoder_factory = std::make_unique<PreferredFirstEncoderFactory>(
        configuration.preferredVideoCodec, keyFrameWanted);
    media.video_decoder_factory = ::webrtc::CreateBuiltinVideoDecoderFactory();
    deps.media_engine = cricket::CreateMediaEngine(std::move(media));
    factory = ::webrtc::CreateModularPeerConnectionFactory(std::move(deps));
    if (!factory) throw WebRTCEngineError(kx::webrtc::FailedToCreatePeerConnection{});

    ::webrtc::PeerConnectionFactoryInterface::Options options;
    options.network_ignore_mask = 0;  // the network manager lists only the loopback
    options.disable_network_monitor = configuration.disableNetworkMonitor;
    factory->SetOptions(options);

    ::webrtc::PeerConnectionInterface::RTCConfiguration rtc;
    rtc.sdp_semantics = ::webrtc::SdpSemantics::kUnifiedPlan;
    rtc.bundle_policy = ::webrtc::PeerConnectionInterface::kBundlePolicyMaxBundle;
    rtc.rtcp_mux_policy = ::webrtc::PeerConnectionInterface::kRtcpMuxPolicyRequire;
    rtc.tcp_candidate_policy = ::webrtc::PeerConnectionInterface::kTcpCandidatePolicyDisabled;
    rtc.candidate_network_policy =
        ::webrtc::PeerConnectionInterface::kCandidateNetworkPolicyLowCost;
    rtc.disable_link_local_networks = true;
    rtc.max_ipv6_networks = 0;
    rtc.continual_gathering_policy = ::webrtc::PeerConnectionInterface::GATHER_ONCE;
    auto certificate = rtc::RTCCertificateGenerator::GenerateCertificate(
        rtc::KeyParams::ECDSA(rtc::EC_NIST_P256), kCertificateLifetimeMs);
    if (!certificate) throw WebRTCEngineError(kx::webrtc::FailedToGenerateCertificate{});
    rtc.certificates.push_back(certificate);

    auto created =
        factory->CreatePeerConnectionOrError(rtc, ::webrtc::PeerConnectionDependencies(this));
    if (!created.ok()) throw WebRTCEngineError(kx::webrtc::FailedToCreatePeerConnection{});
    peerConnection = created.MoveValue();
    videoRendererAdapter = std::make_unique<CallbackVideoRenderer>(callbacks);

    const bool host = configuration.role == DeviceRole::host;
    if (configuration.enableAudio) {
        cricket::AudioOptions audioOptions;
        if (host && configuration.disableHostAudioProcessing) {
            audioOptions.echo_cancellation = false;
            audioOptions.auto_gain_control = false;
            audioOptions.noise_suppression = false;
            audioOptions.highpass_filter = false;
        }
        localAudioSource = factory->CreateAudioSource(audioOptions);
        localAudioTrack = factory->CreateAudioTrack(host ? "kx-audio-host" : "kx-audio-viewer",
                                                    localAudioSource.get());
    }
    if (host) {
        if (configuration.enableVideo) {
            hostVideoSource = rtc::make_ref_counted<HostVideoSource>();
            hostVideoTrack = factory->CreateVideoTrack("kx-video-host", hostVideoSource.get());
        }
        return;
    }
    if (configuration.enableVideo) {
        ::webrtc::RtpTransceiverInit init;
        init.direction = ::webrtc::RtpTransceiverDirection::kRecvOnly;
        peerConnection->AddTransceiver(cricket::MEDIA_TYPE_VIDEO, init);
    }
    if (localAudioTrack) {
        ::webrtc::RtpTransceiverInit init;
        init.direction = ::webrtc::RtpTransceiverDirection::kSendRecv;
        peerConnection->AddTransceiver(localAudioTrack, init);
    }
    createDataChannel("control", true, std::nullopt);
    createDataChannel("input", true, std::nullopt);
    createDataChannel("pointer", false, 0);
    createDataChannel("clip", true, std::nullopt);
}

NativeWebRTCEngine::Impl::~Impl() {
    close();
    // Renderers off the last track before the track can go; then the order the library needs.
    rtc::scoped_refptr<::webrtc::VideoTrackInterface> track;
    std::vector<std::shared_ptr<ExternalRendererSink>> renderers;
    {
        std::lock_guard guard(lock);
        track = std::move(remoteVideoTrack);
        renderers = std::move(externalRenderers);
    }
    if (track)
        for (auto& sink : renderers) track->RemoveSink(sink.get());
    track = nullptr;
    hostVideoTrack = nullptr;
    hostVideoSource = nullptr;
    localAudioTrack = nullptr;
    localAudioSource = nullptr;
    {
        std::lock_guard guard(lock);
        dataChannels.clear();
    }
    bool leak;
    {
        std::lock_guard guard(lock);
        leak = handshakeFailed;
    }
    if (leak) {
        // After a failed DTLS handshake the library's own checks abort the process while the
        // peer connection is destroyed. Such an engine is left behind, threads included,
        // rather than taking the process down with it.
        struct Leftover {
            rtc::scoped_refptr<::webrtc::PeerConnectionInterface> peerConnection;
            rtc::scoped_refptr<::webrtc::PeerConnectionFactoryInterface> factory;
            rtc::scoped_refptr<KXAudioDeviceModule> audioModule;
            decltype(observed) observed;
            std::unique_ptr<rtc::Thread> network, worker, signaling;
        };
        static std::mutex graveyardLock;
        static auto* graveyard = new std::vector<std::unique_ptr<Leftover>>();  // never freed
        std::lock_guard guard(graveyardLock);
        graveyard->push_back(std::make_unique<Leftover>(
            Leftover{std::move(peerConnection), std::move(factory), std::move(audioModule),
                     std::move(observed), std::move(networkThread), std::move(workerThread),
                     std::move(signalingThread)}));
        return;
    }
    peerConnection = nullptr;
    factory = nullptr;
    audioModule = nullptr;
    observed.clear();
    signalingThread->Stop();
    workerThread->Stop();
    networkThread->Stop();
}

std::optional<std::uint64_t> NativeWebRTCEngine::Impl::addPending(Failer fail) {
    std::lock_guard guard(lock);
    if (closed) return std::nullopt;
    const std::uint64_t id = nextPending++;
    pending.emplace(id, std::move(fail));
    return id;
}

void NativeWebRTCEngine::Impl::removePending(std::uint64_t id) {
    std::lock_guard guard(lock);
    pending.erase(id);
}

Task<SdpOutcome> NativeWebRTCEngine::Impl::runSdpStep(
    std::function<void(Completion<SdpOutcome>::Producer)> start) {
    Completion<SdpOutcome> completion;
    auto producer = completion.producer();
    const auto id = addPending([producer] { producer.complete({false, "engine closed"}); });
    if (!id) co_return SdpOutcome{false, "engine closed"};
    start(producer);
    SdpOutcome outcome = co_await completion;
    removePending(*id);
    co_return outcome;
}

// --- construction helpers, channels ---

rtc::scoped_refptr<::webrtc::DataChannelInterface> NativeWebRTCEngine::Impl::createDataChannel(
    const std::string& label, bool ordered, std::optional<std::int32_t> maxRetransmits) {
    ::webrtc::DataChannelInit init;
    init.ordered = ordered;
    if (maxRetransmits) init.maxRetransmits = *maxRetransmits;
    auto created = peerConnection->CreateDataChannelOrError(label, &init);
    if (!created.ok()) return nullptr;
    auto channel = created.MoveValue();
    observe(channel);
    std::lock_guard guard(lock);
    dataChannels[label] = channel;
    settings[label] = ChannelSettings{ordered, maxRetransmits};
    return channel;
}

void NativeWebRTCEngine::Impl::observe(
    const rtc::scoped_refptr<::webrtc::DataChannelInterface>& channel) {
    auto observer = std::make_unique<ChannelObserver>(channel, callbacks);
    channel->RegisterObserver(observer.get());
    std::lock_guard guard(lock);
    observed.emplace_back(channel, std::move(observer));
}

rtc::scoped_refptr<::webrtc::DataChannelInterface> NativeWebRTCEngine::Impl::channel(
    const std::string& label) const {
    std::lock_guard guard(lock);
    auto it = dataChannels.find(label);
    return it == dataChannels.end() ? nullptr : it->second;
}

void NativeWebRTCEngine::Impl::OnDataChannel(
    rtc::scoped_refptr<::webrtc::DataChannelInterface> remote) {
    bool isClosed;
    {
        std::lock_guard guard(lock);
        isClosed = closed;
    }
    if (isClosed) {
        remote->Close();
        return;
    }
    observe(remote);
    const std::string label = remote->label();
    {
        std::lock_guard guard(lock);
        dataChannels[label] = remote;
        const int retransmits = remote->maxRetransmitsOpt().value_or(-1);
        settings[label] = ChannelSettings{
            remote->ordered(),
            retransmits < 0 ? std::nullopt : std::optional<std::int32_t>(retransmits)};
    }
    if (remote->state() == ::webrtc::DataChannelInterface::kOpen) callbacks->dataChannelOpen(label);
}

void NativeWebRTCEngine::Impl::OnIceCandidate(const ::webrtc::IceCandidateInterface* candidate) {
    std::string line;
    if (!candidate || !candidate->ToString(&line)) return;
    {
        std::lock_guard guard(lock);
        gathered.push_back(line);
    }
    callbacks->gatheredLocalCandidate(line);
}

void NativeWebRTCEngine::Impl::OnIceConnectionChange(
    ::webrtc::PeerConnectionInterface::IceConnectionState state) {
    {
        std::lock_guard guard(lock);
        currentICEState = state;
    }
    callbacks->iceConnectionStateChange(iceName(state));
}

void NativeWebRTCEngine::Impl::OnConnectionChange(
    ::webrtc::PeerConnectionInterface::PeerConnectionState state) {
    {
        std::lock_guard guard(lock);
        currentPCState = state;
        // Failed while ICE has not: the DTLS handshake failed (a wrong fingerprint).
        if (state == ::webrtc::PeerConnectionInterface::PeerConnectionState::kFailed &&
            currentICEState != ::webrtc::PeerConnectionInterface::kIceConnectionFailed &&
            !handshakeFailed) {
            handshakeFailed = true;
            ++failedHandshakeEngines;
        }
    }
    callbacks->peerConnectionStateChange(pcName(state));
}

void NativeWebRTCEngine::Impl::OnAddStream(
    rtc::scoped_refptr<::webrtc::MediaStreamInterface> stream) {
    auto tracks = stream ? stream->GetVideoTracks() : ::webrtc::VideoTrackVector();
    if (!tracks.empty()) attachRemoteVideoTrack(tracks.front());
}

void NativeWebRTCEngine::Impl::OnTrack(
    rtc::scoped_refptr<::webrtc::RtpTransceiverInterface> transceiver) {
    auto track = transceiver->receiver()->track();
    if (track && track->kind() == ::webrtc::MediaStreamTrackInterface::kVideoKind)
        attachRemoteVideoTrack(rtc::scoped_refptr<::webrtc::VideoTrackInterface>(
            static_cast<::webrtc::VideoTrackInterface*>(track.get())));
}

void NativeWebRTCEngine::Impl::attachRemoteVideoTrack(
    rtc::scoped_refptr<::webrtc::VideoTrackInterface> track) {
    std::vector<std::shared_ptr<ExternalRendererSink>> renderers;
    {
        std::lock_guard guard(lock);
        if (closed || remoteVideoTrack == track) return;
        remoteVideoTrack = track;
        renderers = externalRenderers;
    }
    track->AddOrUpdateSink(videoRendererAdapter.get(), rtc::VideoSinkWants());
    for (auto& sink : renderers) track->AddOrUpdateSink(sink.get(), rtc::VideoSinkWants());
    callbacks->remoteVideoTrackAttached(track->id());
}

rtc::scoped_refptr<::webrtc::RtpTransceiverInterface> NativeWebRTCEngine::Impl::firstTransceiver(
    cricket::MediaType type) const {
    for (auto& transceiver : peerConnection->GetTransceivers())
        if (transceiver->media_type() == type) return transceiver;
    return nullptr;
}

void NativeWebRTCEngine::Impl::close() {
    std::map<std::string, rtc::scoped_refptr<::webrtc::DataChannelInterface>> channels;
    std::vector<rtc::scoped_refptr<::webrtc::DataChannelInterface>> all;
    std::map<std::uint64_t, Failer> waiting;
    rtc::scoped_refptr<::webrtc::VideoTrackInterface> track;
    {
        std::lock_guard guard(lock);
        if (closed) return;
        closed = true;
        channels.swap(dataChannels);
        for (auto& [channel, observer] : observed) all.push_back(channel);
        track = remoteVideoTrack;
        waiting.swap(pending);
    }
    closing.cancel();
    for (auto& channel : all) {
        channel->UnregisterObserver();
        channel->Close();
    }
    if (track) track->RemoveSink(videoRendererAdapter.get());
    peerConnection->Close();
    if (audioDevice) audioDevice->shutdown();
    for (auto& [id, fail] : waiting) fail();
}

// --- sender limits ---

void NativeWebRTCEngine::Impl::applyVideoSenderLimits(std::int64_t max, std::int64_t min,
                                                      std::int64_t fps) {
    auto transceiver = firstTransceiver(cricket::MEDIA_TYPE_VIDEO);
    if (!transceiver) return;
    auto sender = transceiver->sender();
    ::webrtc::RtpParameters parameters = sender->GetParameters();
    const std::int64_t effectiveMin = std::max<std::int64_t>(100000, std::min(max / 2, min));
    const bool lowering = !parameters.encodings.empty() &&
                          parameters.encodings[0].max_bitrate_bps &&
                          max < *parameters.encodings[0].max_bitrate_bps;
    const bool low = max <= 600000;
    const auto clampInt = [](std::int64_t v) {
        return static_cast<int>(std::clamp<std::int64_t>(v, 0, std::numeric_limits<int>::max()));
    };
    if (!parameters.encodings.empty()) {
        parameters.degradation_preference =
            low ? ::webrtc::DegradationPreference::BALANCED
                : ::webrtc::DegradationPreference::MAINTAIN_RESOLUTION;
        auto& encoding = parameters.encodings[0];
        encoding.scale_resolution_down_by = low ? 2.0 : 1.0;
        encoding.max_bitrate_bps = clampInt(max);
        encoding.min_bitrate_bps = clampInt(effectiveMin);
        encoding.max_framerate = static_cast<double>(fps);
        encoding.network_priority = ::webrtc::Priority::kHigh;
        encoding.bitrate_priority = 4.0;
        sender->SetParameters(parameters);
    }
    ::webrtc::BitrateSettings bitrate;
    bitrate.min_bitrate_bps = clampInt(effectiveMin);
    bitrate.max_bitrate_bps = clampInt(max + (low ? 48000 : max > 2600000 ? 192000 : 96000));
    if (low || lowering) bitrate.start_bitrate_bps = clampInt(max);
    peerConnection->SetBitrate(bitrate);
}

void NativeWebRTCEngine::Impl::applyAudioSenderParameters(std::int64_t maxBitrate) {
    auto transceiver = firstTransceiver(cricket::MEDIA_TYPE_AUDIO);
    if (!transceiver) return;
    auto sender = transceiver->sender();
    ::webrtc::RtpParameters parameters = sender->GetParameters();
    if (parameters.encodings.empty()) return;
    parameters.encodings[0].max_bitrate_bps = static_cast<int>(maxBitrate);
    parameters.encodings[0].network_priority = ::webrtc::Priority::kHigh;
    sender->SetParameters(parameters);
}

// --- offer, answer, loopback ---

Task<std::string> NativeWebRTCEngine::Impl::createDescription(std::shared_ptr<Impl> self,
                                                              bool offer) {
    const SdpOutcome created =
        co_await self->runSdpStep([self, offer](Completion<SdpOutcome>::Producer producer) {
            auto observer =
                rtc::make_ref_counted<CreateObserver>(producer, offer ? "nil offer" : "nil answer");
            ::webrtc::PeerConnectionInterface::RTCOfferAnswerOptions options;
            if (offer)
                self->peerConnection->CreateOffer(observer.get(), options);
            else
                self->peerConnection->CreateAnswer(observer.get(), options);
        });
    if (!created.ok) throw sdpFailure(created.text);
    std::string rewritten =
        SDPTransformer::applyingOpusParameters(SDPTransformer::addingVideoStartBitrate(
            self->configuration.preferredVideoCodec, created.text));
    co_await setDescription(self, offer ? ::webrtc::SdpType::kOffer : ::webrtc::SdpType::kAnswer,
                            rewritten, true);
    co_return rewritten;
}

Task<void> NativeWebRTCEngine::Impl::setDescription(std::shared_ptr<Impl> self,
                                                    ::webrtc::SdpType type, std::string sdp,
                                                    bool local) {
    ::webrtc::SdpParseError parseError;
    std::unique_ptr<::webrtc::SessionDescriptionInterface> description =
        ::webrtc::CreateSessionDescription(type, sdp, &parseError);
    // The parser's description only: the offending line may hold the ICE password.
    if (!description)
        throw sdpFailure(parseError.description.empty() ? "unparsable session description"
                                                        : parseError.description);
    auto shared = std::make_shared<std::unique_ptr<::webrtc::SessionDescriptionInterface>>(
        std::move(description));
    const SdpOutcome set =
        co_await self->runSdpStep([self, shared, local](Completion<SdpOutcome>::Producer producer) {
            if (local)
                self->peerConnection->SetLocalDescription(
                    std::move(*shared), rtc::make_ref_counted<SetLocalObserver>(producer));
            else
                self->peerConnection->SetRemoteDescription(
                    std::move(*shared), rtc::make_ref_counted<SetRemoteObserver>(producer));
        });
    if (!set.ok) throw sdpFailure(set.text);
}

Task<void> NativeWebRTCEngine::Impl::inject(std::shared_ptr<Impl> self, std::uint16_t port,
                                            std::string remoteSDP) {
    const std::string mid = SDPTransformer::firstMid(remoteSDP);
    ::webrtc::SdpParseError parseError;
    std::unique_ptr<::webrtc::IceCandidateInterface> candidate(
        ::webrtc::CreateIceCandidate(mid, 0, loopbackCandidateLine(port), &parseError));
    if (!candidate) throw sdpFailure("addCandidate: " + parseError.description);
    auto shared =
        std::make_shared<std::unique_ptr<::webrtc::IceCandidateInterface>>(std::move(candidate));
    const SdpOutcome added =
        co_await self->runSdpStep([self, shared](Completion<SdpOutcome>::Producer producer) {
            self->peerConnection->AddIceCandidate(
                std::move(*shared), [producer](::webrtc::RTCError error) {
                    producer.complete({error.ok(), error.ok() ? std::string() : error.message()});
                });
        });
    if (!added.ok) throw sdpFailure("addCandidate: " + added.text);
}

Task<void> NativeWebRTCEngine::Impl::loopbackStep(std::shared_ptr<Impl> self, std::uint16_t port,
                                                  std::string remoteSDP, bool defer) {
    bool injectNow = false;
    {
        std::lock_guard guard(self->lock);
        if (!defer || self->loopbackCandidateAllowed) {
            self->loopbackCandidateAllowed = true;
            if (!self->loopbackCandidateInjected) {
                self->loopbackCandidateInjected = true;
                self->pendingLoopbackCandidate.reset();
                injectNow = true;
            }
        } else {
            self->pendingLoopbackCandidate.emplace(port, remoteSDP);
        }
    }
    if (injectNow) co_await inject(self, port, std::move(remoteSDP));
}

// =============================================================================================

std::shared_ptr<NativeWebRTCEngine> NativeWebRTCEngine::make(
    const WebRTCEngineConfiguration& configuration, Timers& timers) {
    // A peer can fail handshakes at will: past the bound no further engine is made.
    if (const std::size_t failed = failedHandshakeEngines; failed >= maxLeftoverEngines) {
        runtimeLog("webrtc: no engine made: " + std::to_string(failed) +
                   " engines of failed handshakes are kept until the process ends");
        throw WebRTCEngineError(kx::webrtc::FailedToCreatePeerConnection{});
    }
    return std::make_shared<NativeWebRTCEngine>(Private{}, configuration, timers);
}

NativeWebRTCEngine::NativeWebRTCEngine(Private, const WebRTCEngineConfiguration& configuration,
                                       Timers& timers)
    : impl_(std::make_shared<Impl>(configuration, timers, sharedCallbacks())) {}

NativeWebRTCEngine::~NativeWebRTCEngine() {
    close();
    impl_.reset();  // the last owner unless an awaited operation still runs
}

std::vector<std::string> NativeWebRTCEngine::supportedVideoEncoderCodecs() {
    initialiseProcessOnce();
    std::vector<std::string> out;
    for (const auto& format : ::webrtc::CreateBuiltinVideoEncoderFactory()->GetSupportedFormats())
        out.push_back(describeCodec(format));
    return out;
}

std::vector<std::string> NativeWebRTCEngine::supportedVideoDecoderCodecs() {
    initialiseProcessOnce();
    std::vector<std::string> out;
    for (const auto& format : ::webrtc::CreateBuiltinVideoDecoderFactory()->GetSupportedFormats())
        out.push_back(describeCodec(format));
    return out;
}

const WebRTCEngineConfiguration& NativeWebRTCEngine::configuration() const {
    return impl_->configuration;
}
std::shared_ptr<CustomAudioDevice> NativeWebRTCEngine::customAudioDevice() const {
    return impl_->audioDevice;
}
void NativeWebRTCEngine::close() {
    impl_->close();
}
bool NativeWebRTCEngine::isClosed() const {
    std::lock_guard guard(impl_->lock);
    return impl_->closed;
}
bool NativeWebRTCEngine::hasHostVideoSource() const {
    return impl_->hostVideoSource != nullptr;
}

void NativeWebRTCEngine::pushHostVideoFrame(const PixelBuffer& frame, std::int64_t width,
                                            std::int64_t height, std::int64_t timestampNs,
                                            VideoRotation rotation) {
    if (!impl_->hostVideoSource || isClosed()) return;
    impl_->hostVideoSource->push(frame, width, height, timestampNs, rotation);
}

void NativeWebRTCEngine::requestHostKeyFrame() {
    if (impl_->hostVideoSource && !isClosed()) impl_->keyFrameWanted->store(true);
}

bool NativeWebRTCEngine::hasLocalAudioTrack() const {
    return impl_->localAudioTrack != nullptr;
}

void NativeWebRTCEngine::setLocalAudioEnabled(bool enabled) {
    if (impl_->localAudioTrack && !isClosed()) impl_->localAudioTrack->set_enabled(enabled);
}

void NativeWebRTCEngine::setRemoteAudioEnabled(bool enabled) {
    if (isClosed()) return;
    for (auto& transceiver : impl_->peerConnection->GetTransceivers()) {
        if (transceiver->media_type() != cricket::MEDIA_TYPE_AUDIO) continue;
        if (auto track = transceiver->receiver()->track()) track->set_enabled(enabled);
    }
}

Task<std::string> NativeWebRTCEngine::createOffer() {
    std::shared_ptr<Impl> self = impl_;
    const std::string offer = co_await Impl::createDescription(self, true);
    co_return SDPTransformer::removingCandidates(offer);
}

Task<std::string> NativeWebRTCEngine::acceptOfferAndCreateAnswer(std::string remoteOfferSDP,
                                                                 std::uint16_t port, bool defer) {
    std::shared_ptr<Impl> self = impl_;
    const std::string remote = SDPTransformer::removingCandidates(remoteOfferSDP);
    co_await Impl::setDescription(self, ::webrtc::SdpType::kOffer, remote, false);
    bool isClosed;
    {
        std::lock_guard guard(self->lock);
        isClosed = self->closed;
    }
    if (!isClosed) {  // attach the local tracks
        for (auto& transceiver : self->peerConnection->GetTransceivers()) {
            if (transceiver->media_type() == cricket::MEDIA_TYPE_VIDEO && self->hostVideoTrack) {
                transceiver->sender()->SetTrack(self->hostVideoTrack.get());
                transceiver->SetDirectionWithError(::webrtc::RtpTransceiverDirection::kSendOnly);
            } else if (transceiver->media_type() == cricket::MEDIA_TYPE_AUDIO &&
                       self->localAudioTrack) {
                transceiver->sender()->SetTrack(self->localAudioTrack.get());
                transceiver->SetDirectionWithError(::webrtc::RtpTransceiverDirection::kSendRecv);
            }
        }
    }
    const std::string answer = co_await Impl::createDescription(self, false);
    self->applyVideoSenderLimits(10'000'000, 300'000, 60);
    self->applyAudioSenderParameters(128'000);
    co_await Impl::loopbackStep(self, port, remote, defer);
    co_return SDPTransformer::removingCandidates(answer);
}

Task<void> NativeWebRTCEngine::acceptAnswer(std::string remoteAnswerSDP, std::uint16_t port,
                                            bool defer) {
    std::shared_ptr<Impl> self = impl_;
    const std::string remote = SDPTransformer::removingCandidates(remoteAnswerSDP);
    co_await Impl::setDescription(self, ::webrtc::SdpType::kAnswer, remote, false);
    co_await Impl::loopbackStep(self, port, remote, defer);
}

Task<void> NativeWebRTCEngine::allowLoopbackCandidate() {
    std::shared_ptr<Impl> self = impl_;
    std::optional<std::pair<std::uint16_t, std::string>> take;
    {
        std::lock_guard guard(self->lock);
        if (self->closed) throw sdpFailure("engine closed");
        self->loopbackCandidateAllowed = true;
        if (!self->loopbackCandidateInjected && self->pendingLoopbackCandidate) {
            self->loopbackCandidateInjected = true;
            take = std::exchange(self->pendingLoopbackCandidate, std::nullopt);
        }
    }
    if (take) co_await Impl::inject(self, take->first, std::move(take->second));
}

bool NativeWebRTCEngine::isLoopbackCandidateInjected() const {
    std::lock_guard guard(impl_->lock);
    return impl_->loopbackCandidateInjected;
}

std::vector<std::string> NativeWebRTCEngine::gatheredCandidates() const {
    std::lock_guard guard(impl_->lock);
    return impl_->gathered;
}

// --- data channels ---

void NativeWebRTCEngine::sendData(const std::vector<std::uint8_t>& bytes, const std::string& label,
                                  bool isBinary) {
    auto channel = impl_->channel(label);  // the reference under the lock, the state outside
    if (!channel || channel->state() != ::webrtc::DataChannelInterface::kOpen) throw notOpen(label);
    ::webrtc::DataBuffer buffer(rtc::CopyOnWriteBuffer(bytes.data(), bytes.size()), isBinary);
    if (!channel->Send(buffer)) throw notOpen(label + " sendData returned false");
}

Task<void> NativeWebRTCEngine::openDataChannel(std::string label, bool ordered,
                                               std::optional<std::int32_t> maxRetransmits,
                                               std::int64_t timeoutMs) {
    std::shared_ptr<Impl> self = impl_;
    if (self->closing.isCancelled()) throw notOpen(label);
    auto usable = [](const rtc::scoped_refptr<::webrtc::DataChannelInterface>& channel) {
        if (!channel) return false;
        const auto state = channel->state();
        return state == ::webrtc::DataChannelInterface::kConnecting ||
               state == ::webrtc::DataChannelInterface::kOpen;
    };
    auto channel = self->channel(label);
    if (usable(channel)) {
        if (channel->state() == ::webrtc::DataChannelInterface::kOpen) co_return;
    } else if (!self->createDataChannel(label, ordered, maxRetransmits)) {
        throw notOpen(label);
    }
    if (timeoutMs < 1) throw notOpen(label + " open timeout");
    for (std::int64_t waited = 0;;) {
        auto current = self->channel(label);
        const auto state = current ? current->state() : ::webrtc::DataChannelInterface::kClosed;
        if (state == ::webrtc::DataChannelInterface::kOpen) co_return;
        if (state != ::webrtc::DataChannelInterface::kConnecting) throw notOpen(label);
        co_await sleepFor(self->timers, 5, self->closing);
        if (self->closing.isCancelled()) throw notOpen(label);
        if (waited + 5 >= timeoutMs) throw notOpen(label + " open timeout");
        waited += 5;
    }
}

Task<void> NativeWebRTCEngine::waitForBufferedAmount(std::string label, std::uint64_t threshold,
                                                     std::int64_t timeoutMs) {
    std::shared_ptr<Impl> self = impl_;
    if (timeoutMs <= 0) co_return;
    for (std::int64_t waited = 0;;) {
        auto channel = self->channel(label);
        if (!channel || channel->state() != ::webrtc::DataChannelInterface::kOpen ||
            channel->buffered_amount() <= threshold)
            co_return;
        co_await sleepFor(self->timers, 5, self->closing);
        if (self->closing.isCancelled()) co_return;
        if (waited + 5 >= timeoutMs) co_return;
        waited += 5;
    }
}

void NativeWebRTCEngine::closeDataChannel(const std::string& label) {
    rtc::scoped_refptr<::webrtc::DataChannelInterface> removed;
    {
        std::lock_guard guard(impl_->lock);
        auto it = impl_->dataChannels.find(label);
        if (it == impl_->dataChannels.end()) return;
        removed = std::move(it->second);
        impl_->dataChannels.erase(it);
    }
    removed->Close();
}

std::optional<std::uint64_t> NativeWebRTCEngine::bufferedAmount(const std::string& label) const {
    auto channel = impl_->channel(label);
    if (!channel) return std::nullopt;
    return channel->buffered_amount();
}

bool NativeWebRTCEngine::isDataChannelOpen(const std::string& label) const {
    auto channel = impl_->channel(label);
    return channel && channel->state() == ::webrtc::DataChannelInterface::kOpen;
}

std::optional<NativeWebRTCEngine::ChannelSettings> NativeWebRTCEngine::channelSettings(
    const std::string& label) const {
    std::lock_guard guard(impl_->lock);
    if (!impl_->dataChannels.contains(label)) return std::nullopt;
    return impl_->settings.at(label);
}

// --- video, limits, statistics ---

void NativeWebRTCEngine::applyVideoSenderLimits(std::int64_t maxBitrateBps,
                                                std::int64_t minBitrateBps,
                                                std::int64_t maxFramerate) {
    if (isClosed()) return;
    impl_->applyVideoSenderLimits(maxBitrateBps, minBitrateBps, maxFramerate);
}

VideoEncodingLimits NativeWebRTCEngine::currentVideoEncodingLimits() const {
    VideoEncodingLimits limits;
    if (isClosed()) return limits;
    auto transceiver = impl_->firstTransceiver(cricket::MEDIA_TYPE_VIDEO);
    if (!transceiver) return limits;
    const auto parameters = transceiver->sender()->GetParameters();
    if (parameters.encodings.empty()) return limits;
    const auto& encoding = parameters.encodings[0];
    if (encoding.max_bitrate_bps) limits.maxBitrateBps = *encoding.max_bitrate_bps;
    if (encoding.min_bitrate_bps) limits.minBitrateBps = *encoding.min_bitrate_bps;
    if (encoding.max_framerate)
        limits.maxFramerate = static_cast<std::int64_t>(*encoding.max_framerate);
    return limits;
}

void NativeWebRTCEngine::addRemoteVideoRenderer(std::shared_ptr<VideoRenderer> renderer) {
    if (!renderer) return;
    std::shared_ptr<ExternalRendererSink> sink;
    rtc::scoped_refptr<::webrtc::VideoTrackInterface> track;
    {
        std::lock_guard guard(impl_->lock);
        for (auto& existing : impl_->externalRenderers)
            if (existing->renderer() == renderer) return;
        sink = std::make_shared<ExternalRendererSink>(std::move(renderer));
        impl_->externalRenderers.push_back(sink);
        if (!impl_->closed) track = impl_->remoteVideoTrack;
    }
    if (track) track->AddOrUpdateSink(sink.get(), rtc::VideoSinkWants());
}

void NativeWebRTCEngine::removeRemoteVideoRenderer(const std::shared_ptr<VideoRenderer>& renderer) {
    std::vector<std::shared_ptr<ExternalRendererSink>> removed;
    rtc::scoped_refptr<::webrtc::VideoTrackInterface> track;
    {
        std::lock_guard guard(impl_->lock);
        auto& list = impl_->externalRenderers;
        for (auto it = list.begin(); it != list.end();) {
            if ((*it)->renderer() == renderer) {
                removed.push_back(*it);
                it = list.erase(it);
            } else {
                ++it;
            }
        }
        track = impl_->remoteVideoTrack;
    }
    // After RemoveSink returns no frame is being delivered to the sink, so it may go.
    if (track)
        for (auto& sink : removed) track->RemoveSink(sink.get());
}

Task<WebRTCEngineStats> NativeWebRTCEngine::collectStats() {
    std::shared_ptr<Impl> self = impl_;
    std::string ice, pc;
    {
        std::lock_guard guard(self->lock);
        ice = iceName(self->currentICEState);
    }
    {
        std::lock_guard guard(self->lock);
        pc = pcName(self->currentPCState);
    }
    WebRTCEngineStats seed = WebRTCEngineStats::seed(ice, pc);
    Completion<std::optional<StatsSnapshot>> completion;
    auto producer = completion.producer();
    const auto id = self->addPending([producer] { producer.complete(std::nullopt); });
    if (!id) co_return seed;
    self->peerConnection->GetStats(rtc::make_ref_counted<StatsObserver>(producer).get());
    std::optional<StatsSnapshot> snapshot = co_await completion;
    self->removePending(*id);
    if (!snapshot) co_return seed;
    co_return parseStats(*snapshot, std::move(seed));
}

}  // namespace kx
