/*
 * Turns the WebRTC library's callbacks into results that coroutines can await, and declares the
 * state the engine works on. A caller creates a Completion, hands its Producer to an observer and
 * awaits the Completion; the observer fills in the value on a library thread and the coroutine is
 * posted back to its executor. Data-channel events take another path, going straight from their
 * observer to the engine's callbacks. Impl ties these together: the library reports to it as the
 * connection's observer, and its mutable state is shared between library threads and coroutines
 * under one lock.
 */
#pragma once
// What the source files of NativeWebRTCEngine share: the completion of one library call and
// its observers, the data-channel observer, small helpers, and the engine's state (Impl).

#include <api/jsep.h>
#include <api/peer_connection_interface.h>
#include <api/stats/rtc_stats_report.h>

#include <atomic>
#include <coroutine>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "KXMedia/WebRTC/NativeEngineAudioDevice.hpp"
#include "KXMedia/WebRTC/NativeEngineVideo.hpp"
#include "KXMedia/WebRTC/NativeWebRTCEngine.hpp"
#include "KXMedia/WebRTCStatsParser.hpp"
#include "runtime/CancelToken.hpp"

namespace kx {

namespace nativeengine {

// Engines whose DTLS handshake failed, live or left behind: such an engine is never destroyed
// (see ~Impl), so it keeps its threads and peer connection until the process ends.
inline std::atomic<std::size_t> failedHandshakeEngines{0};

// ---------------------------------------------------------------------------------------------
// Completion of one library call: the first of the library's answer and close() wins; the
// awaiting coroutine resumes on its own executor, never on a library thread.
template <class T>
class Completion {
    // Shared by the Completion, its producers and its awaiter, so whichever finishes last frees
    // it. value is set at most once, and waiter and executor are stored together.
    struct State {
        std::mutex mutex;
        std::optional<T> value;
        std::coroutine_handle<> waiter;
        Executor* executor = nullptr;
    };

  public:
    Completion() : state_(std::make_shared<State>()) {}

    // Holds its own reference to the state, so an answer that arrives after the awaiting side has
    // gone still writes to valid memory. Copies all complete the same state.
    class Producer {
      public:
        explicit Producer(std::shared_ptr<State> state) : state_(std::move(state)) {}
        // Const, so that a producer captured in a non-mutable lambda can be completed.
        void complete(T value) const {
            std::coroutine_handle<> waiter;
            Executor* executor = nullptr;
            {
                std::lock_guard lock(state_->mutex);
                // A later value is dropped: if close() has already failed the call, the library's
                // real answer changes nothing.
                if (state_->value) return;
                state_->value.emplace(std::move(value));
                // Empty if nobody is waiting yet; the value then stays in the state and
                // await_ready() finds it.
                waiter = std::exchange(state_->waiter, {});
                executor = state_->executor;
            }
            // Posted after the lock is released, because the resumed coroutine takes the same
            // mutex in await_resume().
            if (waiter) executor->post([waiter] { waiter.resume(); });
        }

      private:
        std::shared_ptr<State> state_;
    };
    Producer producer() const { return Producer(state_); }

    auto operator co_await() {
        struct Awaiter {
            std::shared_ptr<State> state;
            // An answer that is already there, for example from a call that completed at once, is
            // taken without suspending.
            bool await_ready() {
                std::lock_guard lock(state->mutex);
                return state->value.has_value();
            }
            bool await_suspend(std::coroutine_handle<> handle) {
                Executor* executor = Executor::current();
                // Thrown before the handle is stored, so the exception comes out of the co_await
                // expression and no later answer can resume this coroutine.
                if (!executor) throw std::logic_error("awaiting the engine outside an executor");
                std::lock_guard lock(state->mutex);
                // The value may have arrived after await_ready() said no. complete() saw no waiter
                // then and posted nothing, so suspending now would wait for ever; returning false
                // goes on at once.
                if (state->value) return false;
                state->waiter = handle;
                // A plain pointer: the executor must outlive the library call that is being
                // awaited.
                state->executor = executor;
                return true;
            }
            T await_resume() {
                std::lock_guard lock(state->mutex);
                // The value is moved out, so a Completion is meant to be awaited once; a second
                // await would get a moved-from value.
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
    // False by default, so an outcome that was never filled in reads as a failure.
    bool ok = false;
    std::string text;
};

// Reports the created offer or answer as SDP text, so that the awaiting coroutine needs no library
// object.
class CreateObserver : public ::webrtc::CreateSessionDescriptionObserver {
  public:
    CreateObserver(Completion<SdpOutcome>::Producer producer, std::string nilText)
        : producer_(std::move(producer)), nilText_(std::move(nilText)) {}
    void OnSuccess(::webrtc::SessionDescriptionInterface* description) override {
        // The library hands over ownership of the raw pointer, so it is wrapped at once and freed
        // on each way out.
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

// Success carries an empty text, so callers must test ok and not the text.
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

// The counterpart for remote descriptions; a separate class because the library has its own
// observer interface for each side.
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
inline StatsSnapshot snapshotOf(const ::webrtc::RTCStatsReport& report) {
    // Everything is copied by value, so the snapshot stays usable after the library has released
    // the report.
    StatsSnapshot snapshot;
    for (const ::webrtc::RTCStats& stats : report) {
        StatsEntry entry;
        entry.id = stats.id();
        entry.type = stats.type();
        for (const ::webrtc::RTCStatsMemberInterface* member : stats.Members()) {
            // A member without a value is left out, so a missing key means not reported, which
            // differs from a reported 0.
            if (!member->is_defined()) continue;
            using M = ::webrtc::RTCStatsMemberInterface;
            switch (member->type()) {
                case M::kBool:
                    entry.values[member->name()] =
                        *member->cast_to<::webrtc::RTCStatsMember<bool>>();
                    break;
                case M::kInt32:
                    // Integers are widened to 64 bits with their sign kept: int32 and int64 are
                    // stored as int64, uint32 and uint64 as uint64. Readers thus meet only two
                    // integer types.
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
                // Sequence and map members are skipped.
                default:
                    break;
            }
        }
        // Added even if no value was copied, so the entry's id and type are still visible.
        snapshot.entries.push_back(std::move(entry));
    }
    return snapshot;
}

// A null report becomes an empty snapshot. This observer never delivers nullopt, which leaves that
// value free to mean that no answer came.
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

// Passes one channel's events to the engine's callbacks under the channel's label. It holds a
// reference to the channel while the channel has only a raw pointer back, so the two do not own
// each other.
class ChannelObserver final : public ::webrtc::DataChannelObserver {
  public:
    ChannelObserver(rtc::scoped_refptr<::webrtc::DataChannelInterface> channel,
                    std::shared_ptr<WebRTCEngineCallbacks> callbacks)
        : channel_(std::move(channel)),
          label_(channel_->label()),
          callbacks_(std::move(callbacks)) {}
    void OnStateChange() override {
        const auto state = channel_->state();  // on the signaling thread: no hop
        // Connecting and closing are passed over; only the two states that callers act on are
        // reported.
        if (state == ::webrtc::DataChannelInterface::kOpen) callbacks_->dataChannelOpen(label_);
        if (state == ::webrtc::DataChannelInterface::kClosed) callbacks_->dataChannelClose(label_);
    }
    void OnMessage(const ::webrtc::DataBuffer& buffer) override {
        // Copied out of the library's buffer. An empty message gives an empty vector and is still
        // reported.
        const std::vector<std::uint8_t> bytes(buffer.data.cdata(),
                                              buffer.data.cdata() + buffer.data.size());
        callbacks_->dataChannelMessage(label_, bytes, buffer.binary);
    }
    // The figure is the number of bytes just sent, not the amount still queued; bufferedAmount()
    // gives the latter.
    void OnBufferedAmountChange(uint64_t sent) override {
        callbacks_->dataChannelBufferedAmountChange(label_, sent);
    }

  private:
    // Must stay declared before label_: members are initialised in declaration order, and the
    // constructor reads the label through channel_ after moving the parameter into it.
    rtc::scoped_refptr<::webrtc::DataChannelInterface> channel_;
    const std::string label_;
    const std::shared_ptr<WebRTCEngineCallbacks> callbacks_;
};

// The cast goes by number, so ICEConnectionState must list its states with the same values as the
// library's enum; a differing order would give wrong names.
inline std::string iceName(::webrtc::PeerConnectionInterface::IceConnectionState state) {
    return iceConnectionStateName(static_cast<ICEConnectionState>(static_cast<int>(state)));
}
// Depends on matching enum values in the same way as iceName().
inline std::string pcName(::webrtc::PeerConnectionInterface::PeerConnectionState state) {
    return peerConnectionStateName(static_cast<PeerConnectionState>(static_cast<int>(state)));
}

// Builds the error without throwing it, so that the throw stays visible where it is used.
inline WebRTCEngineError sdpFailure(std::string text) {
    return WebRTCEngineError(kx::webrtc::SdpOperationFailed{std::move(text)});
}
inline WebRTCEngineError notOpen(std::string text) {
    return WebRTCEngineError(kx::webrtc::DataChannelNotOpen{std::move(text)});
}

}  // namespace nativeengine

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
    // The returned id is what removePending() takes to withdraw the failure once the call has
    // ended.
    std::optional<std::uint64_t> addPending(Failer fail);
    void removePending(std::uint64_t id);
    // Runs one library call as an awaitable step: start receives the producer and must pass it to
    // the call's observer or callback. Failures come back as an outcome with ok false, which
    // callers turn into their own errors.
    Task<nativeengine::SdpOutcome> runSdpStep(
        std::function<void(nativeengine::Completion<nativeengine::SdpOutcome>::Producer)> start);

    rtc::scoped_refptr<::webrtc::DataChannelInterface> createDataChannel(
        const std::string& label, bool ordered, std::optional<std::int32_t> maxRetransmits);
    void observe(const rtc::scoped_refptr<::webrtc::DataChannelInterface>& channel);
    // Takes the lock itself, so it must not be called with the lock held.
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
    // These steps are static and take self by value, so the coroutine frame owns a reference to
    // the Impl. A member coroutine would hold only a bare this pointer across its suspensions.
    static Task<void> inject(std::shared_ptr<Impl> self, std::uint16_t port, std::string remoteSDP);
    static Task<void> loopbackStep(std::shared_ptr<Impl> self, std::uint16_t port,
                                   std::string remoteSDP, bool defer);
    static Task<std::string> createDescription(std::shared_ptr<Impl> self, bool offer);

    const WebRTCEngineConfiguration configuration;
    // A reference, so the timers must outlive the Impl and each coroutine that still holds it.
    Timers& timers;
    const std::shared_ptr<WebRTCEngineCallbacks> callbacks;
    // Passed to the 5 ms sleeps of the data-channel waits and checked after each one, so closing
    // ends them without waiting for their timeout.
    CancelToken closing;

    // Declared before the factory and the peer connection, so these threads are destroyed after
    // them; the objects that run on the threads must go first.
    std::unique_ptr<rtc::Thread> networkThread, workerThread, signalingThread;
    std::shared_ptr<KXCustomAudioDevice> audioDevice;
    rtc::scoped_refptr<nativeengine::KXAudioDeviceModule> audioModule;
    rtc::scoped_refptr<::webrtc::PeerConnectionFactoryInterface> factory;
    rtc::scoped_refptr<::webrtc::PeerConnectionInterface> peerConnection;
    rtc::scoped_refptr<nativeengine::HostVideoSource> hostVideoSource;
    // Set by requestHostKeyFrame(), cleared by the encoder once it sent a key frame.
    const std::shared_ptr<std::atomic<bool>> keyFrameWanted =
        std::make_shared<std::atomic<bool>>(false);
    rtc::scoped_refptr<::webrtc::VideoTrackInterface> hostVideoTrack;
    rtc::scoped_refptr<::webrtc::AudioSourceInterface> localAudioSource;
    rtc::scoped_refptr<::webrtc::AudioTrackInterface> localAudioTrack;
    std::unique_ptr<nativeengine::CallbackVideoRenderer> videoRendererAdapter;

    mutable std::mutex lock;  // the engine's one lock; never held across a library call
    rtc::scoped_refptr<::webrtc::VideoTrackInterface> remoteVideoTrack;
    std::vector<std::shared_ptr<nativeengine::ExternalRendererSink>> externalRenderers;
    std::vector<std::string> gathered;
    // The current channel for each label. Callers copy the reference under the lock and use it
    // after releasing the lock.
    std::map<std::string, rtc::scoped_refptr<::webrtc::DataChannelInterface>> dataChannels;
    // Every channel ever observed, also the replaced ones, so close() reaches them all.
    std::vector<std::pair<rtc::scoped_refptr<::webrtc::DataChannelInterface>,
                          std::unique_ptr<nativeengine::ChannelObserver>>>
        observed;
    // Written together with dataChannels, but closeDataChannel() leaves the entry here, so it
    // counts only while the label is also in dataChannels.
    std::map<std::string, ChannelSettings> settings;
    ::webrtc::PeerConnectionInterface::IceConnectionState currentICEState =
        ::webrtc::PeerConnectionInterface::kIceConnectionNew;
    ::webrtc::PeerConnectionInterface::PeerConnectionState currentPCState =
        ::webrtc::PeerConnectionInterface::PeerConnectionState::kNew;
    bool closed = false;
    bool handshakeFailed = false;
    // Allowed and injected work as latches: loopbackStep() and allowLoopbackCandidate() only ever
    // set them, and neither sets injected without allowed.
    bool loopbackCandidateAllowed = false;
    bool loopbackCandidateInjected = false;
    // Port and remote SDP of a deferred candidate. It is stored only while permission is missing,
    // and emptied in the same locked step that claims the injection.
    std::optional<std::pair<std::uint16_t, std::string>> pendingLoopbackCandidate;
    // The failures registered through addPending(), by id, for close() to deliver to calls that
    // are still waiting.
    std::map<std::uint64_t, Failer> pending;
    std::uint64_t nextPending = 1;
};

}  // namespace kx
