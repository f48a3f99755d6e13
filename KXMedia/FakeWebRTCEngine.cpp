/*
 * Simulates a peer connection engine in memory: descriptions, channel traffic and frames come from
 * scripts or from a paired engine in the same process. Public methods change the shared Impl under
 * its lock and queue callbacks on an event thread, so events run in the order of the state
 * changes. SDP steps pass a common point that can fail or hold them; the loopback candidate then
 * starts a timed connect, which in turn opens the channels. Joined engines connect only when both
 * have a candidate, and from then on channels, messages and frames cross to the peer. Calls into a
 * peer are made after the engine's own lock is released, because two engines calling each other
 * would otherwise deadlock.
 */
#include "KXMedia/FakeWebRTCEngine.hpp"

#include <algorithm>
#include <condition_variable>
#include <coroutine>
#include <deque>
#include <functional>
#include <thread>

#include "KXMedia/SDPTransformer.hpp"
#include "protocol/LoopbackCandidateLine.hpp"
#include "runtime/SleepFor.hpp"

namespace kx {

namespace {

// A viewer creates these four itself at construction; an unpaired host can have them announced as
// if the remote side had opened them. In both places "pointer" is the exception: unordered with
// zero retransmits, while the others are ordered with no retransmit limit.
constexpr const char* fixedChannels[] = {"control", "input", "pointer", "clip"};

// What the "library" offers and answers unless a test scripts otherwise: VP8, H264 and its
// retransmission payload, Opus, a data section, and gathered candidates to be stripped.
constexpr std::string_view defaultOffer =
    "v=0\r\no=- 4611731400430051336 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
    "a=group:BUNDLE 0 1 2\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 96 97 102 103\r\nc=IN IP4 0.0.0.0\r\na=mid:0\r\n"
    "a=recvonly\r\na=rtcp-mux\r\na=rtpmap:96 VP8/90000\r\na=rtpmap:97 rtx/90000\r\n"
    "a=fmtp:97 apt=96\r\na=rtpmap:102 H264/90000\r\n"
    "a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f\r\n"
    "a=rtpmap:103 rtx/90000\r\na=fmtp:103 apt=102\r\n"
    "a=candidate:1 1 udp 2130706431 127.0.0.1 50000 typ host\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111 0\r\nc=IN IP4 0.0.0.0\r\na=mid:1\r\na=sendrecv\r\n"
    "a=rtcp-mux\r\na=rtpmap:111 opus/48000/2\r\na=fmtp:111 minptime=10;useinbandfec=1\r\n"
    "a=rtpmap:0 PCMU/8000\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\na=mid:2\r\n"
    "a=sctp-port:5000\r\na=end-of-candidates\r\n";

// Keeps the payload numbers and mids of the offer, with video sendonly against the offer's
// recvonly. The Opus section has no fmtp line here but has one in the offer, so
// applyingOpusParameters() meets both forms.
constexpr std::string_view defaultAnswer =
    "v=0\r\no=- 7317091003004361154 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
    "a=group:BUNDLE 0 1 2\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 96 97 102 103\r\nc=IN IP4 0.0.0.0\r\na=mid:0\r\n"
    "a=sendonly\r\na=rtcp-mux\r\na=rtpmap:96 VP8/90000\r\na=rtpmap:97 rtx/90000\r\n"
    "a=fmtp:97 apt=96\r\na=rtpmap:102 H264/90000\r\n"
    "a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f\r\n"
    "a=rtpmap:103 rtx/90000\r\na=fmtp:103 apt=102\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111 0\r\nc=IN IP4 0.0.0.0\r\na=mid:1\r\na=sendrecv\r\n"
    "a=rtcp-mux\r\na=rtpmap:111 opus/48000/2\r\na=rtpmap:0 PCMU/8000\r\n"
    "a=candidate:1 1 udp 2130706431 127.0.0.1 50001 typ host\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\na=mid:2\r\n"
    "a=sctp-port:5000\r\n";

// The fake's own event thread. Jobs run one at a time in order; they hold no reference to
// the engine, only to the callbacks and the values they deliver.
class EventThread {
    // Owned jointly by the EventThread and its thread, so that a detached thread can still finish
    // the queued jobs when the EventThread object is gone.
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<std::function<void()>> jobs;
        // True while a job runs outside the mutex. Without it drain() would return as soon as the
        // last job left the queue, before it had finished.
        bool busy = false;
        // Once set, post() drops new jobs, while those already queued still run.
        bool stopping = false;
    };

  public:
    EventThread() : state_(std::make_shared<State>()) {
        thread_ = std::thread([state = state_] { run(*state); });
    }
    // Joining blocks until the queued jobs have run, so the last owner must not let go while
    // holding a lock that a callback needs.
    ~EventThread() {
        {
            std::lock_guard lock(state_->mutex);
            state_->stopping = true;
        }
        state_->changed.notify_all();
        // Released from one of its own jobs: the thread keeps its state and ends by itself.
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
    void post(std::function<void()> job) {
        {
            std::lock_guard lock(state_->mutex);
            if (state_->stopping) return;
            state_->jobs.push_back(std::move(job));
        }
        // The worker and the callers of drain() wait on the same condition variable. Waking just
        // one could pick a drain() caller, which would go back to sleep and leave the job lying.
        state_->changed.notify_all();
    }
    // Must not be called from a job: that job keeps busy true, so the wait would never end.
    void drain() {
        std::unique_lock lock(state_->mutex);
        state_->changed.wait(lock, [&] { return state_->jobs.empty() && !state_->busy; });
    }

  private:
    static void run(State& state) {
        std::unique_lock lock(state.mutex);
        while (true) {
            state.changed.wait(lock, [&] { return state.stopping || !state.jobs.empty(); });
            if (state.jobs.empty()) return;  // stopping, everything delivered
            auto job = std::move(state.jobs.front());
            state.jobs.pop_front();
            // Set under the same lock as the pop, so drain() can't see an empty queue and an idle
            // thread in between.
            state.busy = true;
            // The job runs unlocked, so it may post further jobs itself.
            lock.unlock();
            job();
            // Destroys the captures while still unlocked and busy. They may be the last owners of
            // callbacks or renderers, whose destructors then run outside the mutex and before
            // drain() returns.
            job = nullptr;
            lock.lock();
            state.busy = false;
            state.changed.notify_all();
        }
    }

    std::shared_ptr<State> state_;
    std::thread thread_;
};

// A held step: one waiter, resumed once with "go on" (true) or "closed" (false). A decision
// made before the waiter parks is kept, so none is lost.
class Gate {
  public:
    // The first decision stands and later ones do nothing, so a waiter can't be resumed twice.
    void decide(bool proceed) {
        std::coroutine_handle<> waiter;
        Executor* executor = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (decision_) return;
            decision_ = proceed;
            waiter = std::exchange(waiter_, {});
            executor = executor_;
        }
        // Resumes on the executor the coroutine was suspended on, not on the deciding thread, and
        // only after the gate's mutex is released.
        if (waiter) executor->post([waiter] { waiter.resume(); });
    }
    auto wait() {
        struct Awaiter {
            Gate& gate;
            // Always goes on to await_suspend(), where the decision is checked under the same lock
            // that registers the waiter. No decision can slip in between.
            bool await_ready() const noexcept { return false; }
            bool await_suspend(std::coroutine_handle<> handle) {
                std::lock_guard lock(gate.mutex_);
                // Returning false continues the coroutine at once. This happens when the gate is
                // released after passStep() has listed it but before the coroutine waits on it.
                if (gate.decision_) return false;
                gate.waiter_ = handle;
                // The waiting coroutine must be running on an executor, because decide() posts the
                // resumption through this pointer.
                gate.executor_ = Executor::current();
                return true;
            }
            bool await_resume() {
                std::lock_guard lock(gate.mutex_);
                // Both ways here, decided early or resumed by decide(), leave a decision set, so
                // the optional is never empty.
                return *gate.decision_;
            }
        };
        return Awaiter{*this};
    }

  private:
    std::mutex mutex_;
    std::optional<bool> decision_;
    std::coroutine_handle<> waiter_;
    Executor* executor_ = nullptr;
};

// Closed is final: reopening a label makes a new Channel and does not revive the old one.
enum class ChannelState { connecting, open, closing, closed };

// One lifetime of a label. A timer that still holds an older object can tell by its pointer that
// the label has since been given to another.
struct Channel {
    std::string label;
    FakeChannelSettings settings;
    ChannelState state = ChannelState::connecting;
    // Valid as of drainedAtMs. Read it through bufferedLocked(), which brings both fields up to
    // date together.
    std::uint64_t buffered = 0;
    std::int64_t drainedAtMs = 0;
};

WebRTCEngineError sdpFailed(std::string text) {
    return webrtc::SdpOperationFailed{std::move(text)};
}
WebRTCEngineError notOpen(std::string text) {
    return webrtc::DataChannelNotOpen{std::move(text)};
}

}  // namespace

// Running coroutines hold this strongly and so may outlive the FakeWebRTCEngine; timers and the
// peer hold it weakly and don't keep a dropped engine alive.
struct FakeWebRTCEngine::Impl : std::enable_shared_from_this<Impl> {
    Impl(WebRTCEngineConfiguration configuration, Executor& executor, Timers& timers,
         FakeWebRTCEngineOptions options, std::shared_ptr<WebRTCEngineCallbacks> callbacks,
         std::shared_ptr<FakeCustomAudioDevice> audio)
        : configuration(std::move(configuration)),
          executor(executor),
          timers(timers),
          options(options),
          callbacks(std::move(callbacks)),
          audio(std::move(audio)) {}

    // Constant after construction, which lets connect() read the peer's configuration without
    // taking the peer's lock.
    const WebRTCEngineConfiguration configuration;
    // Held by reference, as are the timers: both must outlive the engine and any coroutine still
    // running on it.
    Executor& executor;
    Timers& timers;
    const FakeWebRTCEngineOptions options;
    const std::shared_ptr<WebRTCEngineCallbacks> callbacks;
    const std::shared_ptr<FakeCustomAudioDevice> audio;
    const CancelToken closing;  // wakes every 5 ms poll at close()
    // Members are destroyed in reverse order, so those declared below are already gone when this
    // destructor waits for the remaining jobs. A job must therefore capture values and never the
    // Impl.
    EventThread events;

    mutable std::mutex lock;  // the engine's lock: never held while calling out
    // Set once and never cleared. Coroutines look at it again after a suspension, since close()
    // can run while they are parked.
    bool closed = false;
    // Stays true after the peer is destroyed, so an engine once joined does not fall back to
    // connecting alone.
    bool paired = false;
    // Weak, because two joined engines would otherwise own each other and never be freed.
    std::weak_ptr<Impl> peer;
    ICEConnectionState ice = ICEConnectionState::new_;
    PeerConnectionState pc = PeerConnectionState::new_;
    bool candidateAdded = false;  // the transport may come up
    // Latched by the first startConnecting() and not reset, so connect() is scheduled at most once
    // per engine. The flag connected follows only after the delay and is cleared when either side
    // closes.
    bool connecting = false;
    bool connected = false;
    bool loopbackAllowed = false;
    // Set before the candidate step runs, so that two racing calls can't both inject. It therefore
    // stays set even when that step fails.
    bool loopbackInjected = false;
    std::optional<std::pair<std::uint16_t, std::string>> pendingLoopback;
    std::vector<std::string> gathered;
    std::vector<std::string> addedCandidates;
    std::optional<std::string> localDescription, remoteDescription;
    std::string scriptedOffer{defaultOffer}, scriptedAnswer{defaultAnswer};
    // One text for each step, used up by the next pass; a second failNext() before that replaces
    // the first.
    std::map<FakeEngineStep, std::string> failures;
    std::set<FakeEngineStep> holds;
    std::vector<std::shared_ptr<Gate>> held;
    std::optional<WebRTCEngineStats> scriptedStats;
    // Refused labels make openDataChannel() throw when it would need a new channel; neverOpen
    // labels get their channel but stay connecting until the caller's timeout. Neither stops a
    // channel that the remote side opens.
    std::set<std::string> refused, neverOpen;
    std::map<std::string, std::shared_ptr<Channel>> channels;
    std::vector<FakeSentMessage> sent;
    std::vector<FakeSenderLimits> limits;
    VideoEncodingLimits encoding;
    std::optional<std::uint64_t> audioMaxBitrate;
    std::uint64_t pushedFrames = 0;
    std::uint64_t keyFrameRequests = 0;
    bool localAudioEnabled = true;
    bool remoteAudioEnabled = true;
    // Until a track is attached, deliverFrame() drops every frame.
    std::optional<std::string> remoteTrack;
    std::vector<std::shared_ptr<VideoRenderer>> renderers;
    // Shared with the queued jobs, which may run after the Impl is gone.
    std::shared_ptr<std::uint64_t> frameCounter = std::make_shared<std::uint64_t>(0);

    // --- helpers; "Locked" ones expect lock held ---
    void emitLocked(std::function<void(WebRTCEngineCallbacks&)> call) {
        // Posting only queues the call, so it may be done under the lock, and doing so keeps
        // events in the order of the changes. The callback itself runs without the lock and may
        // call back into the engine.
        events.post([callbacks = callbacks, call = std::move(call)] { call(*callbacks); });
    }
    // Computes the drain on demand instead of running a timer. With 1000 bytes buffered, 100 bytes
    // per ms and 4 ms since the last look, 600 remain; from 10 ms on the result is 0. A rate of 0
    // leaves the amount as it is.
    std::uint64_t bufferedLocked(Channel& channel) {
        const std::int64_t now = timers.nowMs();
        // A clock reading before the last mark counts as no time; cast to unsigned directly, it
        // would become a huge span and empty the buffer.
        const auto elapsed =
            static_cast<std::uint64_t>(std::max<std::int64_t>(0, now - channel.drainedAtMs));
        const std::uint64_t drained =
            options.drainBytesPerMs ? elapsed * options.drainBytesPerMs : 0;
        // Compared before subtracting, because the unsigned difference would wrap around.
        channel.buffered = drained >= channel.buffered ? 0 : channel.buffered - drained;
        // Moving the mark on makes each millisecond count once, however often the amount is
        // polled.
        channel.drainedAtMs = now;
        return channel.buffered;
    }
    std::shared_ptr<Channel> findLocked(const std::string& label) const {
        const auto found = channels.find(label);
        return found == channels.end() ? nullptr : found->second;
    }
    // Even on a video host there is no sender before a remote description is set, so limits
    // applied earlier have no effect.
    bool hasVideoSenderLocked() const {
        return configuration.role == DeviceRole::host && configuration.enableVideo &&
               remoteDescription.has_value();
    }
    // Sends an event only for a state that really changed, ICE first. The name is taken now, so
    // the event reports this change even if the state moves on before it runs.
    void setStatesLocked(ICEConnectionState newIce, PeerConnectionState newPc) {
        if (newIce != ice) {
            ice = newIce;
            emitLocked([name = iceConnectionStateName(newIce)](auto& c) {
                c.iceConnectionStateChange(name);
            });
        }
        if (newPc != pc) {
            pc = newPc;
            emitLocked([name = peerConnectionStateName(newPc)](auto& c) {
                c.peerConnectionStateChange(name);
            });
        }
    }
    // Null both when the engine was never joined and when its peer has been destroyed; check
    // paired where the two must be told apart.
    std::shared_ptr<Impl> pairedPeerLocked() const { return paired ? peer.lock() : nullptr; }

    // Work for an engine destroyed in the meantime is dropped. The work must still check closed
    // itself, since a closed Impl may well exist.
    void schedule(std::int64_t delayMs, std::function<void(Impl&)> work) {
        timers.schedule(executor, delayMs, [weak = weak_from_this(), work = std::move(work)] {
            if (auto self = weak.lock()) work(*self);
        });
    }

    // A step of an SDP or statistics operation: fails when scripted, waits when held. Gives
    // the failure text, or "engine closed" once closed.
    static Task<std::optional<std::string>> passStep(std::shared_ptr<Impl> self,
                                                     FakeEngineStep step) {
        // Static with self passed by value, so the coroutine frame keeps the Impl alive through
        // the wait.
        std::shared_ptr<Gate> gate;
        {
            std::lock_guard lock(self->lock);
            if (self->closed) co_return "engine closed";
            // A scripted failure goes before a hold: a step with both fails at once and its hold
            // stays armed for the next pass.
            if (auto failure = self->failures.find(step); failure != self->failures.end()) {
                std::string text = std::move(failure->second);
                self->failures.erase(failure);
                co_return text;
            }
            // erase() returns the number removed, so this tests and uses up the hold in one go.
            if (self->holds.erase(step)) {
                gate = std::make_shared<Gate>();
                self->held.push_back(gate);
            }
        }
        // Waits only after the lock is released; a mutex held over a suspension would block the
        // engine and might be unlocked on another thread.
        if (gate && !co_await gate->wait()) co_return "engine closed";
        std::lock_guard lock(self->lock);
        // A released step resumes later through the executor, and close() may have run by then.
        if (self->closed) co_return "engine closed";
        co_return std::nullopt;
    }

    // Records the candidate, then decides who may connect. An unpaired engine connects by itself;
    // of two paired ones, the second to get its candidate starts both.
    static Task<void> injectLoopback(std::shared_ptr<Impl> self, std::uint16_t port,
                                     std::string remoteSDP) {
        if (auto failure = co_await passStep(self, FakeEngineStep::addCandidate))
            throw sdpFailed("addCandidate: " + *failure);
        const std::string entry =
            SDPTransformer::firstMid(remoteSDP) + "|" + loopbackCandidateLine(port);
        std::shared_ptr<Impl> peer;
        {
            std::lock_guard lock(self->lock);
            self->addedCandidates.push_back(entry);
            self->candidateAdded = true;
            peer = self->pairedPeerLocked();
        }
        if (!self->paired) {
            self->startConnecting();
        } else if (peer) {
            // The two engine locks are taken one after the other, never nested, as the peer may be
            // doing the same in the other direction.
            bool peerReady;
            {
                std::lock_guard lock(peer->lock);
                peerReady = peer->candidateAdded && !peer->closed;
            }
            // Each side sets its own flag before reading the other's, so when both run at once at
            // least one sees both set. If both do, the connecting latch absorbs the second start.
            if (peerReady) {
                self->startConnecting();
                peer->startConnecting();
            }
        }
    }

    // Parks the candidate or injects it, at most once per engine. A deferred call without
    // permission only stores port and SDP, replacing any stored before. If permission came first,
    // defer has no effect, and a call without defer grants the permission itself.
    static Task<void> loopbackStep(std::shared_ptr<Impl> self, std::uint16_t port,
                                   std::string remoteSDP, bool defer) {
        {
            std::lock_guard lock(self->lock);
            if (defer && !self->loopbackAllowed) {
                self->pendingLoopback.emplace(port, std::move(remoteSDP));
                co_return;
            }
            self->loopbackAllowed = true;
            if (self->loopbackInjected) co_return;
            self->loopbackInjected = true;
            self->pendingLoopback.reset();
        }
        co_await injectLoopback(self, port, std::move(remoteSDP));
    }

    void startConnecting() {
        {
            std::lock_guard guard(lock);
            if (closed || connecting) return;
            connecting = true;
        }
        schedule(options.connectDelayMs, [](Impl& self) { self.connect(); });
    }

    void connect() {
        std::shared_ptr<Impl> peer;
        {
            std::lock_guard guard(lock);
            if (closed) return;
            // Both transitions are queued under one lock, so observers are told of checking and
            // then connected, while a reader of the state finds only connected.
            setStatesLocked(ICEConnectionState::checking, PeerConnectionState::connecting);
            setStatesLocked(ICEConnectionState::connected, PeerConnectionState::connected);
            // From here on openDataChannel() schedules its own opening; channels made before wait
            // for the timer set at the end of this method.
            connected = true;
            peer = pairedPeerLocked();
        }
        // Only a viewer paired with a video host gets a track by itself. An unpaired one needs
        // attachRemoteVideoTrack() before frames get through.
        if (configuration.role == DeviceRole::viewer && peer && peer->configuration.enableVideo)
            attachTrack("kx-video-host");
        schedule(options.channelOpenDelayMs, [](Impl& self) { self.openConnectingChannels(); });
    }

    // Opens channel (when it is still the label's connecting channel) and announces it to
    // the peer.
    void openChannels(const std::vector<std::shared_ptr<Channel>>& candidates) {
        std::vector<std::shared_ptr<Channel>> opened;
        std::shared_ptr<Impl> peer;
        {
            std::lock_guard guard(lock);
            if (closed) return;
            for (const auto& channel : candidates) {
                // Compares the object, not just the label: a timer may hold a channel since closed
                // and replaced. The state check covers a channel reached by two timers, its own
                // and the one from connect(), when it was created between connecting and the first
                // opening.
                if (findLocked(channel->label) != channel ||
                    channel->state != ChannelState::connecting ||
                    neverOpen.contains(channel->label))
                    continue;
                channel->state = ChannelState::open;
                opened.push_back(channel);
                emitLocked([label = channel->label](auto& c) { c.dataChannelOpen(label); });
            }
            peer = pairedPeerLocked();
        }
        if (!peer) return;
        // Done without the own lock, since acceptRemoteChannel() takes the peer's.
        for (const auto& channel : opened)
            if (!channel->settings.remoteOpened)
                peer->acceptRemoteChannel(channel->label, channel->settings);
    }

    void openConnectingChannels() {
        std::vector<std::shared_ptr<Channel>> waiting;
        bool announce = false;
        {
            std::lock_guard guard(lock);
            // Takes all channels, whatever their state; openChannels() checks each again under the
            // lock, so this copy may be out of date by then.
            for (const auto& [label, channel] : channels) waiting.push_back(channel);
            // Only without a peer: a paired viewer announces its own channels through
            // openChannels().
            announce = !paired && options.announceFixedChannelsOnHost &&
                       configuration.role == DeviceRole::host;
        }
        openChannels(waiting);
        if (announce)
            for (const char* label : fixedChannels)
                acceptRemoteChannel(
                    label, {std::string_view(label) != "pointer",
                            std::string_view(label) == "pointer" ? std::optional<std::int32_t>(0)
                                                                 : std::nullopt,
                            true});
    }

    // The channel starts out open, skipping connecting, and replaces one of the same label without
    // a close event. A caller of openDataChannel() waiting on that label looks it up by name,
    // finds the new channel and returns.
    void acceptRemoteChannel(const std::string& label, FakeChannelSettings settings) {
        std::lock_guard guard(lock);
        if (closed) return;
        settings.remoteOpened = true;
        auto channel = std::make_shared<Channel>();
        channel->label = label;
        channel->settings = settings;
        channel->state = ChannelState::open;
        channel->drainedAtMs = timers.nowMs();
        channels[label] = channel;
        emitLocked([label](auto& c) { c.dataChannelOpen(label); });
    }

    // The peer closed label: its channel here closes too.
    void channelClosedByPeer(const std::string& label) {
        // Unlike closeDataChannel(), this leaves the closed channel in the map, so its settings
        // can still be read until openDataChannel() replaces it.
        std::lock_guard guard(lock);
        auto channel = findLocked(label);
        if (!channel || channel->state == ChannelState::closed) return;
        channel->state = ChannelState::closed;
        emitLocked([label](auto& c) { c.dataChannelClose(label); });
    }

    // The engine loses its transport but is not closed itself, so its owner still has to call
    // close(). As connecting stays latched and connected is false, a channel opened afterwards has
    // no timer to open it and runs into its timeout.
    void peerWentAway() {
        std::lock_guard guard(lock);
        if (closed) return;
        connected = false;
        for (auto& [label, channel] : channels) {
            if (channel->state == ChannelState::closed) continue;
            const bool wasOpen = channel->state == ChannelState::open;
            channel->state = ChannelState::closed;
            // A channel that was still connecting ends silently, as no open event was ever sent
            // for it.
            if (wasOpen) emitLocked([label = label](auto& c) { c.dataChannelClose(label); });
        }
        setStatesLocked(ICEConnectionState::disconnected, PeerConnectionState::disconnected);
    }

    // Messages for a label that is missing or not open here are dropped. The sender isn't told and
    // still lists them as sent.
    void receiveMessage(const std::string& label, std::vector<std::uint8_t> bytes, bool binary) {
        std::lock_guard guard(lock);
        auto channel = findLocked(label);
        if (closed || !channel || channel->state != ChannelState::open) return;
        emitLocked([label, bytes = std::move(bytes), binary](auto& c) {
            c.dataChannelMessage(label, bytes, binary);
        });
    }

    void attachTrack(const std::string& trackId) {
        std::lock_guard guard(lock);
        // An empty optional differs from any string, so the first attach always passes. The same
        // id again is silent, while another id replaces the track and is announced.
        if (closed || remoteTrack == trackId) return;
        remoteTrack = trackId;
        emitLocked([trackId](auto& c) { c.remoteVideoTrackAttached(trackId); });
    }

    void applySenderLimits(std::int64_t maxBitrateBps, std::int64_t minBitrateBps,
                           std::int64_t maxFramerate) {
        std::lock_guard guard(lock);
        if (closed || !hasVideoSenderLocked()) return;
        // The minimum is held to half the maximum but not below 100'000. A maximum of 500'000 with
        // a minimum of 300'000 gives 250'000; a maximum of 150'000 gives 100'000.
        const std::int64_t m =
            std::max<std::int64_t>(100'000, std::min(maxBitrateBps / 2, minBitrateBps));
        // Must be worked out before encoding is overwritten below. An equal maximum doesn't count
        // as lowering.
        const bool lowering = encoding.maxBitrateBps && maxBitrateBps < *encoding.maxBitrateBps;
        const bool low = maxBitrateBps <= 600'000;
        FakeSenderLimits applied;
        applied.maxBitrateBps = maxBitrateBps;
        applied.minBitrateBps = m;
        applied.maxFramerate = maxFramerate;
        applied.scaleResolutionDownBy = low ? 2.0 : 1.0;
        applied.balancedDegradation = low;
        applied.bweMinBitrateBps = m;
        // The headroom over the video maximum has three steps: 500'000 gives 548'000, 2'000'000
        // gives 2'096'000 and 3'000'000 gives 3'192'000. The bounds belong to the lower step, so
        // 600'000 still gets 48'000 and 2'600'000 gets 96'000.
        applied.bweMaxBitrateBps = maxBitrateBps + (low                         ? 48'000
                                                    : maxBitrateBps > 2'600'000 ? 192'000
                                                                                : 96'000);
        // Otherwise left at its default. Going from 4'000'000 down to 2'000'000 sets it to
        // 2'000'000; going back up leaves it untouched.
        if (low || lowering) applied.bweCurrentBitrateBps = maxBitrateBps;
        limits.push_back(applied);
        encoding = {maxBitrateBps, m, maxFramerate};
    }

    void deliverFrame(RemoteVideoFrame frame) {
        std::lock_guard guard(lock);
        if (closed || !remoteTrack) return;
        // The renderer list is copied now: one removed afterwards still gets this frame, one added
        // afterwards does not. The copies also keep the renderers alive until the job has run.
        events.post([callbacks = callbacks, renderers = renderers, counter = frameCounter,
                     frame = std::move(frame)] {
            const std::uint64_t number = ++*counter;  // only this thread counts
            callbacks->remoteVideoRTCFrame(frame);
            callbacks->remoteVideoFrame({frame.width, frame.height, frame.timestampNs, number});
            for (const auto& renderer : renderers) renderer->renderFrame(frame);
        });
    }
};

// --- construction and close ---

std::shared_ptr<FakeWebRTCEngine> FakeWebRTCEngine::make(WebRTCEngineConfiguration configuration,
                                                         Executor& executor, Timers& timers,
                                                         FakeWebRTCEngineOptions options) {
    return std::make_shared<FakeWebRTCEngine>(Private{}, std::move(configuration), executor, timers,
                                              options);
}

FakeWebRTCEngine::FakeWebRTCEngine(Private, WebRTCEngineConfiguration configuration,
                                   Executor& executor, Timers& timers,
                                   FakeWebRTCEngineOptions options)
    : configuration_(std::move(configuration)) {
    // Without a custom device audio_ stays null, which close() allows for.
    if (configuration_.useCustomAudioDevice)
        audio_ = std::make_shared<FakeCustomAudioDevice>(configuration_.audioSampleRate,
                                                         configuration_.audioInputChannels,
                                                         configuration_.audioOutputChannels);
    // Has to come after audio_ is set, because Impl copies that pointer into a const member.
    impl_ = std::make_shared<Impl>(configuration_, executor, timers, options, sharedCallbacks(),
                                   audio_);
    // A viewer's channels exist as connecting from the start, so openDataChannel() for them merely
    // waits. A host starts with none and gets them from its peer or by announcement.
    if (configuration_.role == DeviceRole::viewer) {
        std::lock_guard lock(impl_->lock);
        for (const char* label : fixedChannels) {
            auto channel = std::make_shared<Channel>();
            channel->label = label;
            channel->settings.ordered = std::string_view(label) != "pointer";
            if (!channel->settings.ordered) channel->settings.maxRetransmits = 0;
            impl_->channels[label] = channel;
        }
    }
}

// Suspended coroutines may still own the Impl. Closing wakes them so that they end instead of
// waiting on.
FakeWebRTCEngine::~FakeWebRTCEngine() {
    close();
}

// Has to come before either side gets its candidate, since an engine that is still unpaired at
// that moment connects on its own.
void FakeWebRTCEngine::join(const std::shared_ptr<FakeWebRTCEngine>& host,
                            const std::shared_ptr<FakeWebRTCEngine>& viewer) {
    for (auto [a, b] : {std::pair{host, viewer}, std::pair{viewer, host}}) {
        std::lock_guard lock(a->impl_->lock);
        a->impl_->paired = true;
        a->impl_->peer = b->impl_;
    }
}

void FakeWebRTCEngine::close() {
    Impl& impl = *impl_;
    std::vector<std::shared_ptr<Gate>> held;
    std::shared_ptr<Impl> peer;
    {
        std::lock_guard lock(impl.lock);
        // Makes repeated calls harmless, such as an explicit close() followed by the destructor.
        if (impl.closed) return;
        for (auto& [label, channel] : impl.channels) {
            if (channel->state == ChannelState::open)
                impl.emitLocked([label = label](auto& c) { c.dataChannelClose(label); });
            channel->state = ChannelState::closed;
        }
        impl.channels.clear();
        // Assigned directly and not through setStatesLocked(), so closing sends no state events,
        // only the close events of open channels.
        impl.ice = ICEConnectionState::closed;
        impl.pc = PeerConnectionState::closed;
        impl.connected = false;
        impl.closed = true;
        held.swap(impl.held);
        peer = impl.pairedPeerLocked();
    }
    // Comes after closed is set and the lock released, because the coroutines woken here and by
    // decide(false) take the lock and read the flag.
    impl.closing.cancel();
    for (const auto& gate : held) gate->decide(false);
    if (audio_) audio_->shutdown();
    if (peer) peer->peerWentAway();
}

bool FakeWebRTCEngine::isClosed() const {
    std::lock_guard lock(impl_->lock);
    return impl_->closed;
}

// --- local media ---

bool FakeWebRTCEngine::hasHostVideoSource() const {
    return configuration_.role == DeviceRole::host && configuration_.enableVideo;
}

void FakeWebRTCEngine::pushHostVideoFrame(const PixelBuffer&, std::int64_t width,
                                          std::int64_t height, std::int64_t timestampNs,
                                          VideoRotation rotation) {
    // Frames of an unusable size, or on an engine that isn't a video host, are not even counted. A
    // valid frame counts before the connection is up too, but then goes nowhere.
    if (!hasHostVideoSource() || width <= 0 || height <= 0) return;
    std::shared_ptr<Impl> peer;
    {
        std::lock_guard lock(impl_->lock);
        if (impl_->closed) return;
        ++impl_->pushedFrames;
        if (impl_->connected) peer = impl_->pairedPeerLocked();
    }
    // Only size, time and rotation cross over: the pixel buffer is not used, and the delivered
    // frame carries nullptr as its last member.
    if (peer)
        peer->deliverFrame(
            {static_cast<int>(width), static_cast<int>(height), timestampNs, rotation, nullptr});
}

void FakeWebRTCEngine::setLocalAudioEnabled(bool enabled) {
    std::lock_guard lock(impl_->lock);
    if (!impl_->closed) impl_->localAudioEnabled = enabled;
}

void FakeWebRTCEngine::setRemoteAudioEnabled(bool enabled) {
    std::lock_guard lock(impl_->lock);
    if (!impl_->closed) impl_->remoteAudioEnabled = enabled;
}

// --- offer, answer, loopback candidate ---

Task<std::string> FakeWebRTCEngine::createOffer() {
    // The body goes on with this copy alone, so the engine object may be destroyed while the step
    // is held.
    auto self = impl_;
    if (auto failure = co_await Impl::passStep(self, FakeEngineStep::createOffer))
        throw sdpFailed(*failure);
    std::string local;
    {
        std::lock_guard lock(self->lock);
        local = SDPTransformer::applyingOpusParameters(SDPTransformer::addingVideoStartBitrate(
            self->configuration.preferredVideoCodec, self->scriptedOffer));
        // The engine may have closed between passStep() and taking the lock; throwing here leaves
        // the stored description unchanged.
        if (self->closed) throw sdpFailed("engine closed");
        self->localDescription = local;
    }
    // Candidates are removed from the returned text only; localDescription() keeps them.
    co_return SDPTransformer::removingCandidates(local);
}

Task<std::string> FakeWebRTCEngine::acceptOfferAndCreateAnswer(std::string remoteOfferSDP,
                                                               std::uint16_t port, bool defer) {
    // Passes the steps setRemoteDescription and createAnswer and then, unless the candidate is
    // parked or already injected, addCandidate. A failure in a later step leaves the results of
    // earlier ones in place, such as the stored remote description.
    auto self = impl_;
    std::string remote = SDPTransformer::removingCandidates(remoteOfferSDP);
    if (auto failure = co_await Impl::passStep(self, FakeEngineStep::setRemoteDescription))
        throw sdpFailed(*failure);
    {
        std::lock_guard lock(self->lock);
        // Must precede applySenderLimits() below, since a host has a video sender only once this
        // is set.
        self->remoteDescription = remote;
    }
    if (auto failure = co_await Impl::passStep(self, FakeEngineStep::createAnswer))
        throw sdpFailed(*failure);
    std::string local;
    {
        std::lock_guard lock(self->lock);
        local = SDPTransformer::applyingOpusParameters(SDPTransformer::addingVideoStartBitrate(
            self->configuration.preferredVideoCodec, self->scriptedAnswer));
        self->localDescription = local;
        // Set only on the answering path; an engine that has only made offers reports no audio
        // maximum.
        if (self->configuration.enableAudio) self->audioMaxBitrate = 128000;
    }
    // The starting limits: half of 10'000'000 is above 300'000, so the minimum stays 300'000, the
    // scale is 1.0 and the estimate's ceiling 10'192'000. On a viewer, or without video, nothing
    // happens.
    self->applySenderLimits(10'000'000, 300'000, 60);
    co_await Impl::loopbackStep(self, port, std::move(remote), defer);
    co_return SDPTransformer::removingCandidates(local);
}

Task<void> FakeWebRTCEngine::acceptAnswer(std::string remoteAnswerSDP, std::uint16_t port,
                                          bool defer) {
    // Applies no sender limits, unlike the answering path, and completes once the candidate is
    // recorded or parked, not once the transport is up.
    auto self = impl_;
    std::string remote = SDPTransformer::removingCandidates(remoteAnswerSDP);
    if (auto failure = co_await Impl::passStep(self, FakeEngineStep::setRemoteDescription))
        throw sdpFailed(*failure);
    {
        std::lock_guard lock(self->lock);
        self->remoteDescription = remote;
    }
    co_await Impl::loopbackStep(self, port, std::move(remote), defer);
}

Task<void> FakeWebRTCEngine::allowLoopbackCandidate() {
    auto self = impl_;
    std::optional<std::pair<std::uint16_t, std::string>> pending;
    {
        std::lock_guard lock(self->lock);
        if (self->closed) throw sdpFailed("engine closed");
        // Permission and candidate may come in either order. With nothing parked yet this only
        // sets the flag, and a later loopbackStep() injects at once despite defer.
        self->loopbackAllowed = true;
        if (self->loopbackInjected || !self->pendingLoopback) co_return;
        // Claimed and taken out under one lock, so a second call finds nothing left to inject.
        self->loopbackInjected = true;
        pending = std::exchange(self->pendingLoopback, std::nullopt);
    }
    co_await Impl::injectLoopback(self, pending->first, std::move(pending->second));
}

bool FakeWebRTCEngine::isLoopbackCandidateInjected() const {
    std::lock_guard lock(impl_->lock);
    return impl_->loopbackInjected;
}

std::vector<std::string> FakeWebRTCEngine::gatheredCandidates() const {
    std::lock_guard lock(impl_->lock);
    return impl_->gathered;
}

// --- data channels ---

void FakeWebRTCEngine::sendData(const std::vector<std::uint8_t>& bytes, const std::string& label,
                                bool isBinary) {
    std::shared_ptr<Impl> peer;
    {
        std::lock_guard lock(impl_->lock);
        auto channel = impl_->findLocked(label);
        if (impl_->closed || !channel || channel->state != ChannelState::open) throw notOpen(label);
        // The limit itself is allowed: with a limit of 1000 and 900 buffered, 100 more bytes pass
        // and 101 throw. The call also brings the amount up to date, so the addition below starts
        // from the drained value. A refused message leaves no trace in sent.
        if (impl_->bufferedLocked(*channel) + bytes.size() > impl_->options.sendBufferLimit)
            throw notOpen(label + " sendData returned false");
        channel->buffered += bytes.size();
        impl_->sent.push_back({label, bytes, isBinary});
        // The event carries the size of this message, not the total buffered.
        impl_->emitLocked([label, amount = std::uint64_t{bytes.size()}](auto& c) {
            c.dataChannelBufferedAmountChange(label, amount);
        });
        peer = impl_->pairedPeerLocked();
    }
    if (peer) peer->receiveMessage(label, bytes, isBinary);
}

Task<void> FakeWebRTCEngine::openDataChannel(std::string label, bool ordered,
                                             std::optional<std::int32_t> maxRetransmits,
                                             std::int64_t timeoutMs) {
    auto self = impl_;
    bool scheduleOpen = false;
    {
        std::lock_guard lock(self->lock);
        if (self->closed) throw notOpen(label);
        auto channel = self->findLocked(label);
        const bool usable = channel && channel->state != ChannelState::closing &&
                            channel->state != ChannelState::closed;
        // An existing channel, open or connecting, keeps the settings it was made with; ordered
        // and maxRetransmits matter only for a new one.
        if (usable && channel->state == ChannelState::open) co_return;
        if (!usable) {
            if (self->refused.contains(label)) throw notOpen(label);
            channel = std::make_shared<Channel>();
            channel->label = label;
            channel->settings = {ordered, maxRetransmits, false};
            channel->drainedAtMs = self->timers.nowMs();
            self->channels[label] = channel;
            // Before the transport is up no timer is needed, as openConnectingChannels() will pick
            // this channel up.
            scheduleOpen = self->connected;
        }
        if (scheduleOpen)
            self->schedule(self->options.channelOpenDelayMs,
                           [channel](Impl& impl) { impl.openChannels({channel}); });
    }
    // Checked only after the channel was created, so a timeout of 0 throws but leaves the channel
    // to open later.
    if (timeoutMs < 1) throw notOpen(label + " open timeout");
    // Looks the label up anew each round, because the peer may have replaced the channel. A
    // timeout of 12 allows three sleeps: after two, 10 is below 12, and the third makes 15 and
    // throws. One of 5 or less allows a single sleep.
    for (std::int64_t waited = 0;;) {
        {
            std::lock_guard lock(self->lock);
            auto channel = self->findLocked(label);
            if (!channel || channel->state == ChannelState::closing ||
                channel->state == ChannelState::closed)
                throw notOpen(label);
            if (channel->state == ChannelState::open) co_return;
        }
        co_await sleepFor(self->timers, 5, self->closing);
        if (self->closing.isCancelled()) throw notOpen(label);
        // Counted, not measured: the error follows the last sleep without another look.
        if (waited + 5 >= timeoutMs) throw notOpen(label + " open timeout");
        waited += 5;
    }
}

Task<void> FakeWebRTCEngine::waitForBufferedAmount(std::string label, std::uint64_t threshold,
                                                   std::int64_t timeoutMs) {
    auto self = impl_;
    // No result tells the cases apart: this returns alike when the amount is low enough, the
    // channel isn't open or time has run out. Callers that need to know must ask bufferedAmount().
    if (timeoutMs <= 0) co_return;
    for (std::int64_t waited = 0;;) {
        {
            std::lock_guard lock(self->lock);
            auto channel = self->findLocked(label);
            if (!channel || channel->state != ChannelState::open ||
                self->bufferedLocked(*channel) <= threshold)
                co_return;
        }
        co_await sleepFor(self->timers, 5, self->closing);
        if (waited + 5 >= timeoutMs) co_return;
        waited += 5;
    }
}

void FakeWebRTCEngine::closeDataChannel(const std::string& label) {
    std::shared_ptr<Impl> peer;
    {
        std::lock_guard lock(impl_->lock);
        auto found = impl_->channels.find(label);
        if (found == impl_->channels.end()) return;
        // Copied before the erase, which would otherwise destroy the channel still needed below.
        auto channel = found->second;
        impl_->channels.erase(found);
        const bool wasOpen = channel->state == ChannelState::open;
        channel->state = ChannelState::closed;
        if (wasOpen) impl_->emitLocked([label](auto& c) { c.dataChannelClose(label); });
        // The peer is told only about a channel that was open, since opening is what announces it
        // there.
        if (wasOpen) peer = impl_->pairedPeerLocked();
    }
    if (peer) peer->channelClosedByPeer(label);
}

// Although const, this moves the channel's drain mark forward. Empty means an unknown label; a
// channel closed by the peer still gives a value.
std::optional<std::uint64_t> FakeWebRTCEngine::bufferedAmount(const std::string& label) const {
    std::lock_guard lock(impl_->lock);
    auto channel = impl_->findLocked(label);
    if (!channel) return std::nullopt;
    return impl_->bufferedLocked(*channel);
}

bool FakeWebRTCEngine::isDataChannelOpen(const std::string& label) const {
    std::lock_guard lock(impl_->lock);
    auto channel = impl_->findLocked(label);
    return channel && channel->state == ChannelState::open;
}

// --- sender limits, renderers, statistics ---

void FakeWebRTCEngine::applyVideoSenderLimits(std::int64_t maxBitrateBps,
                                              std::int64_t minBitrateBps,
                                              std::int64_t maxFramerate) {
    impl_->applySenderLimits(maxBitrateBps, minBitrateBps, maxFramerate);
}

VideoEncodingLimits FakeWebRTCEngine::currentVideoEncodingLimits() const {
    std::lock_guard lock(impl_->lock);
    // Empty limits are given while there is no video sender, whatever was applied.
    return impl_->hasVideoSenderLocked() ? impl_->encoding : VideoEncodingLimits{};
}

void FakeWebRTCEngine::addRemoteVideoRenderer(std::shared_ptr<VideoRenderer> renderer) {
    if (!renderer) return;
    std::lock_guard lock(impl_->lock);
    if (impl_->closed) return;
    auto& list = impl_->renderers;
    // A renderer added twice is listed once, so it gets each frame once.
    if (std::find(list.begin(), list.end(), renderer) == list.end()) list.push_back(renderer);
}

// Frames already queued still reach the renderer; call drainEvents() after this before relying on
// silence.
void FakeWebRTCEngine::removeRemoteVideoRenderer(const std::shared_ptr<VideoRenderer>& renderer) {
    std::lock_guard lock(impl_->lock);
    std::erase(impl_->renderers, renderer);
}

Task<WebRTCEngineStats> FakeWebRTCEngine::collectStats() {
    auto self = impl_;
    std::string ice, pc;
    {
        std::lock_guard lock(self->lock);
        // Read before the step, so a held call reports the states from when it was asked, not from
        // when it was released.
        ice = iceConnectionStateName(self->ice);
        pc = peerConnectionStateName(self->pc);
    }
    // A step that doesn't pass is no error here: the text is dropped and the seeded values are
    // returned.
    const bool answered = !(co_await Impl::passStep(self, FakeEngineStep::stats)).has_value();
    std::lock_guard lock(self->lock);
    WebRTCEngineStats stats = WebRTCEngineStats::seed(ice, pc);
    if (answered && !self->closed) {
        if (self->scriptedStats) {
            stats = *self->scriptedStats;
            // Scripted numbers replace the whole record, but the two states stay those of the
            // engine.
            stats.iceConnectionState = ice;
            stats.peerConnectionState = pc;
        } else {
            stats.videoFramesSent = self->pushedFrames;
        }
    }
    co_return stats;
}

// --- scripting ---

void FakeWebRTCEngine::scriptOffer(std::string sdp) {
    std::lock_guard lock(impl_->lock);
    impl_->scriptedOffer = std::move(sdp);
}
void FakeWebRTCEngine::scriptAnswer(std::string sdp) {
    std::lock_guard lock(impl_->lock);
    impl_->scriptedAnswer = std::move(sdp);
}
void FakeWebRTCEngine::failNext(FakeEngineStep step, std::string text) {
    std::lock_guard lock(impl_->lock);
    // A failure for the stats step is ignored, so collectStats() falls back to its seed only when
    // the engine is closed.
    if (step != FakeEngineStep::stats) impl_->failures[step] = std::move(text);
}
void FakeWebRTCEngine::holdNext(FakeEngineStep step) {
    std::lock_guard lock(impl_->lock);
    impl_->holds.insert(step);
}
// Releases the steps held so far; a hold that no step has reached yet stays armed.
void FakeWebRTCEngine::releaseHeld() {
    std::vector<std::shared_ptr<Gate>> held;
    {
        std::lock_guard lock(impl_->lock);
        held.swap(impl_->held);
    }
    for (const auto& gate : held) gate->decide(true);
}
// Counts a step as soon as its gate is listed, which can be just before it parks. Releasing it
// then works too, because the gate keeps the decision.
std::size_t FakeWebRTCEngine::heldCount() const {
    std::lock_guard lock(impl_->lock);
    return impl_->held.size();
}
void FakeWebRTCEngine::scriptStats(WebRTCEngineStats stats) {
    std::lock_guard lock(impl_->lock);
    impl_->scriptedStats = std::move(stats);
}
void FakeWebRTCEngine::refuseChannel(const std::string& label) {
    std::lock_guard lock(impl_->lock);
    impl_->refused.insert(label);
}
void FakeWebRTCEngine::keepChannelConnecting(const std::string& label) {
    std::lock_guard lock(impl_->lock);
    impl_->neverOpen.insert(label);
}
void FakeWebRTCEngine::setBufferedAmount(const std::string& label, std::uint64_t amount) {
    std::lock_guard lock(impl_->lock);
    if (auto channel = impl_->findLocked(label)) {
        channel->buffered = amount;
        // Draining starts from now. With the old mark, the time since the last look would be taken
        // off the new amount at once.
        channel->drainedAtMs = impl_->timers.nowMs();
    }
}

void FakeWebRTCEngine::remoteOpensChannel(const std::string& label) {
    impl_->acceptRemoteChannel(label, {});
}
void FakeWebRTCEngine::remoteSendsMessage(const std::string& label, std::vector<std::uint8_t> bytes,
                                          bool isBinary) {
    impl_->receiveMessage(label, std::move(bytes), isBinary);
}
void FakeWebRTCEngine::remoteClosesChannel(const std::string& label) {
    impl_->channelClosedByPeer(label);
}
// Changes the reported states alone. The connected flag and the channels stay as they are, so a
// scripted disconnect does not stop messages or frames.
void FakeWebRTCEngine::changeConnectionStates(ICEConnectionState ice, PeerConnectionState pc) {
    std::lock_guard lock(impl_->lock);
    impl_->setStatesLocked(ice, pc);
}
void FakeWebRTCEngine::gatherLocalCandidate(const std::string& line) {
    std::lock_guard lock(impl_->lock);
    // Only recorded and announced; neither the local description nor the peer gets the line.
    impl_->gathered.push_back(line);
    impl_->emitLocked([line](auto& c) { c.gatheredLocalCandidate(line); });
}
void FakeWebRTCEngine::attachRemoteVideoTrack(const std::string& trackId) {
    impl_->attachTrack(trackId);
}
void FakeWebRTCEngine::deliverRemoteVideoFrame(RemoteVideoFrame frame) {
    impl_->deliverFrame(std::move(frame));
}
// Waits for this engine's thread alone. After sendData() on one of a pair, it is the receiving
// engine that must be drained to see the message arrive.
void FakeWebRTCEngine::drainEvents() {
    impl_->events.drain();
}

// --- read-back ---

std::vector<FakeSentMessage> FakeWebRTCEngine::sentMessages() const {
    std::lock_guard lock(impl_->lock);
    return impl_->sent;
}
std::vector<FakeSenderLimits> FakeWebRTCEngine::appliedSenderLimits() const {
    std::lock_guard lock(impl_->lock);
    return impl_->limits;
}
std::vector<std::string> FakeWebRTCEngine::addedRemoteCandidates() const {
    std::lock_guard lock(impl_->lock);
    return impl_->addedCandidates;
}
std::optional<std::string> FakeWebRTCEngine::localDescription() const {
    std::lock_guard lock(impl_->lock);
    return impl_->localDescription;
}
std::optional<std::string> FakeWebRTCEngine::remoteDescription() const {
    std::lock_guard lock(impl_->lock);
    return impl_->remoteDescription;
}
std::optional<FakeChannelSettings> FakeWebRTCEngine::channelSettings(
    const std::string& label) const {
    std::lock_guard lock(impl_->lock);
    auto channel = impl_->findLocked(label);
    if (!channel) return std::nullopt;
    return channel->settings;
}
std::vector<std::string> FakeWebRTCEngine::channelLabels() const {
    std::lock_guard lock(impl_->lock);
    std::vector<std::string> labels;
    // The map gives the labels in sorted order. Connecting channels and those closed by the peer
    // are included.
    for (const auto& [label, channel] : impl_->channels) labels.push_back(label);
    return labels;
}
void FakeWebRTCEngine::requestHostKeyFrame() {
    if (!hasHostVideoSource()) return;
    std::lock_guard lock(impl_->lock);
    if (!impl_->closed) ++impl_->keyFrameRequests;
}
std::uint64_t FakeWebRTCEngine::keyFrameRequestCount() const {
    std::lock_guard lock(impl_->lock);
    return impl_->keyFrameRequests;
}
std::uint64_t FakeWebRTCEngine::pushedFrameCount() const {
    std::lock_guard lock(impl_->lock);
    return impl_->pushedFrames;
}
std::optional<bool> FakeWebRTCEngine::localAudioEnabled() const {
    // Empty means the engine has no audio at all, as distinct from audio that is switched off.
    if (!configuration_.enableAudio) return std::nullopt;
    std::lock_guard lock(impl_->lock);
    return impl_->localAudioEnabled;
}
bool FakeWebRTCEngine::remoteAudioEnabled() const {
    std::lock_guard lock(impl_->lock);
    return impl_->remoteAudioEnabled;
}
std::size_t FakeWebRTCEngine::rendererCount() const {
    std::lock_guard lock(impl_->lock);
    return impl_->renderers.size();
}
std::optional<std::uint64_t> FakeWebRTCEngine::audioSenderMaxBitrateBps() const {
    std::lock_guard lock(impl_->lock);
    return impl_->audioMaxBitrate;
}

// --- factory ---

FakeWebRTCEngineFactory::FakeWebRTCEngineFactory(Executor& executor, Timers& timers,
                                                 FakeWebRTCEngineOptions options)
    : executor_(executor), timers_(timers), options_(options) {}

std::shared_ptr<WebRTCEngine> FakeWebRTCEngineFactory::makeEngine(
    const WebRTCEngineConfiguration& configuration) {
    std::lock_guard lock(mutex_);
    if (failNext_) {
        WebRTCEngineError error = *failNext_;
        // Cleared before the throw, so only one call fails. Nothing is made or counted for that
        // call.
        failNext_.reset();
        throw error;
    }
    auto engine = FakeWebRTCEngine::make(configuration, executor_, timers_, options_);
    // Kept weakly, so the factory doesn't keep engines alive.
    made_.push_back(engine);
    if (pairing_) {
        auto other = unjoined_.lock();
        // Pairs an engine with the waiting one of the other role. Of a host, a second host and a
        // viewer, made in that order, the second host replaces the first as the waiting one and is
        // joined to the viewer, while the first stays unpaired.
        if (other && other->configuration().role != configuration.role) {
            if (configuration.role == DeviceRole::host)
                FakeWebRTCEngine::join(engine, other);
            else
                FakeWebRTCEngine::join(other, engine);
            // Without this a third engine could be joined to one that already has a peer.
            unjoined_.reset();
        } else {
            unjoined_ = engine;
        }
    }
    return engine;
}

void FakeWebRTCEngineFactory::setPairing(bool pairing) {
    std::lock_guard lock(mutex_);
    // Affects engines made from now on. An engine left waiting stays so while pairing is off and
    // can still be joined after it is switched on again.
    pairing_ = pairing;
}
void FakeWebRTCEngineFactory::failNextEngine(WebRTCEngineError error) {
    std::lock_guard lock(mutex_);
    failNext_ = std::move(error);
}
std::vector<std::shared_ptr<FakeWebRTCEngine>> FakeWebRTCEngineFactory::engines() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<FakeWebRTCEngine>> alive;
    for (const auto& weak : made_)
        if (auto engine = weak.lock()) alive.push_back(engine);
    return alive;
}
std::shared_ptr<FakeWebRTCEngine> FakeWebRTCEngineFactory::latest(DeviceRole role) const {
    // engines() takes the mutex itself, so it isn't held here. The list is in order of creation,
    // so the search from the end finds the newest living engine of the role.
    auto all = engines();
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if ((*it)->configuration().role == role) return *it;
    return nullptr;
}
std::size_t FakeWebRTCEngineFactory::madeCount() const {
    std::lock_guard lock(mutex_);
    // Includes engines already destroyed, which engines() leaves out.
    return made_.size();
}

}  // namespace kx
