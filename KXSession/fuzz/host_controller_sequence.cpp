// Random sequences of what reaches the host session controller: signed connect requests and
// cancels of three viewers (two paired, one not), sealed messages under the session's real keys
// (well-formed, tampered, replayed, misaddressed, or any JSON the input spells), raw peer
// payloads, data-channel openings and messages through the fake engine, path events of the
// current and of old sessions, owner calls, failing and held signaling sends, failing engine
// steps and jumps of the manual clock. Everything runs on a manual executor and manual timers,
// so one input always takes the same course.
//
// Invariants: at most one session: a session is installed only once every earlier one is over
// for the controller and its ended has been told, so every ended comes before the next
// sessionStarted; never more ended events than sessionStarted ones, and an installed session
// has been reported; every connect request from its own viewer ends in exactly one signed
// reject or in a started session; a request its viewer cancelled before it was answered starts
// no session; once a revocation is done, that viewer gets no session or setup until it is paired
// again; a session keeps at most four punch-ready bodies; once everything is released and
// stopped, no session or setup is left, every start has its end, and the descriptor count is
// back where it started.
//
// Input: a configuration byte, then operations of one opcode byte and their argument bytes; a
// missing byte reads as 0. In texts the input spells, "@A", "@B", "@C" stand for the viewers'
// device ids and "@H" for the host's.
#include <dirent.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "KXMedia/WebRTCEngineError.hpp"
#include "KXSession/tests/HostControllerTestSupport.hpp"
#include "protocol/InputChannelMessage.hpp"
#include "protocol/PointerChannelMessage.hpp"

namespace {

using namespace kx;
using namespace kx::test;

// Milliseconds at which the wall clock starts. The controller's wall clock and now() both add the
// manual timers' time to this value, so request timestamps and the host's idea of the present can
// differ only where an operation asks for it.
constexpr std::int64_t kWallStart = 1'700'000'000'000;
constexpr int kViewers = 3;     // Alice and Bob are paired, Carol is not
// Six ids for up to 200 operations make repeats frequent, so one id is asked for, cancelled and
// started several times in a run. This is why the books below count per key instead of keeping a
// flag.
constexpr int kSessionIds = 6;  // requests name one of six session ids

// Aborts instead of throwing, because the fuzzer records an abort as a crash with its input, while
// an exception could be swallowed by one of the coroutine wrappers below.
[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "host_controller_sequence: %s\n", what.c_str());
    std::abort();
}

// Zero-padded lower-case hex: sid(3) is 31 zeros and a 3. The buffer is 32 digits plus the
// terminating null.
std::string sid(int n) {
    char text[33];
    std::snprintf(text, sizeof text, "%032x", n);
    return text;
}

// The count includes the entries "." and ".." and the descriptor opendir itself holds, so only the
// difference between two calls means anything. Where the directory cannot be opened both calls
// give 0 and the comparison has no effect.
std::size_t openDescriptors() {
    std::size_t n = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir)) ++n;
        ::closedir(dir);
    }
    return n;
}

// Keeps no line; counts the session ends the controller has begun.
class EndCountingLog final : public UnifiedLog {
  public:
    // Ties the harness to the wording of the controller's log line: if that prefix changes, the
    // count stays at 0 and the checks against started_ fail on runs that are correct.
    void write(std::string_view, std::string_view, std::string_view line) override {
        if (line.starts_with("host session_end reason=")) ++endsBegun;
    }
    // Grows over the whole process, since the log belongs to Fixed; a Run takes its starting value
    // and works with the difference.
    std::size_t endsBegun = 0;
};

// Reads the input front to back and never rewinds, so the order in which operations take their
// bytes is the input format. Changing it gives saved inputs another meaning.
class Input {
  public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool more() const { return at_ < size_; }
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::string text() {
        // The text is preceded by one length byte, so it holds at most 255 bytes.
        const std::size_t n = std::min<std::size_t>(byte(), size_ - at_);
        std::string out(reinterpret_cast<const char*>(data_ + at_), n);
        at_ += n;
        return out;
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Data channels carry bytes, so the JSON text of a message is copied into a byte vector, in the
// form the fake engine and handleDataChannelMessage take.
template <class M>
std::vector<std::uint8_t> wire(const M& message) {
    const std::string text = KXJSONCoding::makeEncoder().encode(message);
    return {text.begin(), text.end()};
}

// A punch plan asks for no punch run: a run takes seconds of real time on worker threads,
// beyond the manual clock.
PunchPlanBody withoutRun(PunchPlanBody plan) {
    plan.phaseB.strategy = PunchStrategy::none;
    return plan;
}

// What lives as long as the process: the host's identity, a diagnostics log that keeps nothing,
// and the socket that candidate paths point at (nothing reads it; probes land somewhere local).
struct Fixed {
    DeviceIdentity host = DeviceIdentity::generateSoftware();
    // The diagnostics object below is given this member's address, so the log has to stay declared
    // before it: members are built in order and destroyed in reverse.
    EndCountingLog systemLog;
    KXSessionDiagnostics diagnostics{std::filesystem::path(), 1 << 20,
                                     KXSessionDiagnostics::Dependencies{std::nullopt, &systemLog}};
    // Port 0 lets the system pick a free port; the constructor reads the result back and puts it
    // in the prepared addresses.
    BoundUDPSocket viewerSocket{std::nullopt, false, std::string("127.0.0.1"), 0};

    // Real labels next to malformed file labels and an unknown one. Operations pick an entry by a
    // byte modulo the size, so adding or moving entries here, in messages or in sealed changes
    // what saved inputs do.
    std::vector<std::string> labels{"control",   "input", "pointer", "clip", "file-tx-0123456789ab",
                                    "file-../x", "file-", "other"};
    std::vector<std::vector<std::uint8_t>> messages;
    std::vector<SealedMessage> sealed;

    Fixed() {
        using C = ControlChannelMessage;
        // Mostly well-formed messages for several channels, sent on whatever label the input
        // picks, so a pointer message also arrives on "control". The file cancel with "../x" and
        // the last entry, which is not JSON, cover bad content.
        messages = {
            wire(C::ping(ControlTimestamp{1234})),
            wire(C::end(ControlEnd{SessionEndReason::viewerClosed, std::nullopt})),
            wire(C::videoPrefs(ControlVideoPrefs{VideoQualityMode::smooth, 5, std::nullopt})),
            wire(C::micState(ControlToggle{true})),
            wire(C::audioDownlink(ControlToggle{false})),
            wire(C::displaySelect(ControlDisplaySelect{"main"})),
            wire(
                C::fileOffer(FileOfferMessage{"tx-0123456789ab", "a.txt", 3, 0, {}, std::nullopt})),
            wire(C::fileCancel(FileCancelMessage{"tx-0123456789ab"})),
            wire(C::fileCancel(FileCancelMessage{"../x"})),
            wire(C::unlockScreen(ControlUnlockScreen{"secret"})),
            wire(C::unlockScreen(ControlUnlockScreen{""})),
            wire(InputChannelMessage::text(TextInputMessage{"a"})),
            wire(InputChannelMessage::releaseAll()),
            wire(PointerChannelMessage::move(PointerMoveMessage{0.5, 0.5})),
            wire(ClipChannelMessage::get(ClipGetMessage{"pull-1", ClipboardKind{}})),
            {'{', 'x'},
        };
        const std::uint16_t port = viewerSocket.localPort();
        // Gives lanCount addresses on consecutive ports starting at the bound one. With lanCount 2
        // the first entry reaches viewerSocket and the second names the next port up.
        auto description = [port](std::int64_t attempt, std::size_t lanCount) {
            NetInfoBody body;
            body.attempt = attempt;
            for (std::size_t i = 0; i < lanCount; ++i)
                body.lan.push_back({"127.0.0.1", static_cast<std::uint16_t>(port + i)});
            return body;
        };
        // Nine LAN entries plus one IPv6 and one primary address, eleven in all, to exercise a
        // description with far more candidates than the others.
        NetInfoBody wide = description(1, 9);
        wide.ipv6 = {{"::1", port}};
        wide.primary = HostPort{"127.0.0.2", port};
        using S = SealedMessage;
        // The punch-ready bodies carry six different attempts, 1 to 6, which is more than the four
        // a session may keep; without the surplus checkPunchReadyBodies() could not be put to the
        // test from this list.
        sealed = {
            S::netInfo(description(1, 1)),
            S::netInfo(wide),
            S::netInfo(description(2, 1)),
            S::netInfo(description(3, 2)),
            S::netInfo(description(0, 0)),
            S::punchReady(PunchReadyBody{1, 2, std::nullopt, std::nullopt}),
            S::punchReady(PunchReadyBody{2, 0, std::nullopt, std::nullopt}),
            S::punchReady(PunchReadyBody{3, 1, std::nullopt, std::nullopt}),
            S::punchReady(PunchReadyBody{4, 1, std::nullopt, std::nullopt}),
            S::punchReady(PunchReadyBody{5, 1, std::nullopt, std::nullopt}),
            S::punchReady(PunchReadyBody{6, 1, std::nullopt, std::nullopt}),
            S::pathLost(PathLostBody{"lan-v4-0", "timeout"}),
            S::sdpOffer(SDPBody{"offer"}),
            S::sessionEnd(SessionEndBody{SessionEndReason::viewerClosed, std::nullopt}),
            S::sessionEnd(SessionEndBody{SessionEndReason::takenOver, "Mallory"}),
            S::punchPlan(withoutRun(PunchPlanBody{})),
            S::punchResult(PunchResultBody{1, "easy", true, 3, 40}),
            S::relayReady(RelayReadyBody{7}),
            S::pathStatus(PathStatusBody{"lan-v4-0", PathKind::lan, IPFamily::ipv4, 3}),
            S::sdpAnswer(SDPBody{"answer"}),
        };
    }
};

Fixed& fixed() {
    // Built on the first call and shared by every input of the process, so nothing an input does
    // may leave state here that a later one depends on. The log's counter is the exception, and
    // Run allows for it.
    static Fixed f;
    return f;
}

// Addresses the input spells are moved onto this machine: the host sends probes to them; and a
// punch plan is kept from starting a run.
void keepLocal(SealedMessage& message) {
    // Only addresses are rewritten; ports and the other fields stay as the input spelled them.
    auto local = [](std::vector<StunSample>& samples) {
        for (StunSample& sample : samples) sample.ip = "127.0.0.1";
    };
    if (const auto* info = message.get<SealedMessage::Kind::netInfo>()) {
        // The body is copied before it is changed because get() yields a pointer to the contents
        // of message, which the assignment at the end of this branch replaces.
        NetInfoBody body = *info;
        for (HostPort& entry : body.lan) entry.ip = "127.0.0.1";
        for (HostPort& entry : body.ipv6) entry.ip = "::1";
        if (body.primary) body.primary->ip = "127.0.0.2";
        for (std::string& ip : body.mapping.egressIps) ip = "127.0.0.1";
        local(body.mapping.samples);
        message = SealedMessage::netInfo(std::move(body));
    } else if (const auto* plan = message.get<SealedMessage::Kind::punchPlan>()) {
        message = SealedMessage::punchPlan(withoutRun(*plan));
    } else if (const auto* ready = message.get<SealedMessage::Kind::punchReady>()) {
        PunchReadyBody body = *ready;
        if (body.beforeSamples) local(*body.beforeSamples);
        if (body.afterSamples) local(*body.afterSamples);
        message = SealedMessage::punchReady(std::move(body));
    }
}

// One input's world: a controller with fake engines, transport, store and clock, three scripted
// viewers, and the books that the checks compare with the controller's behaviour. Call step() for
// each operation and finish() once at the end; finish() lets go of host_, so no step() may follow
// it.
class Run {
  public:
    explicit Run(std::uint8_t config) {
        FakeWebRTCEngineOptions options;
        options.announceFixedChannelsOnHost = false;  // channels open only when the input says
        engines_ = std::make_shared<FakeWebRTCEngineFactory>(*executor_, timers_, options);
        KXHostSessionController::Config hostConfig;
        hostConfig.loopbackOnlyForTesting = true;
        hostConfig.pathManagerThreads = false;
        KXHostSessionController::Dependencies deps{
            .identity = fixed().host,
            .transport = transport_,
            .store = store_,
            .timers = &timers_,
            .wallNowMs = timers_.wallClock(kWallStart),
            .monotonicNowMs = SteadyClock([this] { return timers_.nowMs(); }),
            .engineFactory = engines_,
            .probeEnvironment = {},
            .makePathManager = {},
            .diagnostics = &fixed().diagnostics,
        };
        host_ = KXHostSessionController::make(executor_, hostConfig, std::move(deps));
        // The handler is set before anything is spawned, so observe() sees the first event too. It
        // captures a plain this, which holds because finish() resets host_ while the Run still
        // exists.
        host_->setEventHandler([this](const HostSessionEvent& event) { observe(event); });
        for (int v = 0; v < 2; ++v) {
            // Bits 0 and 1 choose view access for Alice and Bob, bits 2 and 3 set their confirm
            // argument. A config of 5 gives Alice view access with confirm set, and Bob control
            // access without it.
            const AccessLevel access = config & (1 << v) ? AccessLevel::view : AccessLevel::control;
            pair(v, access, config & (4 << v));
        }
        // Queued behind the two store writes, so that the controller reads a store that already
        // holds both pairings; settle() then runs them before the first operation.
        background(host_->reloadPairedDevices());
        settle();
    }

    // Runs one operation, lets its consequences play out, then compares the controller's state
    // with the books. The checks come after settle() because operations mostly just queue work,
    // and a state seen halfway through a task proves nothing.
    void step(Input& in) {
        // The opcode is taken modulo 12, so every byte value is an operation and 0, 12 and 24 mean
        // the same one.
        const std::uint8_t op = in.byte();
        if (trace_)
            std::fprintf(stderr, "op %d at %lld ms\n", op % 12,
                         static_cast<long long>(timers_.nowMs()));
        switch (op % 12) {
            case 0:
                connect(in);
                break;
            case 1: {
                // One byte holds both choices: the remainder by 3 is the viewer and the quotient,
                // modulo 6, the session id. For 7 that is viewer 1 (Bob) and 7 / 3 = 2, so sid(3).
                const std::uint8_t a = in.byte();
                const std::string id = sid(1 + a / kViewers % kSessionIds);
                // Noted before the delivery, because it must record which requests were unanswered
                // before the controller learned of the cancel.
                noteCancel({viewers_[a % kViewers].id(), id});
                deliver(a % kViewers,
                        PeerPayload(ConnectCancelMessage{id, std::nullopt, std::nullopt}));
                break;
            }
            case 2: {
                // Each byte gets its own statement where an operation reads several. As arguments
                // of one call their order of evaluation would be up to the compiler, and the same
                // input could run differently elsewhere.
                const std::uint8_t a = in.byte();
                const std::uint8_t which = in.byte();
                sealed(a % kViewers, fixed().sealed[which % fixed().sealed.size()], in.byte());
                break;
            }
            case 3: {
                const int v = in.byte() % kViewers;
                std::optional<SealedMessage> message;
                try {
                    message = KXJSONCoding::decode<SealedMessage>(spelled(in.text()));
                } catch (const std::exception&) {
                }
                // Text that is no sealed message uses up its bytes and does nothing else; only
                // messages that decode are sealed and sent, with flags 0, so they reach the
                // controller unaltered.
                if (!message) break;
                keepLocal(*message);
                sealed(v, *message, 0);
                break;
            }
            case 4:
                rawPayload(in);
                break;
            case 5: {
                // A prepared message on any label: the first byte picks the channel, the second
                // the message, the third how dataMessage() delivers it.
                const std::string& label = fixed().labels[in.byte() % fixed().labels.size()];
                const std::uint8_t which = in.byte();
                dataMessage(label, fixed().messages[which % fixed().messages.size()], in.byte());
                break;
            }
            case 6: {
                const std::string& label = fixed().labels[in.byte() % fixed().labels.size()];
                const std::string text = in.text();
                dataMessage(label, {text.begin(), text.end()}, in.byte());
                break;
            }
            case 7: {
                const std::uint8_t a = in.byte();
                if (auto engine = sessionEngine()) {
                    // There are eight labels, so the top bit does not influence the choice: 0x81
                    // is 129, 129 % 8 is 1, and the bit closes "input" where 0x01 opens it.
                    const std::string& label = fixed().labels[a % fixed().labels.size()];
                    if (a & 0x80)
                        engine->remoteClosesChannel(label);
                    else
                        engine->remoteOpensChannel(label);
                }
                break;
            }
            case 8:
                pathEvent(in);
                break;
            case 9:
                owner(in);
                break;
            case 10: {
                // Time stands still except here and in finish(), so time-outs are reached only by
                // inputs that use this operation, and several operations can happen at one and the
                // same millisecond.
                static constexpr std::int64_t kSteps[] = {1,    5,    30,    59,   60,   90,
                                                          150,  200,  500,   1000, 2000, 2500,
                                                          5000, 9000, 18000, 30000};
                timers_.advanceBy(kSteps[in.byte() % std::size(kSteps)]);
                break;
            }
            case 11:
                faults(in);
                break;
        }
        settle();
        checkInstalledIsReported();
        checkRevokedStayOut();
        checkPunchReadyBodies();
    }

    // Lets everything go on, stops what runs and checks what must hold at the end.
    void finish() {
        // Failures and holds are lifted first. A transport that still failed or held sends could
        // keep sessions from ending and would make the final checks fail without a fault in the
        // controller.
        transport_->failSends = false;
        transport_->holdIf = nullptr;
        transport_->holdAuth = false;
        // Repeated because each release or expired timer can start work that again waits for an
        // engine step or a timer, for instance a setup that becomes a session only after the first
        // stop.
        for (int round = 0; round < 3; ++round) {
            transport_->releaseHeld(false);
            for (const auto& engine : engines_->engines()) engine->releaseHeld();
            settle();
            timers_.advanceBy(200'000);  // approvals run out, watchdogs and retirements fire
            settle();
            background(host_->stopSession(SessionEndReason::hostQuit, false, std::nullopt));
            // Stopped in every round, since an input may have started the loop and it would
            // otherwise outlast the stop of the session.
            host_->stopIdlePreprobeLoop();
            settle();
        }
        // The last stop can itself arm timers; this lets them run out before the state is judged.
        timers_.advanceBy(200'000);
        settle();
        if (host_->activeSessionId()) fail("a session is left after the stop");
        if (host_->hasSetupReservationForTesting()) fail("a setup reservation is left");
        // observe() has already ruled out more ends than starts, so a difference here means that a
        // session's ended event never came.
        if (ended_ != started_.size()) fail("a started session never ended");
        // The same balance taken from the log instead of the events: with three sessions started,
        // both counters have to stand at 3.
        if (endsBegun() != started_.size()) fail("more ends than sessions");
        checkAnswers();
        // Gives up the harness's reference, then runs what that leaves queued, so that resources
        // held by the controller or its tasks can go before the descriptors are counted again.
        host_.reset();
        settle();
    }

    // Declared before the other members and so destroyed after them: timers_ refers to the
    // executor itself and not to the shared pointer.
    std::shared_ptr<ManualExecutor> executor_ = std::make_shared<ManualExecutor>();

  private:
    void pair(int v, AccessLevel access, bool confirm) {
        // The counter makes revocations still in progress void, and the flag is cleared at once
        // instead of after the store write, so from this moment a session of this viewer is no
        // longer reported as an error.
        ++pairings_[v];
        revoked_[v] = false;
        background(store_->upsertViewer(viewers_[v].record(access, confirm)));
    }

    // A revocation counts as done once revokeViewer has returned with no pairing of that
    // viewer begun meanwhile.
    void revoke(int v) {
        // The pairing count is taken now and compared when the call returns. If it was 1 and a
        // pairing raises it to 2 meanwhile, the revocation does not mark the viewer, because a
        // session may then be legitimate.
        spawn(*executor_,
              afterwards(host_->revokeViewer(viewers_[v].id()), [this, v, pairings = pairings_[v]] {
                  if (pairings_[v] == pairings) revoked_[v] = true;
              }));
    }
    // Runs done after the task whether it returned or threw, so a revocation that ended in an
    // exception is held to the same promise as one that succeeded.
    static Task<> afterwards(Task<> task, std::function<void()> done) {
        try {
            co_await std::move(task);
        } catch (const std::exception&) {
        }
        done();
    }

    std::int64_t now() const { return kWallStart + timers_.nowMs(); }

    // Operations are expected to fail under injected faults, and which error they throw is not
    // judged here. Exceptions not derived from std::exception still get through.
    static Task<> swallow(Task<> task) {
        try {
            co_await std::move(task);
        } catch (const std::exception&) {
        }
    }
    template <class T>
    static Task<> swallowValue(Task<T> task) {
        try {
            (void)co_await std::move(task);
        } catch (const std::exception&) {
        }
    }
    // Starts a task without waiting for its result. A held send or engine step can keep it pending
    // over many later operations, which is how owner calls come to overlap.
    void background(Task<> task) { spawn(*executor_, swallow(std::move(task))); }

    // Runs until nothing is queued on the executor and nothing is in flight in an engine.
    void settle() {
        // Engines are drained before the executor runs, so a round in which the executor had
        // nothing to do means both are idle. The limit of 64 rounds keeps work that goes on
        // queuing itself from hanging the run; the engine list is read anew each round because
        // tasks may add engines.
        for (int round = 0; round < 64; ++round) {
            for (const auto& engine : engines_->engines()) engine->drainEvents();
            if (executor_->runReady() == 0) return;
        }
    }

    std::string spelled(std::string text) const {
        const std::pair<const char*, std::string> names[] = {{"@A", viewers_[0].id()},
                                                             {"@B", viewers_[1].id()},
                                                             {"@C", viewers_[2].id()},
                                                             {"@H", fixed().host.deviceId()}};
        // The search goes on behind the inserted id, so a mark inside an id could not make the
        // replacement repeat forever.
        for (const auto& [mark, id] : names)
            for (std::size_t at = text.find(mark); at != std::string::npos;
                 at = text.find(mark, at + id.size()))
                text.replace(at, 2, id);
        return text;
    }

    // The sender on the envelope is chosen apart from the payload, which lets callers send one
    // viewer's message under another's name.
    void deliver(int from, const PeerPayload& payload) {
        host_->receiveEnvelope(peerRecv(viewers_[from].id(), payload));
    }

    void connect(Input& in) {
        const std::uint8_t a = in.byte();
        // Flag 1 sets the request's optional argument, 2 dates it 200 seconds back, 4 has the next
        // viewer carry it, 8 uses a malformed session id, 16 adds a cancel. Flags 6 from Alice
        // give an old request that arrives from Bob.
        const std::uint8_t flags = in.byte();
        const int v = a % kViewers;
        const std::string id =
            flags & 8 ? std::string("bad/id") : sid(1 + a / kViewers % kSessionIds);
        const std::int64_t at = now() - (flags & 2 ? 200'000 : 0);
        const auto request =
            viewers_[v].request(id, at, flags & 1 ? std::optional<bool>(true) : std::nullopt);
        const int sender = flags & 4 ? (v + 1) % kViewers : v;
        // Counted before the delivery, so the entry exists when an answer or start comes. A
        // request carried by someone else is left out, and checkAnswers() therefore also fails if
        // the host sends a reject for it.
        if (sender == v) ++requests_[{viewers_[v].id(), id}];
        deliver(sender, PeerPayload(request));
        // flags 16: the viewer's cancel right behind it, in the same batch.
        if (flags & 16) {
            noteCancel({viewers_[v].id(), id});
            deliver(v, PeerPayload(ConnectCancelMessage{id, std::nullopt, std::nullopt}));
        }
    }

    // The viewer's channel of its latest accepted session, when the host accepted one since.
    void refreshChannel(int v) {
        const std::size_t accepts = viewers_[v].acceptCount(*transport_);
        if (accepts == acceptsTaken_[v]) return;
        // Recorded before the accept is opened, so one that the viewer cannot use is tried once
        // and not again at every later message.
        acceptsTaken_[v] = accepts;
        try {
            viewers_[v].takeAccept(*transport_);
        } catch (const std::exception&) {
        }
    }

    // flags: 1 tampered, 2 another session id, 4 the viewer's previous envelope again,
    // 8 carried by another device.
    void sealed(int v, const SealedMessage& message, std::uint8_t flags) {
        refreshChannel(v);
        // Sent as it stands when the viewer has no channel yet: the ciphertext is a fixed filler
        // sealed with no key, so the controller also gets sealed envelopes from viewers without a
        // session.
        SealedEnvelope envelope{sid(1), 1, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"};
        if (viewers_[v].hasChannel()) {
            try {
                envelope = viewers_[v].seal(message);
            } catch (const std::exception&) {
                return;
            }
        }
        // Changes the middle character to A, or to B if it was A already, so the ciphertext
        // differs from the sealed one in every case.
        if (flags & 1 && !envelope.ct.empty())
            envelope.ct[envelope.ct.size() / 2] =
                envelope.ct[envelope.ct.size() / 2] == 'A' ? 'B' : 'A';
        // The upper four bits of flags choose the id: 0x22 is 34, 34 / 16 is 2, giving sid(3). The
        // choice can coincide with the right id.
        if (flags & 2) envelope.sessionId = sid(1 + flags / 16 % kSessionIds);
        // Takes precedence over the two changes above: the envelope just built is dropped and the
        // earlier one goes out exactly as it was sent, including any tampering. On a viewer's
        // first message there is nothing to repeat and the new envelope is used.
        if (flags & 4 && lastSealed_[v]) envelope = *lastSealed_[v];
        lastSealed_[v] = envelope;
        deliver(flags & 8 ? (v + 1) % kViewers : v, PeerPayload(envelope));
    }

    // Any peer payload the input spells, from one of the viewers.
    void rawPayload(Input& in) {
        const int v = in.byte() % kViewers;
        // Decoding has two stages: text that is not JSON is dropped, whereas JSON that is no peer
        // payload still goes to the controller. The second decoding serves only the count of
        // requests.
        JSONValue value;
        try {
            value = KXJSONCoding::decode<JSONValue>(spelled(in.text()));
        } catch (const std::exception&) {
            return;
        }
        try {
            const auto payload = KXJSONCoding::fromJSONValue<PeerPayload>(value);
            if (const auto* request = payload.get<ConnectRequestMessage>())
                if (request->viewerId == viewers_[v].id())
                    ++requests_[{viewers_[v].id(), request->sessionId}];
        } catch (const std::exception&) {
        }
        host_->receiveEnvelope(WSEnvelope{1, "s-1", std::nullopt, 0,
                                          PeerRecvBody{viewers_[v].id(), std::move(value)}});
    }

    std::shared_ptr<FakeWebRTCEngine> sessionEngine() const {
        const auto* session = host_->activeSessionForTesting();
        // Null without an installed session, and also while that session has no engine of the fake
        // type, so callers test the result before use.
        if (!session) return nullptr;
        return std::dynamic_pointer_cast<FakeWebRTCEngine>(session->webrtc);
    }

    std::string sessionOrOld(std::uint8_t pick) const {
        // An even pick means the active session; an odd one, or an even one without a session,
        // picks one of the six ids. 5 gives 5 / 2 = 2 and so sid(3), which may be current, long
        // over or never used.
        if (pick % 2 == 0)
            if (auto active = host_->activeSessionId()) return *active;
        return sid(1 + pick / 2 % kSessionIds);
    }

    // flags: 1 binary; 2 straight into the controller under a chosen session id, else through
    // the engine's channel.
    void dataMessage(const std::string& label, std::vector<std::uint8_t> data, std::uint8_t flags) {
        const bool binary = flags & 1;
        // The direct way needs neither an open channel nor a session, so it covers messages that
        // arrive after an end. The other way does nothing when there is no fake engine.
        if (flags & 2) {
            background(host_->handleDataChannelMessage(label, std::move(data), binary,
                                                       sessionOrOld(flags / 4)));
        } else if (auto engine = sessionEngine()) {
            engine->remoteSendsMessage(label, std::move(data), binary);
        }
    }

    void pathEvent(Input& in) {
        static const char* const kIds[] = {"lan-v4-0", "lan-v4-alt-0", "direct-v4", "direct-v6",
                                           "relay-1",  "relay-7",      "punched-2", "lan-v4-0-3"};
        const std::string sessionId = sessionOrOld(in.byte());
        const std::uint8_t kind = in.byte();
        const std::string id = kIds[in.byte() % std::size(kIds)];
        // One byte feeds several fields: modulo 4 the allocation and path kind, 8 the address
        // family, 16 a flag, and the whole value a measurement. 25 means allocation 1, IPv6 and
        // the flag set. The path id has its own byte, so id and allocation need not match.
        const std::uint8_t value = in.byte();
        const std::uint64_t allocation = value % 4u;
        const PathKind pathKind = static_cast<PathKind>(value % 4);
        const IPFamily family = value & 8 ? IPFamily::ipv6 : IPFamily::ipv4;
        using E = PathManagerEvent;
        std::optional<PathManagerEvent> event;
        switch (kind % 7) {
            case 0:
                event = E::PathSelected{id, pathKind, family, static_cast<double>(value)};
                break;
            case 1:
                event = E::Recovered{id, pathKind, family};
                break;
            case 2:
                event = E::Degraded{id};
                break;
            case 3:
                event = E::Lost{id, value & 1 ? "peer_closed" : "timeout"};
                break;
            case 4:
                event = E::RelayBound{id, allocation, value * 1000u};
                break;
            case 5:
                event = E::RelayBindRejected{id, allocation, value, (value & 16) != 0};
                break;
            default:
                event = E::StandbyFailover{id, "relay-1", family, value, (value & 16) != 0};
        }
        host_->postPathEvent(sessionId, std::move(*event));
    }

    void owner(Input& in) {
        const std::uint8_t op = in.byte();
        // All calls share this one argument byte, with different bits for different calls. The
        // values below are derived up front and many calls use just one of them.
        const std::uint8_t b = in.byte();
        const std::string chosen = sid(1 + b % kSessionIds);
        const SessionEndReason reason = static_cast<SessionEndReason>(b % 17);
        const std::string tid = b & 0x40 ? "../x" : "tx-0123456789ab";
        auto& h = *host_;
        switch (op % 28) {
            case 0:
                background(h.setPaused(b & 1));
                break;
            case 1:
                background(h.updatePermissions(b & 1, b & 2));
                break;
            case 2:
                h.respondToApproval(chosen, b & 0x80);
                break;
            case 3:
                h.expireApproval(chosen);
                break;
            case 4:
                revoke(b % kViewers);
                break;
            case 5:
                background(h.reloadPairedDevices());
                break;
            case 6:
                pair(b % kViewers, b & 0x10 ? AccessLevel::view : AccessLevel::control, b & 0x20);
                break;
            case 7:
                // Removes the pairing from the store alone, without the controller's revocation.
                // revoked_ stays as it is, so checkRevokedStayOut() expects nothing new after
                // this.
                background(store_->removeViewer(viewers_[b % kViewers].id(), b & 0x80));
                break;
            case 8: {
                std::vector<DisplayInfo> displays{{"main", "Main Display", 1920, 1080, 2.0, true},
                                                  {"side", "Side", 1280, 720, 1.0, false}};
                // Keeps none, one or both displays. 0x82 is 130 and 130 % 3 is 1, so "side" is
                // then passed as the second argument although the list holds only "main".
                displays.resize(b % 3);
                background(h.updateDisplays(
                    displays, b & 0x80 ? std::optional<std::string>("side") : std::nullopt));
                break;
            }
            case 9:
                background(h.updateScreenLocked(b & 1));
                break;
            case 10:
                background(h.updateMicDriverStatus(static_cast<AudioDriverStatus>(b % 3)));
                break;
            case 11:
                background(h.handleSignalingReconnected());
                break;
            case 12:
                background(h.stopSession(
                    reason, b & 0x80, b & 0x40 ? std::optional<std::string>("Bob") : std::nullopt));
                break;
            case 13:
                background(h.stopSessionIfCurrent(chosen, reason, b & 0x80, std::nullopt));
                break;
            case 14:
                h.sendNotice("capture_failed", "Capture failed");
                break;
            case 15:
                h.sendClipboard(ClipChannelMessage::get(ClipGetMessage{"pull-1", ClipboardKind{}}));
                break;
            case 16:
                h.sendFileControl(ControlChannelMessage::fileCancel(FileCancelMessage{tid}));
                break;
            case 17:
                background(h.sendFileChunk(tid, {1, 2, 3}));
                break;
            case 18:
                background(h.flushFileChannel(tid));
                break;
            case 19:
                h.closeFileChannel(tid);
                break;
            case 20:
                // sendSealed() returns a value, so it needs the wrapper that discards one;
                // background() takes tasks without a result.
                spawn(*executor_,
                      swallowValue(h.sendSealed(SealedMessage::pathLost(PathLostBody{}))));
                break;
            case 21:
                h.startIdlePreprobeLoop();
                break;
            case 22:
                h.stopIdlePreprobeLoop();
                break;
            case 23:
                background(h.refreshIdlePreprobeIfNeeded());
                break;
            case 24:
                background(h.sendHostState());
                break;
            case 25:
                h.removeReplacedRelayPaths();
                break;
            case 26:
                background(h.reportStats(sessionOrOld(b)));
                break;
            default:
                h.armLostWatchdog(sessionOrOld(b), "fuzz");
                break;
        }
    }

    void faults(Input& in) {
        const std::uint8_t op = in.byte();
        const std::uint8_t b = in.byte();
        // The two predicates say which outgoing messages the transport holds back. There is one
        // holdIf slot, so cases 2 and 3 replace each other's filter, and an even b in either
        // clears it.
        auto peerSends = [](const WSMessageBody& m) {
            return m.get<WSMessageBody::Case::peerSend>() != nullptr;
        };
        auto endReports = [](const WSMessageBody& m) {
            return m.get<WSMessageBody::Case::sessionEnded>() != nullptr;
        };
        const auto engine = sessionEngine();
        const auto step = static_cast<FakeEngineStep>(b % 5);
        switch (op % 11) {
            case 0:
                // A switch, not a single failure: sends go on failing through later operations
                // until this comes up again or finish() turns it off.
                transport_->failSends = !transport_->failSends;
                break;
            case 1:
                transport_->holdAuth = !transport_->holdAuth;
                break;
            case 2:
                transport_->holdIf =
                    b & 1 ? std::function<bool(const WSMessageBody&)>(peerSends) : nullptr;
                break;
            case 3:
                transport_->holdIf =
                    b & 1 ? std::function<bool(const WSMessageBody&)>(endReports) : nullptr;
                break;
            case 4:
                transport_->releaseHeld(b & 1);
                break;
            case 5:
                // Lets held sends finish out of order. The test for an empty queue also keeps the
                // modulo from dividing by zero.
                if (transport_->heldCount() > 0)
                    transport_->releaseHeldAt(b % transport_->heldCount(), b & 0x80);
                break;
            case 6:
                if (engine) engine->failNext(step, "fuzz");
                break;
            case 7:
                if (engine) engine->holdNext(step);
                break;
            case 8:
                if (engine) engine->releaseHeld();
                break;
            case 9:
                // Set on the factory and not on an engine, so unlike the cases above it can be
                // armed before any session exists.
                engines_->failNextEngine(WebRTCEngineError(webrtc::InvalidState{"fuzz"}));
                break;
            default:
                if (engine) {
                    WebRTCEngineStats stats = WebRTCEngineStats::seed("connected", "connected");
                    stats.videoBytesSent = b * 1000u;
                    // An odd b reports a frame rate that is not a number, which the statistics
                    // code has to cope with. A b of 255 gives 255,000 bytes, such a frame rate and
                    // a loss of 1.0.
                    stats.videoFps = b & 1 ? std::numeric_limits<double>::quiet_NaN() : b;
                    stats.remoteFractionLost =
                        b & 2 ? std::optional<double>(b / 255.0) : std::nullopt;
                    engine->scriptStats(stats);
                }
        }
    }

    std::size_t endsBegun() const { return fixed().systemLog.endsBegun - endsBefore_; }

    // Checks the order of starts and ends at the moment each event is delivered; a look after
    // settle() would miss a wrong order that had already evened out.
    void observe(const HostSessionEvent& event) {
        if (trace_) std::fprintf(stderr, "  event %s\n", describe(event).substr(0, 100).c_str());
        if (const auto* started = std::get_if<hostevent::SessionStarted>(&event)) {
            // Compared before the new session is added, so started_ holds just the earlier ones.
            // When a third session starts it has two entries, and both the ends begun in the log
            // and the ended events must number 2.
            if (endsBegun() != started_.size())
                fail("a session was installed while an earlier one still ran");
            if (ended_ != started_.size())
                fail("sessionStarted before the ended of the previous session");
            if (host_->activeSessionId() != started->sessionId)
                fail("sessionStarted for a session that is not the active one");
            started_.push_back(started->sessionId);
            const std::pair<std::string, std::string> key{started->viewerId, started->sessionId};
            ++startedFor_[key];
            if (auto cancelled = cancelledUpTo_.find(key);
                cancelled != cancelledUpTo_.end() && cancelled->second == requests_.at(key))
                fail("a request cancelled before its answer started a session");
            for (int v = 0; v < kViewers; ++v)
                if (revoked_[v] && viewers_[v].id() == started->viewerId)
                    fail("a revoked viewer's session started");
        } else if (std::holds_alternative<hostevent::Ended>(event)) {
            if (++ended_ > started_.size()) fail("ended before sessionStarted");
        }
    }

    // Requests answered so far (rejects sent or attempted, sessions started) per (viewer,
    // session id).
    int answeredFor(const std::pair<std::string, std::string>& key) const {
        int n = 0;
        // The list of attempted sends is used, so a reject whose send failed still counts as the
        // controller's answer. Accepts are not counted here; an accepted request is answered by
        // its sessionStarted.
        for (const WSMessageBody& message : transport_->attempted) {
            const auto* send = message.get<WSMessageBody::Case::peerSend>();
            if (!send || send->to != key.first) continue;
            const auto payload = KXJSONCoding::fromJSONValue<PeerPayload>(send->payload);
            if (const auto* reject = payload.get<ConnectRejectMessage>())
                n += reject->sessionId == key.second;
        }
        auto started = startedFor_.find(key);
        return n + (started == startedFor_.end() ? 0 : started->second);
    }

    // A cancel while requests of that key wait for their answer: none of them may start.
    void noteCancel(const std::pair<std::string, std::string>& key) {
        auto asked = requests_.find(key);
        // A cancel that finds no request, or only answered ones, promises nothing: with two
        // requests, one rejected and one started, it arrives too late and no entry is made.
        if (asked == requests_.end() || answeredFor(key) >= asked->second) return;
        cancelledUpTo_[key] = asked->second;
    }

    void checkRevokedStayOut() const {
        // A setup is looked at as well as a session, since a revoked viewer's setup would go on to
        // become its session. An empty reservation equals no viewer id.
        const auto reserved = host_->setupReservationViewerForTesting();
        const auto* session = host_->activeSessionForTesting();
        for (int v = 0; v < kViewers; ++v) {
            if (!revoked_[v]) continue;
            if (reserved == viewers_[v].id()) fail("a revoked viewer has a setup");
            if (session && session->viewerId == viewers_[v].id())
                fail("a revoked viewer has a session");
        }
    }

    void checkPunchReadyBodies() const {
        const auto* session = host_->activeSessionForTesting();
        if (session && session->punchReadyByAttempt.size() >
                           KXHostSessionController::maxKeptPunchReadyAttempts)
            fail("more punch-ready bodies than attempts kept");
    }

    void checkInstalledIsReported() const {
        const auto active = host_->activeSessionId();
        // Only the latest start is compared, because ids recur and an earlier entry with the same
        // id would hide a session that was installed without its event.
        if (active && (started_.empty() || started_.back() != *active))
            fail("an installed session was never reported");
    }

    // Every request of a viewer in its own name got one reject or started its session.
    void checkAnswers() const {
        std::map<std::pair<std::string, std::string>, int> rejects;
        for (const WSMessageBody& message : transport_->attempted) {
            const auto* send = message.get<WSMessageBody::Case::peerSend>();
            if (!send) continue;
            const auto payload = KXJSONCoding::fromJSONValue<PeerPayload>(send->payload);
            if (const auto* reject = payload.get<ConnectRejectMessage>())
                ++rejects[{send->to, reject->sessionId}];
        }
        auto count = [](const auto& table, const auto& key) {
            auto it = table.find(key);
            return it == table.end() ? 0 : it->second;
        };
        // Asked and answered have to be equal, which catches a missing answer as well as a second
        // one. Three requests of one key may end as two rejects and one start.
        auto check = [&](const std::pair<std::string, std::string>& key) {
            const int asked = count(requests_, key);
            const int answered = count(rejects, key) + count(startedFor_, key);
            if (asked != answered)
                fail("session " + key.second.substr(0, 8) + " asked " + std::to_string(asked) +
                     " times, answered " + std::to_string(answered) + " times");
        };
        for (const auto& [key, n] : requests_) check(key);
        // Goes through the rejects too, to find those sent for a key that was never asked for:
        // there asked is 0 and answered at least 1.
        for (const auto& [key, n] : rejects) check(key);
    }

    ManualTimers timers_{*executor_};
    std::shared_ptr<HostTestTransport> transport_ =
        std::make_shared<HostTestTransport>(fixed().host.deviceId());
    std::shared_ptr<LocalPairedDeviceStore> store_ =
        std::make_shared<LocalPairedDeviceStore>(executor_, std::nullopt, 100);
    std::shared_ptr<FakeWebRTCEngineFactory> engines_;
    std::shared_ptr<KXHostSessionController> host_;
    ScriptedViewer viewers_[kViewers] = {
        {"Alice", fixed().host}, {"Bob", fixed().host}, {"Carol", fixed().host}};
    // Number of accepts already looked at for each viewer; refreshChannel() takes a channel when
    // the transport shows a different number.
    std::size_t acceptsTaken_[kViewers] = {};
    std::optional<SealedEnvelope> lastSealed_[kViewers];
    // (viewer id, session id) -> requests sent in the viewer's own name, sessions started.
    std::map<std::pair<std::string, std::string>, int> requests_;
    std::map<std::pair<std::string, std::string>, int> startedFor_;
    // Requests of a key issued up to a cancel that found some of them unanswered.
    std::map<std::pair<std::string, std::string>, int> cancelledUpTo_;
    // Raised by each pairing and never lowered, so that a revocation can tell whether one began
    // while it ran.
    int pairings_[kViewers] = {};
    bool revoked_[kViewers] = {};
    const bool trace_ = std::getenv("KX_FUZZ_TRACE") != nullptr;  // ops and events to stderr
    std::vector<std::string> started_;                            // in start order
    std::size_t ended_ = 0;
    // Read when the Run is built, before its controller exists, so ends logged for earlier inputs
    // do not count towards this one.
    std::size_t endsBefore_ = fixed().systemLog.endsBegun;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Must come before the first count: the shared socket opens a descriptor that stays open, and
    // the first input would otherwise seem to leak it.
    fixed();
    const std::size_t descriptors = openDescriptors();
    {
        // The inner scope destroys the Run, with its engines, store and viewers, before the
        // descriptors are counted again.
        Input in(data, size);
        Run run(in.byte());
        // Every step consumes at least one byte, so the loop ends with the input; the cap of 200
        // bounds the time for long inputs, whose remaining bytes are ignored.
        for (int steps = 0; in.more() && steps < 200; ++steps) run.step(in);
        run.finish();
    }
    const std::size_t after = openDescriptors();
    // Any difference is an error, fewer descriptors included, since that would mean something
    // closed a descriptor it did not own.
    if (after != descriptors)
        fail("descriptors " + std::to_string(descriptors) + " before, " + std::to_string(after) +
             " after");
    return 0;
}
