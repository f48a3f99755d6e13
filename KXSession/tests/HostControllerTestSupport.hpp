/*
 * Plays the two parties around a host controller: the signaling server and the paired viewer. The
 * host's sends end up in the transport's lists, from which the viewer picks the payloads addressed
 * to it. The viewer signs a request, takes the accept, and derives keys and a channel from it;
 * sealing and opening work only after that. Because the lists are kept, the viewer reads them from
 * the start again on each call.
 */
#pragma once
// Test kit of the host session controller: a signaling transport whose sends can fail or be
// held, a recording system log, and a scripted viewer built from the real handshake and
// sealed-channel code that makes signed connect requests and reads the host's answers. Free of
// the test framework, so that the controller's fuzz target uses it too.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "KXMedia/FakeWebRTCEngine.hpp"
#include "KXSession/KXSessionDiagnostics.hpp"
#include "KXSession/LocalPairedDeviceStore.hpp"
#include "KXSession/SessionControllers/KXHostSessionController.hpp"
#include "KXSession/SignalingTransport.hpp"
#include "KXSession/UnifiedLog.hpp"
#include "KXSession/tests/SessionTestSupport.hpp"
#include "crypto/DeviceIdentity.hpp"
#include "crypto/EphemeralKeyPair.hpp"
#include "crypto/SealedChannel.hpp"
#include "crypto/SessionHandshakeCrypto.hpp"
#include "protocol/KXJSONCoding.hpp"
#include "runtime/ManualExecutor.hpp"
#include "runtime/ManualTimers.hpp"
#include "runtime/OneShot.hpp"

namespace kx::test {

// A send is noted in attempted, then may fail, then may be held, and reaches sent only if it gets
// through. Held calls are suspended coroutines waiting on a gate, so the test decides when and in
// which order they finish.
class HostTestTransport final : public SignalingTransport {
  public:
    explicit HostTestTransport(std::string deviceId) : deviceId_(std::move(deviceId)) {}
    const std::string& deviceId() const override { return deviceId_; }
    Task<std::optional<AuthOkBody>> authInfo() override {
        // The gate's value is ignored here: releasing with false makes held sends fail, but this
        // call still returns its empty answer.
        if (holdAuth) {
            auto gate = std::make_shared<OneShot<bool>>();
            gates_.push_back(gate);
            co_await gate->wait();
        }
        co_return std::nullopt;
    }
    Task<std::string> send(WSMessageBody message, std::optional<std::string>) override {
        attempted.push_back(message);
        // Looked at once, before holding. Setting failSends later does not fail a send that is
        // already held; releasing it with false does.
        if (failSends) throw std::runtime_error("offline");
        if (holdIf && holdIf(message)) {
            // Owned by both the list and this coroutine's frame, so the gate survives being
            // removed from the list while the coroutine still waits on it.
            auto gate = std::make_shared<OneShot<bool>>();
            gates_.push_back(gate);
            const bool deliver = co_await gate->wait();
            if (!deliver) throw std::runtime_error("dropped");
        }
        // Sends are listed in the order they finish. If A is held while B passes, sent reads B, A
        // once A is released, but attempted reads A, B.
        sent.push_back(std::move(message));
        co_return "c-" + std::to_string(sent.size());
    }
    Task<> setMessageHandler(MessageHandler) override { co_return; }

    // Lets every held call go on (deliver false: held sends fail).
    void releaseHeld(bool deliver = true) {
        // The list is taken away before anything resumes, because a resumed call may go on to
        // another held call and add a gate during the loop. Such new gates stay held until the
        // next release.
        auto gates = std::move(gates_);
        gates_.clear();
        for (auto& gate : gates) gate->resume(deliver);
    }
    std::size_t heldCount() const { return gates_.size(); }
    // Lets the held call at that position (oldest first) go on alone.
    void releaseHeldAt(std::size_t index, bool deliver = true) {
        // A position without a held call throws std::out_of_range. Later calls move up by one, so
        // after releasing position 0 the next oldest is at 0. The gate is removed before it
        // resumes, as resuming may change the list.
        auto gate = gates_.at(index);
        gates_.erase(gates_.begin() + static_cast<std::ptrdiff_t>(index));
        gate->resume(deliver);
    }

    template <WSMessageBody::Case C>
    std::vector<WSMessageBody::BodyOf<C>> sentOf() const {
        std::vector<WSMessageBody::BodyOf<C>> out;
        for (const auto& m : sent)
            if (const auto* body = m.get<C>()) out.push_back(*body);
        return out;
    }
    // Peer payloads sent to one device, decoded.
    std::vector<PeerPayload> payloadsTo(const std::string& to) const {
        // Built from sent, so payloads that failed or are still held do not appear.
        std::vector<PeerPayload> out;
        for (const auto& body : sentOf<WSMessageBody::Case::peerSend>())
            if (body.to == to)
                out.push_back(KXJSONCoding::fromJSONValue<PeerPayload>(body.payload));
        return out;
    }

    bool failSends = false;
    bool holdAuth = false;
    // Picks the sends to hold; while empty, none are held.
    std::function<bool(const WSMessageBody&)> holdIf;
    std::vector<WSMessageBody> sent;
    std::vector<WSMessageBody> attempted;  // every send, also those that failed or were held

  private:
    std::string deviceId_;
    // Held auth and send calls share this list, so positions and heldCount() count both kinds.
    std::vector<std::shared_ptr<OneShot<bool>>> gates_;
};

// Guarded by a mutex so that lines may be written from one thread while a test reads them on
// another. Just the line is kept, not the other two arguments.
class RecordingSystemLog final : public UnifiedLog {
  public:
    void write(std::string_view, std::string_view, std::string_view line) override {
        std::lock_guard lock(mutex_);
        // Copies the text, since the view need not stay valid after the call.
        lines_.emplace_back(line);
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool contains(std::string_view text) const {
        // Searches a copy, because lines() takes the lock itself and the mutex cannot be locked
        // twice by one thread. The text must lie within a single line to be found.
        for (const auto& line : lines())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A paired viewer speaking the real handshake.
class ScriptedViewer {
  public:
    // Makes a new identity for each viewer but keeps only a reference to the host's, which must
    // therefore outlive it.
    ScriptedViewer(std::string name, const DeviceIdentity& host)
        : name_(std::move(name)), identity_(DeviceIdentity::generateSoftware()), host_(host) {}

    const std::string& id() const { return identity_.deviceId(); }
    const std::string& name() const { return name_; }
    const DeviceIdentity& identity() const { return identity_; }

    PairedViewerRecord record(AccessLevel access, bool confirmEachTime) const {
        PairedViewerRecord record;
        record.deviceId = id();
        record.name = name_;
        record.publicKeyX963 = Base64Data{identity_.publicKeyX963()};
        record.access = access;
        record.confirmEachTime = confirmEachTime;
        return record;
    }

    // A fresh signed request; the ephemeral key is kept for the accept.
    ConnectRequestMessage request(std::string sessionId, std::int64_t nowMs,
                                  std::optional<bool> forceTakeover = std::nullopt) {
        // One request is remembered at a time. A new one drops the previous key, so the earlier
        // session's accept no longer fits, and openSealed passes over envelopes carrying the
        // earlier session id.
        ephemeral_ = EphemeralKeyPair();
        sessionId_ = sessionId;
        return SessionHandshakeCrypto::makeConnectRequest(identity_, sessionId, host_.deviceId(),
                                                          ephemeral_.publicKeyBytes(), nowMs,
                                                          ConnectPurpose::session, forceTakeover);
    }

    // Every reject the host sent this viewer verifies; their reasons in order.
    std::vector<SessionEndReason> verifiedRejects(const HostTestTransport& transport) const {
        std::vector<SessionEndReason> reasons;
        for (const PeerPayload& payload : transport.payloadsTo(id()))
            if (const auto* reject = payload.get<ConnectRejectMessage>()) {
                // The session id comes from the reject itself, so rejects of several sessions can
                // be checked in one pass. A test that cares which session was refused reads the
                // ids from rejects().
                SessionHandshakeCrypto::verifyConnectReject(
                    *reject, reject->sessionId, host_.deviceId(), host_.publicKeyX963(), id());
                reasons.push_back(reject->reason);
            }
        return reasons;
    }
    std::vector<ConnectRejectMessage> rejects(const HostTestTransport& transport) const {
        std::vector<ConnectRejectMessage> out;
        for (const PeerPayload& payload : transport.payloadsTo(id()))
            if (const auto* reject = payload.get<ConnectRejectMessage>()) out.push_back(*reject);
        return out;
    }
    std::size_t acceptCount(const HostTestTransport& transport) const {
        std::size_t n = 0;
        for (const PeerPayload& payload : transport.payloadsTo(id()))
            n += payload.get<ConnectAcceptMessage>() != nullptr;
        return n;
    }

    // Verifies the last accept and derives the session keys and the sealed channel.
    SessionKeys takeAccept(const HostTestTransport& transport) {
        std::optional<ConnectAcceptMessage> accept;
        // The last accept wins, matching the last request, whose key is the one still held.
        for (const PeerPayload& payload : transport.payloadsTo(id()))
            if (const auto* a = payload.get<ConnectAcceptMessage>()) accept = *a;
        if (!accept) throw std::logic_error("no accept");
        // Checked against the session id and ephemeral key of the latest request, and the host's
        // long-term key. The host's ephemeral key is taken from this result and used for the
        // derivation.
        const auto ePubH = SessionHandshakeCrypto::verifyConnectAccept(
            *accept, sessionId_, host_.deviceId(), host_.publicKeyX963(), id(),
            ephemeral_.publicKeyBytes());
        // Both ids, both ephemeral keys and the grants go into the keys, viewer's side first. A
        // difference in any of them from what the host used would leave the two with keys that do
        // not match.
        keys_ = ephemeral_.deriveSessionKeys(ePubH, sessionId_, id(), host_.deviceId(),
                                             ephemeral_.publicKeyBytes(), ePubH, accept->grants);
        // Replaces an earlier session's channel, so sequence numbers are counted afresh for the
        // new one.
        channel_.emplace(sessionId_, DeviceRole::viewer, id(), host_.deviceId(), *keys_);
        grants_ = accept->grants;
        return *keys_;
    }
    const SessionGrants& grants() const { return grants_; }
    bool hasChannel() const { return channel_.has_value(); }

    // Opens the host's sealed messages to this viewer not opened yet.
    std::vector<std::pair<std::uint64_t, SealedMessage>> openSealed(
        const HostTestTransport& transport) {
        std::vector<std::pair<std::uint64_t, SealedMessage>> out;
        for (const PeerPayload& payload : transport.payloadsTo(id()))
            if (const auto* env = payload.get<SealedEnvelope>()) {
                // The transport still lists messages opened before, and these are skipped by their
                // number: if 3 was the last one accepted and the list holds 1 to 5, only 4 and 5
                // are opened. Before takeAccept there is no channel and the result is empty.
                if (!channel_ || env->sessionId != sessionId_ ||
                    env->seq <= channel_->lastAcceptedRecvSeq())
                    continue;
                out.emplace_back(env->seq, channel_->open(*env));
            }
        return out;
    }
    // May be called only once takeAccept has made the channel, as the optional is used unchecked.
    SealedEnvelope seal(const SealedMessage& message) { return channel_->seal(message); }

  private:
    std::string name_;
    DeviceIdentity identity_;
    const DeviceIdentity& host_;
    EphemeralKeyPair ephemeral_;
    std::string sessionId_;
    std::optional<SessionKeys> keys_;
    std::optional<SealedChannel> channel_;
    SessionGrants grants_;
};

// Wraps a payload as the server would relay it. The sender is whatever id the caller gives, so a
// test can deliver one device's message under another's name.
inline WSEnvelope peerRecv(const std::string& from, const PeerPayload& payload) {
    return WSEnvelope{1, "s-1", std::nullopt, 0,
                      PeerRecvBody{from, KXJSONCoding::toJSONValue(payload)}};
}

}  // namespace kx::test
