// The engine's making and teardown: the process-wide set-up, the library's threads at bounded
// priority, the factory with the audio device, codecs and data-channel transport, the peer
// connection on the loopback network, the teardown order, the bound on engines of failed
// handshakes, and the lists of supported codecs.

#include "KXMedia/WebRTC/NativeEngineInternals.hpp"
#include "KXMedia/WebRTC/WebRTCLog.hpp"

#include <api/audio_codecs/audio_decoder_factory_template.h>
#include <api/audio_codecs/audio_encoder_factory_template.h>
#include <api/audio_codecs/opus/audio_decoder_opus.h>
#include <api/audio_codecs/opus/audio_encoder_opus.h>
#include <api/call/call_factory_interface.h>
#include <api/create_peerconnection_factory.h>
#include <api/rtc_event_log/rtc_event_log_factory.h>
#include <api/task_queue/default_task_queue_factory.h>
#include <api/video_codecs/builtin_video_decoder_factory.h>
#include <media/engine/webrtc_media_engine.h>
#include <media/sctp/dcsctp_transport.h>
#include <modules/audio_processing/include/audio_processing.h>
#include <net/dcsctp/public/dcsctp_socket_factory.h>
#include <rtc_base/logging.h>
#include <rtc_base/network.h>
#include <rtc_base/rtc_certificate_generator.h>
#include <rtc_base/ssl_adapter.h>
#include <rtc_base/thread.h>
#include <system_wrappers/include/clock.h>
#include <system_wrappers/include/field_trial.h>

#include <pthread.h>
#include <sched.h>

#include <mutex>

#include "runtime/RuntimeLog.hpp"

namespace kx {

using namespace nativeengine;

namespace {

constexpr std::uint64_t kCertificateLifetimeMs = 30ull * 24 * 60 * 60 * 1000;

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

}  // namespace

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

}  // namespace kx
